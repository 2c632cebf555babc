#pragma once
// The download window of the configured forums (bekt, plimek, zavlin,
// lun_bekt): its caption by the source key, and a "?" of the last number that
// does nothing (these forums publish no newest number).

#include "dialogs/downloadwindow.h"

namespace quellary {

class frmDownload2 : public DownloadWindow {
    Q_OBJECT
public:
    // Loads for (a copy of) the main window's open archive and its source key.
    explicit frmDownload2(OpenArchive archive, QWidget* parent = nullptr);

private:
    std::unique_ptr<ForumDriver> driverFor(const QString& sourceKey) const override;
    PromptIcon noForumIcon() const override { return PromptIcon::Stop; }
    void cmdGetLastClick() override {}
};

} // namespace quellary
