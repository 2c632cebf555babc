/*
 * Readies the shared download window for an archive by its forum index: 0 leaves nothing to
 * download, 1 gets the Vantoria caption, and other values get the archive's title suffix. The
 * request for the newest number first gives the run a driver chosen by that index, and the answer
 * goes into the range when it arrives.
 */
#include "dialogs/frmdownload.h"

#include "download/forumregistry.h"

namespace quellary {

frmDownload::frmDownload(OpenArchive archive, QWidget* parent)
    : DownloadWindow(std::move(archive), QStringLiteral("Download"), MakeForumDriver(u"vtr"),
                     parent) {
    setObjectName(QStringLiteral("frmDownload"));
    // The caption and the "?" go by the forum index; a run by the source key.
    if (archive_.forum.bsType == 0 || !run_)
        loadWithoutForum();
    else
        loadForForum(archive_.forum.bsType == 1
                         ? QStringLiteral("Загрузка новых сообщений с форума Vantoria")
                         : QStringLiteral("Загрузка новых сообщений") + archive_.forum.titleSuffix);
}

std::unique_ptr<ForumDriver> frmDownload::driverFor(const QString& sourceKey) const {
    const ForumInfo* forum = FindForum(sourceKey);
    if (!forum || forum->kind != ForumKind::BuiltIn)
        return nullptr;
    return MakeForumDriver(sourceKey, archive_.forum.domain);
}

void frmDownload::cmdGetLastClick() {
    // The index is tested first, so 0 never replaces the run's driver; useDriver() refuses while
    // working, and then no request is sent.
    if (archive_.forum.bsType == 0 ||
        !useDriver(MakeForumDriver(archive_.forum.bsType == 1 ? u"vtr" : u"kmb-an",
                                   archive_.forum.domain)))
        return;
    run_->GetLast([this](qint32 n) {
        if (n >= 1)
            setLastNumberText(n);
    });
}

} // namespace quellary
