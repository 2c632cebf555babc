#pragma once
// The main window: owns the open archive and the view settings, holds the
// archive tree and the message view, and opens every other window.

#include "browser/treebuilder.h"
#include "window/explorerstate.h"

#include <QMainWindow>
#include <future>
#include <memory>
#include <optional>

class QAction;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace quellary {

class ArchiveTreeModel;
class MessageText;
class PaneSplitter;
class ProgressPainter;
class BusyScope;
class ElidedLabel;
class ViewerLauncher;
class ArchiveTreeView;
struct TreeNode;

class VTRExplorer : public QMainWindow, private TreeBuildView {
    Q_OBJECT
public:
    explicit VTRExplorer(QWidget* parent = nullptr);
    ~VTRExplorer() override;

    // What the open-archive dialog chose and the archive that is open.
    ExplorerState state;

    // Opens and checks an archive, recognises its forum and publishes the
    // result; false (after telling the user) when the file is refused.
    bool OpenBase(const QString& basePath);
    // The key of the top node of the thread that holds the node with `sKey`.
    QString GetMainParent(const QString& sKey) const;

    // What the window does on every activation, including the return from a
    // modal dialog it opened: reopen and rebuild when asked, and show the
    // open-archive dialog the first time. Nothing while under a modal window.
    void Activate();

    // Where the window is with its activations. An activation event from the
    // window system is answered by a posted call of Activate(), so that the
    // first one may open a modal dialog outside the event handler.
    enum class ActivationState {
        FirstActivation, // never activated: the first activation offers the open-archive dialog
        Ready,           // waits for an activation
        Queued,          // an activation event came; its Activate() is posted
        Running,         // Activate() is working
        RunAgain,        // asked again while working: the work runs once more when done
        // The return from the open-archive dialog was answered as an activation
        // at once; the window system's own activation that follows it is the
        // same one, and is dropped until the window is next deactivated.
        ModalReturned,
        // While a window of the program is shown modally over this one, the
        // main window's state is frozen: a download run may be writing into
        // the open archive, a dialog may be half-way through the view
        // settings, so an activation opens and rebuilds nothing. Not stored:
        // read from the application's modal window.
        UnderModalWindow,
    };
    ActivationState activationState() const;

    // The archive the first activation opens instead of offering the
    // open-archive dialog (a file named on the command line). Without one, the
    // default archive is opened when "DefaultBaseAutoLoad" is on. The dialog is
    // offered when the archive is refused, and when the default one is missing.
    void setStartArchive(const QString& path);

    // The window's place and size, whether it is maximized, and the
    // splitter's share, as the last run left them (inside the visible screens),
    // and storing them. The window stores them when it is closed.
    void RestoreWindowState();
    void SaveWindowState() const;

    void BuildTree();
    void ClearTree();
    void ClearMessageView();

    // The toolbar's command by button tag ("1" archive, "5" refresh, ...),
    // and the search button's menu ("п1", "п2").
    void toolbarCommand(const QString& tag);

    // "Скачать": the download window of the open archive's forum.
    void DownloadCommand();

    // The archive tools: search, e-mail look-up, deleting, export.
    void SearchArchive();
    void FindAuthorMail();
    void DeleteRecord(qint32 kod);
    void DeleteSubtree(TreeNode* node);
    void deleteMSGClicked();
    void deleteMSGwChClicked();
    void ExportMSGClicked();
    // "Экспорт архива...": the open archive for other tools, in a dialog.
    void ExportArchiveCommand();
    // The right mouse button over the tree: selects the node and offers the
    // pop-up menu for message nodes.
    void treeMouseDown(TreeNode* node, Qt::MouseButton button, const QPoint& globalPos);
    QMenu* popupMenu() const { return mnuPopup_; }
    int deletedCount() const { return nDeleted; }

    // Where exported files are shown (not owned; the desktop by default).
    void setViewerLauncher(ViewerLauncher* launcher);

    QString statusText() const;
    ArchiveTreeModel* treeModel() const { return model_; }
    ArchiveTreeView* treeView() const { return tree_; }
    TreeNode* curNode() const { return builder_->curNode; }
    TreeNode* nSearchRoot() const { return builder_->nSearchRoot; }
    bool redrawingTree() const { return builder_->RedrawingTree(); }

    PaneSplitter* splitter() const { return splitter_; }
    MessageText* messageText() const { return messageText_; }

    // The window's commands by object name ("cmdArchive", "cmdRefresh", ...,
    // "ExportMSG", "deleteMSG", "deleteMSGwCh"), as the menu "Действия", the
    // toolbar and the shortcuts give them.
    QAction* command(const QString& name) const;

    // The window is never smaller than this, in twips of its outer size.
    static constexpr int MinWidthTwips = 8000;
    static constexpr int MinHeightTwips = 7000;
    // The progress bar is this much narrower than the window.
    static constexpr int ProgressShortTwips = 480;
    QSize smallestOuterSize() const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // TreeBuildView
    void setStatusText(const QString& text) override;
    void showProgress(bool visible) override;
    void setProgress(int percent) override;
    void setBusy(bool busy) override;
    void clearMessageView() override { ClearMessageView(); }
    void showBuildError(const QString& text) override;

    // OpenBase, with the busy scope of the open left in `busy` when the
    // archive is open (the work that follows keeps the window busy), and,
    // `forBuild`, the query of the tree build that follows made meanwhile.
    bool openBase(const QString& basePath, std::unique_ptr<BusyScope>& busy, bool forBuild);
    // Closes the archive open before the current one (see previous_).
    void closePrevious();
    void buildToolbar();
    void buildMenu();
    void buildPanes();
    // The node commands as the selected node allows them: export on a message
    // node, deletion on a message of the thread branch, deletion with replies
    // when it has any.
    void updateNodeCommands();
    // The first activation without the dialog: true when `path` is taken as
    // the archive to open with the stored view settings.
    bool takeStartArchive(const QString& path);
    void setToolbarArchiveButtonsEnabled(bool enabled);
    void setTopStatus(const QString& text);
    void showOpenDialog();
    void onActivationChange();
    void setTextFontSize(int points);

    // Tree events.
    void onNodeSelected(TreeNode* node);
    void onNodeExpanded(TreeNode* node);
    void showMessage(qint32 kod);
    void ShowCategoryInfo(TreeNode* node);

    ArchiveTreeModel* model_ = nullptr;
    ArchiveTreeView* tree_ = nullptr;
    std::unique_ptr<TreeBuilder> builder_;

    QToolBar* tBar_ = nullptr;
    QToolButton* downloadButton_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QToolButton* optionsButton_ = nullptr;
    QStatusBar* statBarTop_ = nullptr;
    ElidedLabel* topText_ = nullptr;
    PaneSplitter* splitter_ = nullptr;
    QWidget* picInfo_ = nullptr;
    QLineEdit* txtAuthor_ = nullptr;
    QLineEdit* txtSubj_ = nullptr;
    QLineEdit* txtAuthorMail_ = nullptr;
    QLineEdit* txtData_ = nullptr;
    QLabel* picture_ = nullptr;
    MessageText* messageText_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QStatusBar* statBar_ = nullptr;
    ElidedLabel* statusPanel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    // The build's progress, painted a few times a second at most.
    std::unique_ptr<ProgressPainter> progressPainter_;
    QMenu* mnuPopup_ = nullptr;
    QMenu* mnuCommands_ = nullptr;
    QAction* downloadAction_ = nullptr;
    QAction* searchAction_ = nullptr;
    QAction* mailAction_ = nullptr;
    QAction* optionsAction_ = nullptr;
    QString startArchive_;

    std::unique_ptr<ViewerLauncher> desktopViewer_;
    ViewerLauncher* viewer_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* exportArchiveAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* deleteWithRepliesAction_ = nullptr;
    // Messages deleted by the last deletion with replies (more than 16 bits
    // can count: a thread may hold 100,000 replies).
    int nDeleted = 0;

    // Set while a tree build runs (the builder's busy state).
    std::unique_ptr<BusyScope> buildBusy_;
    // Set from an activation's open of the archive to the end of its build.
    std::unique_ptr<BusyScope> openBusy_;
    // The archive open before the current one, until closePrevious(); then
    // its close, which a later close and the window's end wait for.
    std::shared_ptr<Archive> previous_;
    std::future<void> closing_;

    // Never UnderModalWindow, which is not stored.
    ActivationState activation_ = ActivationState::FirstActivation;
};

} // namespace quellary
