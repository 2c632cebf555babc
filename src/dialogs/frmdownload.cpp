#include "dialogs/frmdownload.h"

#include "window/explorerstate.h"
#include "download/forumregistry.h"

namespace quellary {

frmDownload::frmDownload(ExplorerState& state, QWidget* parent)
    : DownloadWindow(state, QStringLiteral("Download"), MakeForumDriver(u"vtr"), parent) {
    setObjectName(QStringLiteral("frmDownload"));
    // The caption and the "?" go by the forum index; a run by the source key.
    if (state_.bsType == 0 || !run_)
        loadWithoutForum();
    else
        loadForForum(state_.bsType == 1
                         ? QStringLiteral("Загрузка новых сообщений с форума Vantoria")
                         : QStringLiteral("Загрузка новых сообщений") + kmbTitleEnd_);
}

std::unique_ptr<ForumDriver> frmDownload::driverFor(const QString& sourceKey) const {
    const ForumInfo* forum = FindForum(sourceKey);
    if (!forum || forum->kind != ForumKind::BuiltIn)
        return nullptr;
    return MakeForumDriver(sourceKey, kmbDomain_);
}

void frmDownload::cmdGetLastClick() {
    if (state_.bsType == 0 ||
        !useDriver(MakeForumDriver(state_.bsType == 1 ? u"vtr" : u"kmb-an", kmbDomain_)))
        return;
    run_->GetLast([this](qint32 n) {
        if (n >= 1)
            setLastNumberText(n);
    });
}

} // namespace quellary
