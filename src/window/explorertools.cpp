// The main window's archive tools: search, e-mail look-up, deleting messages
// and exporting a thread, with the tree's pop-up menu that offers the last two.

#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/forumlist.h"
#include "config/prompter.h"
#include "dialogs/frmexportarchive.h"
#include "export/viewerlauncher.h"
#include "export/xmlexport.h"
#include "text/textutil.h"
#include "widgets/busyscope.h"
#include "window/vtrexplorer.h"

#include <QDir>
#include <QMenu>

namespace quellary {

namespace {

// Shared by the questions of both deleting commands.
const QString DeleteTitle = QStringLiteral("Удаление сообщений из базы");

// The thread branch as the export walks it.
class ModelExportTree : public ExportTree {
public:
    explicit ModelExportTree(const ArchiveTreeModel& model) : model_(model) {}
    // An unknown key and a message without replies both give an empty list, so the caller cannot
    // tell them apart. The keys come in the order of the tree.
    QStringList childKeys(const QString& key) const override {
        QStringList keys;
        TreeNode* node = model_.find(key);
        if (!node)
            return keys;
        const int count = model_.childCount(node);
        keys.reserve(count);
        for (int i = 0; i < count; ++i)
            keys << model_.key(model_.child(node, i));
        return keys;
    }

private:
    // Held by reference: the model must outlive this object, which holds as ExportMSGClicked keeps
    // it on the stack for one export.
    const ArchiveTreeModel& model_;
};

// The window's viewer as the export asks it, remembering the file it was asked
// to show and whether the desktop's "open" failed: the export itself says
// only a failure of the associated program.
class ViewerCall : public ViewerLauncher {
public:
    explicit ViewerCall(ViewerLauncher& viewer) : viewer_(viewer) {}
    // The path is noted before the call, so it is known even when the program fails to start.
    bool openWithAssociatedProgram(const QString& file) override {
        path = file;
        return viewer_.openWithAssociatedProgram(file);
    }
    // The result goes back unchanged; the flag keeps a copy for the message shown after the
    // export.
    bool openWithDesktop(const QString& file) override {
        path = file;
        desktopFailed = !viewer_.openWithDesktop(file);
        return !desktopFailed;
    }
    QString path;
    bool desktopFailed = false;

private:
    ViewerLauncher& viewer_;
};

} // namespace

// Null brings back the window's own desktop launcher, so viewer_ can be dereferenced without a
// check. A launcher passed in is not owned and must stay alive while it is set.
void VTRExplorer::setViewerLauncher(ViewerLauncher* launcher) {
    viewer_ = launcher ? launcher : desktopViewer_.get();
}

void VTRExplorer::SearchArchive() {
    // The hits are shown under the results branch, so a search needs that branch in the tree as
    // well as an open archive.
    if (!builder_->nSearchRoot || !state.archive.dbVTR)
        return;
    const QString text = prompter().input(
        QStringLiteral("Введите строку для поиска (строка ищется в тексте и теме сообщения, "
                       "поиск идет по всему архиву)"),
        QStringLiteral("Поиск"));
    // Trimming only decides whether there is anything to look for: the search below gets the text
    // as typed, outer spaces included. Returning here leaves the earlier results in place.
    if (TrimSpaces(text).isEmpty())
        return;

    // Removing the old branch drops the earlier hits with it. The pointer is stale until the next
    // statement replaces it, so nothing that reads nSearchRoot may come in between.
    model_->remove(builder_->nSearchRoot);
    builder_->nSearchRoot =
        model_->addTopLevel(NodeKey::Results, QStringLiteral("Результаты поиска"),
                            TreeImage::Results, TreeImage::ResultsSelected);
    // The current node may have been in the branch just removed.
    builder_->curNode = builder_->nSearchRoot;
    setStatusText(QStringLiteral("Ждите....."));

    std::vector<SearchHit> hits;
    {
        BusyScope busy(this);
        try {
            hits = state.archive.dbVTR->search(text);
        } catch (const ArchiveError& e) {
            // Takes away the waiting text; the new results branch stays in the tree, empty.
            setStatusText(QString());
            prompter().message(e.message(), PromptIcon::Stop);
            return;
        }
        builder_->AddSearchResults(hits);
        setStatusText(QStringLiteral("Поиск закончен"));
    }
    const QString count = QString::number(hits.size());
    setStatusText(QStringLiteral("Найдено ") + count +
                  QStringLiteral(" записей. Они доступны в разделе 'Результаты поиска'"));
}

void VTRExplorer::FindAuthorMail() {
    if (!state.archive.dbVTR)
        return;
    const QString nick = prompter().input(QStringLiteral("Введите ник участника форума :"),
                                          QStringLiteral("Поиск E-Mail адресов"));
    if (TrimSpaces(nick).isEmpty())
        return;
    QString list;
    try {
        // Inside the try, so that an exception ends the busy state before the handler shows its
        // message.
        BusyScope busy(this);
        // Every row adds at least a line break, so an empty list afterwards means that no rows
        // were found.
        for (const AuthorMail& row : state.archive.dbVTR->authorMails(nick))
            list += row.mail + QStringLiteral("\r\n");
    } catch (const ArchiveError& e) {
        prompter().message(e.message(), PromptIcon::Stop);
        return;
    }
    if (!list.isEmpty())
        prompter().message(nick + QStringLiteral(" имеет следующие адреса : ") +
                           QStringLiteral("\r\n\r\n") + list);
    else
        prompter().message(nick + QStringLiteral(" за время своего присутствия на форуме не "
                                                 "засветил ни одного своего E-mail адреса"));
}

// Deletes from the archive only; the caller takes the node out of the tree. The archive must be
// open, and an ArchiveError is left to the caller.
void VTRExplorer::DeleteRecord(qint32 kod) {
    state.archive.dbVTR->deleteRecord(kod);
}

// Needs an open archive. An ArchiveError passes to the caller before the tree or nDeleted is
// touched, so the tree still shows the thread.
void VTRExplorer::DeleteSubtree(TreeNode* node) {
    // Depth first, each reply before its parent and `node` last, as a
    // recursive walk would go, without recursion: threads can be very deep.
    std::vector<qint32> order;
    // `next` is the index of the reply to visit next; once it reaches the number of replies, the
    // node itself is put in the order.
    struct Frame {
        TreeNode* node;
        int next;
    };
    std::vector<Frame> stack{{node, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < model_->childCount(f.node)) {
            // The index moves on before the push, because push_back may reallocate the stack and
            // leave `f` dangling.
            TreeNode* child = model_->child(f.node, f.next++);
            stack.push_back({child, 0});
            continue;
        }
        // If A has the replies B and C, and B has the reply D, the order is D, B, C, A.
        order.push_back(msgKod(model_->key(f.node)));
        stack.pop_back();
    }
    // One transaction: the thread goes whole or, on a failure, not at all.
    showProgress(true);
    // A destructor does this so that the bar is also reset and hidden when deleteRecords throws.
    struct HideProgress {
        VTRExplorer* w;
        ~HideProgress() {
            w->setProgress(0);
            w->showProgress(false);
        }
    } hideProgress{this};
    state.archive.dbVTR->deleteRecords(order, [this](qint64 done, qint64 total) {
        // Multiplied before dividing, or whole-number division would give 0 until the end: 30 of
        // 120 gives 25. A total of 0 counts as finished and avoids dividing by zero.
        setProgress(total > 0 ? int(done * 100 / total) : 100);
    });
    if (builder_->curNode == node)
        builder_->curNode = nullptr;
    model_->remove(node);
    // Adds to the count, so the caller sets it to 0 first.
    nDeleted += int(order.size());
}

void VTRExplorer::deleteMSGClicked() {
    TreeNode* n = tree_->selectedNode();
    if (!n || !state.archive.dbVTR)
        return;
    // Kept in a variable because the status text needs it after the node is gone. A message
    // without replies is deleted without a question.
    const bool hasReplies = model_->childCount(n) > 0;
    if (hasReplies && !prompter().question(
                          QStringLiteral("На это сообщение есть ответы.") + QStringLiteral("\r\n") +
                              QStringLiteral("После удаления этого сообщения они появятся в ветке "
                                             "'Оборванные цепочки'.") +
                              QStringLiteral("\r\n") + QStringLiteral("Удалить это сообщение ?"),
                          DeleteTitle, PromptIcon::Question))
        return;
    try {
        BusyScope busy(this);
        DeleteRecord(msgKod(model_->key(n)));
    } catch (const ArchiveError& e) {
        prompter().message(e.message(), PromptIcon::Stop);
        return;
    }
    // The builder must not keep a pointer to a node that is about to be removed.
    if (builder_->curNode == n)
        builder_->curNode = nullptr;
    // Comes after the archive's delete: had that failed, the node would still be here.
    model_->remove(n);
    setStatusText(hasReplies ? QStringLiteral("Сообщение удалено. Все ответы на него появятся в "
                                              "ветке 'Оборванные цепочки'")
                             : QStringLiteral("Сообщение удалено."));
}

void VTRExplorer::deleteMSGwChClicked() {
    nDeleted = 0;
    TreeNode* n = tree_->selectedNode();
    if (!n || !state.archive.dbVTR)
        return;
    if (!prompter().question(
            QStringLiteral("Удалить это сообщение вместе со всеми ответами на него ?"), DeleteTitle,
            PromptIcon::Question))
        return;
    try {
        BusyScope busy(this);
        DeleteSubtree(n);
    } catch (const ArchiveError& e) {
        prompter().message(e.message(), PromptIcon::Stop);
        return;
    }
    setStatusText(QStringLiteral("Удалено ") + QString::number(nDeleted) +
                  QStringLiteral(" сообщений"));
}

void VTRExplorer::ExportMSGClicked() {
    TreeNode* selected = tree_->selectedNode();
    if (!selected || !state.archive.dbVTR)
        return;
    QString key = model_->key(selected);
    // A code of 0 marks a node that is no message, such as a category.
    if (msgKod(key) == 0) {
        setStatusText(QStringLiteral("Экспортировать можно только сообщение"));
        return;
    }
    // Keys of one message differ between branches in their first character, so swapping it finds
    // the same message in the thread branch, whichever branch it was selected in.
    key[0] = NodeKey::ThreadPrefix;
    if (!model_->find(key)) {
        setStatusText(QStringLiteral("Экспорт невозможен: сообщение не загружено в ветку "
                                     "'По цепочке'"));
        return;
    }
    // The whole thread is exported, even from a reply: for R answering Q answering T, this climbs
    // to T.
    const QString top = GetMainParent(key);
    // The folder is named after the forum: entry bsType of the forum list.
    const ForumRecognition& forum = state.archive.forum;
    const QString sourceKey = forum.recognised() ? forum.sourceKey : UnrecognisedForum;
    ModelExportTree tree(*model_);
    ViewerCall viewer(*viewer_);
    QString path;
    {
        // The busy state ends with this block, before any message is shown.
        BusyScope busy(this);
        path = ExportThread(tree, *state.archive.dbVTR, top, model_->text(model_->find(top)),
                            sourceKey, viewer);
    }
    // The viewer is asked only for a file that has been written whole, also
    // when it then fails to start.
    if (path.isEmpty())
        path = viewer.path;
    // Neither the export nor the viewer call named a file, so there is none to report.
    if (path.isEmpty())
        return;
    setStatusText(QStringLiteral("Экспорт: файл ") + QDir::toNativeSeparators(path));
    if (viewer.desktopFailed)
        prompter().message(QStringLiteral("Файл сохранён, но открыть его не удалось:") +
                               QStringLiteral("\r\n") + QDir::toNativeSeparators(path),
                           PromptIcon::Exclamation);
}

void VTRExplorer::ExportArchiveCommand() {
    if (!state.archive.isOpen())
        return;
    const ForumRecognition& forum = state.archive.forum;
    // The dialog is given the archive's path, not the open archive object.
    frmExportArchive dialog(state.archive.path, forum.recognised() ? forum.sourceKey : QString(),
                            this);
    dialog.exec();
}

// Also called for the tree's own menu request, which passes the right button itself.
void VTRExplorer::treeMouseDown(TreeNode* node, Qt::MouseButton button, const QPoint& globalPos) {
    if (button != Qt::RightButton || !node)
        return;
    // The menu's commands act on the tree's selected node, so the clicked one must be selected
    // before their state is updated.
    tree_->selectNode(node);
    const QString key = model_->key(node);
    const qint32 n = msgKod(key);
    // Other nodes are selected but get no menu.
    if (n < 1)
        return;
    // The pop-up offers the node commands as the selected node allows them.
    updateNodeCommands();
    // Returns at once; the chosen command runs later and reads the selection again.
    mnuPopup_->popup(globalPos);
}

} // namespace quellary
