#include "dialogs/frmdownload2.h"

#include "download/configureddriver.h"
#include "download/forumregistry.h"

namespace quellary {

namespace {
// The driver the window starts with: the source key's, or any configured one
// for an archive without a forum (its runs are refused anyway).
std::unique_ptr<ForumDriver> initialDriver(const QString& sourceKey) {
    auto driver = MakeConfiguredDriver(sourceKey);
    return driver ? std::move(driver) : MakeForumDriver(u"bekt");
}
} // namespace

frmDownload2::frmDownload2(OpenArchive archive, QWidget* parent)
    : DownloadWindow(archive, QStringLiteral("Download1"), initialDriver(archive.forum.sourceKey),
                     parent) {
    setObjectName(QStringLiteral("frmDownload2"));
    if (archive_.forum.sourceKey.isEmpty() || !run_)
        loadWithoutForum();
    else
        loadForForum(QStringLiteral("Загрузка новых сообщений") + archive_.forum.titleSuffix);
}

std::unique_ptr<ForumDriver> frmDownload2::driverFor(const QString& sourceKey) const {
    return MakeConfiguredDriver(sourceKey);
}

} // namespace quellary
