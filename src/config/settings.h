#pragma once
// Per-user viewing preferences: QSettings, application "Quellary", group "Default".
//
// They live in the INI file named by $QUELLARY_SETTINGS when it is set (read on
// every call: the demo keeps its own inside its home folder), else in the
// user's Quellary/Quellary.ini under the configuration folder
// (~/.config/Quellary/Quellary.ini).

#include <QString>

namespace quellary {

QString GetSetting(const QString& key, const QString& defaultValue = {});
void SaveSetting(const QString& key, const QString& value);

// The file GetSetting and SaveSetting use.
QString SettingsFilePath();

} // namespace quellary
