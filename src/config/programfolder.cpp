#include "config/programfolder.h"

#include <QCoreApplication>

namespace quellary {

QString ProgramFolder() {
    QString home = qEnvironmentVariable("QUELLARY_HOME");
    if (!home.isEmpty()) {
        while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
            home.chop(1);
        return home;
    }
    return QCoreApplication::applicationDirPath();
}

QString ForumIniPath() {
    return ProgramFolder() + QStringLiteral("/forum.ini");
}

} // namespace quellary
