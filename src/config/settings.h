#pragma once
// Per-user viewing preferences: QSettings, application "Quellary", group "Default".

#include <QString>

namespace quellary {

QString GetSetting(const QString& key, const QString& defaultValue = {});
void SaveSetting(const QString& key, const QString& value);

} // namespace quellary
