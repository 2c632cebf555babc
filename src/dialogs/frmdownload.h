#pragma once
// The download window of the built-in forums (`vtr`, `kmb-an`): its caption
// by the forum index, and the "?" that asks the forum for its newest number.

#include "dialogs/downloadwindow.h"

namespace quellary {

class frmDownload : public DownloadWindow {
    Q_OBJECT
public:
    // Form_Load: on (a copy of) the main window's open archive and its forum.
    explicit frmDownload(OpenArchive archive, QWidget* parent = nullptr);

private:
    std::unique_ptr<ForumDriver> driverFor(const QString& sourceKey) const override;
    PromptIcon noForumIcon() const override { return PromptIcon::None; }
    void cmdGetLastClick() override;
};

} // namespace quellary
