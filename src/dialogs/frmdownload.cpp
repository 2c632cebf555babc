#include "dialogs/frmdownload.h"

#include "browser/explorerstate.h"
#include "download/builtin/builtindrivers.h"

namespace quellary {

frmDownload::frmDownload(ExplorerState& state, QWidget* parent)
    : DownloadWindow(state, QStringLiteral("Download"), MakeVtrDriver(), parent) {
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
    if (sourceKey == QLatin1String("vtr"))
        return MakeVtrDriver();
    if (sourceKey == QLatin1String("kmb-an"))
        return MakeKmbDriver(kmbDomain_);
    return nullptr;
}

void frmDownload::cmdGetLastClick() {
    if (state_.bsType == 0 ||
        !useDriver(state_.bsType == 1 ? MakeVtrDriver() : MakeKmbDriver(kmbDomain_)))
        return;
    run_->GetLast([this](qint32 n) {
        if (n >= 1)
            setLastNumberText(n);
    });
}

} // namespace quellary
