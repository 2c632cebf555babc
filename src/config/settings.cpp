#include "config/settings.h"

#include <QSettings>
#include <QStringList>

namespace quellary {

namespace {

// The per-user INI file of QSettings, opened on group "Default". Its folder
// follows QStandardPaths (XDG_CONFIG_HOME), so test mode moves it out of the
// user's own configuration; $QUELLARY_SETTINGS names another file.
class Store {
public:
    Store() : s_(SettingsFilePath(), QSettings::IniFormat) {
        s_.beginGroup(QStringLiteral("Default"));
    }
    QSettings* operator->() { return &s_; }

private:
    QSettings s_;
};

} // namespace

QString SettingsFilePath() {
    const QString named = qEnvironmentVariable("QUELLARY_SETTINGS");
    if (!named.isEmpty())
        return named;
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quellary"),
                     QStringLiteral("Quellary"))
        .fileName();
}

QString GetSetting(const QString& key, const QString& defaultValue) {
    const QVariant v = Store()->value(key, defaultValue);
    // A hand-edited value with commas reads back as a list; keep its text.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

void SaveSetting(const QString& key, const QString& value) {
    Store store;
    // The file is written only for a change (opening an archive saves its name).
    const QVariant stored = store->value(key);
    if (stored.isValid() && stored.typeId() == QMetaType::QString && stored.toString() == value)
        return;
    store->setValue(key, value);
    store->sync();
}

} // namespace quellary
