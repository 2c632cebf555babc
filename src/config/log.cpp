#include "config/log.h"

#include "config/clock.h"
#include "config/forumini.h"
#include "config/programfolder.h"
#include "config/prompter.h"
#include "text/codepage.h"

#include <QFile>

namespace quellary {

void WriteLog(const QString& message) {
    if (!GetIsLog())
        return;
    const QByteArray entry = ToCp1251(Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                      QStringLiteral(" --> ") + message) +
                             "\r\n";
    // Opened for every entry and appended to, so two running copies can share it.
    QFile file(ProgramFolder() + QStringLiteral("/forum.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(entry) != entry.size() ||
        !file.flush()) {
        prompter().message(file.errorString(), PromptIcon::Stop);
        return;
    }
    file.close();
}

} // namespace quellary
