#include "window/vtrexplorer.h"

#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "browser/treeview.h"
#include "config/forumini.h"
#include "config/forumlist.h"
#include "config/forumrecognition.h"
#include "config/prompter.h"
#include "config/settings.h"
#include "dialogs/frmabout.h"
#include "dialogs/frmdownload.h"
#include "dialogs/frmdownload2.h"
#include "dialogs/frmopen.h"
#include "dialogs/frmproperties.h"
#include "download/forumregistry.h"
#include "text/number.h"
#include "text/textutil.h"
#include "widgets/busyscope.h"
#include "widgets/desktopviewer.h"
#include "widgets/elidedlabel.h"
#include "widgets/panesplitter.h"
#include "widgets/progresspainter.h"
#include "window/messagetext.h"
#include "window/rememberedstate.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <future>
#include <utility>

namespace quellary {

namespace {
// The caption before an archive is open, and after a file was refused with
// none open.
const QString NoArchiveCaption = QStringLiteral("Vantoria Explorer");

QLineEdit* headerBox(const char* name, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setReadOnly(true);
    return box;
}

QString withShortcut(const QString& tip, const QKeySequence& keys) {
    return keys.isEmpty() ? tip
                          : tip + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                                QLatin1Char(')');
}

} // namespace

VTRExplorer::VTRExplorer(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("VTRExplorer"));
    setWindowTitle(NoArchiveCaption);
    model_ = new ArchiveTreeModel(this);
    buildToolbar();
    buildPanes();
    builder_ = std::make_unique<TreeBuilder>(state.archive, state.view, *model_,
                                             static_cast<TreeBuildView&>(*this));
    desktopViewer_ = std::make_unique<DesktopViewerLauncher>();
    viewer_ = desktopViewer_.get();
    resize(900, 700);

    // Load: nothing to open yet; the labels start as subject only.
    activation_ = ActivationState::FirstActivation;
    state.view.exView = ThreadOpening::None;
    state.view.labels = LabelFormat::Subject;
}

VTRExplorer::~VTRExplorer() = default;

QAction* VTRExplorer::command(const QString& name) const {
    return findChild<QAction*>(name);
}

void VTRExplorer::buildToolbar() {
    // Every command is an action of the window with its shortcut; the toolbar's
    // buttons, the menu "Действия" and the tree's pop-up menu show the same
    // actions, so a command is enabled or not in all of them at once.
    auto action = [this](const char* name, const QString& text, const QString& tag,
                         const QKeySequence& keys, const QString& tip) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromUtf8(name));
        a->setProperty("tag", tag);
        a->setShortcut(keys);
        a->setToolTip(withShortcut(tip.isEmpty() ? text : tip, keys));
        connect(a, &QAction::triggered, this, [this, tag] { toolbarCommand(tag); });
        addAction(a);
        return a;
    };
    auto* archive =
        action("actArchive", QStringLiteral("Архив"), QStringLiteral("1"),
               QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Открыть архив сообщений"));
    downloadAction_ = action("actDownload", QStringLiteral("Скачать"), QStringLiteral("2"),
                             QKeySequence(Qt::CTRL | Qt::Key_D),
                             QStringLiteral("Загрузить последние сообщения с форума"));
    auto* about = action("About", QStringLiteral("About"), QStringLiteral("4"),
                         QKeySequence(Qt::Key_F1), QStringLiteral("О программе"));
    auto* refresh =
        action("actRefresh", QStringLiteral("Обновить"), QStringLiteral("5"),
               QKeySequence(Qt::Key_F5), QStringLiteral("Перерисовать дерево сообщений"));
    searchAction_ = action("actSearch", QStringLiteral("Поиск в архиве"), QStringLiteral("п2"),
                           QKeySequence(Qt::CTRL | Qt::Key_F), QStringLiteral("Поиск по архиву"));
    mailAction_ = action("actMail", QStringLiteral("E-Mail по нику"), QStringLiteral("п1"),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), QString());
    optionsAction_ = action("actOptions", QStringLiteral("Опции"), QStringLiteral("7"),
                            QKeySequence(Qt::CTRL | Qt::Key_P), QString());
    auto* quit = new QAction(QStringLiteral("Выход"), this);
    quit->setObjectName(QStringLiteral("actQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setToolTip(withShortcut(QStringLiteral("Закрыть программу"), quit->shortcut()));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);

    tBar_ = addToolBar(QStringLiteral("tBar"));
    tBar_->setObjectName(QStringLiteral("tBar"));
    tBar_->setMovable(false);
    tBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto button = [this](QAction* a, const QString& caption, const QString& tag, int image) {
        // 16 pixels, and 32 for screens of double density.
        a->setIcon(TreeIcon(image, 0));
        a->setIconText(caption);
        auto* b = new QToolButton(tBar_);
        b->setDefaultAction(a);
        b->setObjectName(caption);
        b->setProperty("tag", tag);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        tBar_->addWidget(b);
        return b;
    };
    button(archive, QStringLiteral("Архив"), QStringLiteral("1"), TreeImage::ToolOpen);
    tBar_->addSeparator();
    downloadButton_ = button(downloadAction_, QStringLiteral("Скачать"), QStringLiteral("2"),
                             TreeImage::ToolDownload);
    tBar_->addSeparator();
    // The menu bar shows "About" as its text: the button has an action of its
    // own for the icon, giving the same command.
    auto* aboutButton = new QAction(about->text(), this);
    aboutButton->setObjectName(QStringLiteral("actAboutButton"));
    aboutButton->setToolTip(about->toolTip());
    connect(aboutButton, &QAction::triggered, about, &QAction::trigger);
    button(aboutButton, QStringLiteral("About"), QStringLiteral("4"), TreeImage::ToolAbout);
    tBar_->addSeparator();
    button(refresh, QStringLiteral("Обновить"), QStringLiteral("5"), TreeImage::ToolRefresh);
    tBar_->addSeparator();
    // "Поиск" has its own action: the button reads "Поиск", and the search
    // command it gives is the one of "Поиск в архиве" (Ctrl+F).
    auto* search = new QAction(QStringLiteral("Поиск"), this);
    search->setObjectName(QStringLiteral("actSearchButton"));
    search->setToolTip(searchAction_->toolTip());
    connect(search, &QAction::triggered, this, [this] { toolbarCommand(QStringLiteral("6")); });
    connect(searchAction_, &QAction::enabledChanged, search, &QAction::setEnabled);
    searchButton_ =
        button(search, QStringLiteral("Поиск"), QStringLiteral("6"), TreeImage::ToolSearch);
    auto* searchMenu = new QMenu(searchButton_);
    searchMenu->addAction(mailAction_);
    searchMenu->addAction(searchAction_);
    searchButton_->setMenu(searchMenu);
    searchButton_->setPopupMode(QToolButton::MenuButtonPopup);
    // The keyboard opens the drop-down as a combo box's: Alt+Down or F4.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::ALT | Qt::Key_Down), QKeySequence(Qt::Key_F4)})
        new QShortcut(keys, searchButton_, searchButton_, &QToolButton::showMenu,
                      Qt::WidgetShortcut);
    tBar_->addSeparator();
    optionsButton_ = button(optionsAction_, QStringLiteral("Опции"), QStringLiteral("7"),
                            TreeImage::ToolOptions);

    mnuPopup_ = new QMenu(this);
    mnuPopup_->setObjectName(QStringLiteral("mnuPopup"));
    auto nodeAction = [this](const char* name, const QString& text, const QKeySequence& keys) {
        auto* a = mnuPopup_->addAction(text);
        a->setObjectName(QString::fromUtf8(name));
        a->setShortcut(keys);
        a->setToolTip(withShortcut(text, keys));
        a->setEnabled(false);
        return a;
    };
    exportAction_ =
        nodeAction("ExportMSG", QStringLiteral("Экспорт"), QKeySequence(Qt::CTRL | Qt::Key_E));
    deleteAction_ =
        nodeAction("deleteMSG", QStringLiteral("Удалить сообщение"), QKeySequence(Qt::Key_Delete));
    deleteWithRepliesAction_ =
        nodeAction("deleteMSGwCh", QStringLiteral("Удалить вместе с ответами"),
                   QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    addAction(exportAction_);
    // The whole archive in a format other tools read (the thread's "Экспорт"
    // stays as it is).
    exportArchiveAction_ = new QAction(QStringLiteral("Экспорт архива..."), this);
    exportArchiveAction_->setObjectName(QStringLiteral("actExportArchive"));
    exportArchiveAction_->setToolTip(
        QStringLiteral("Экспорт архива в mbox, Maildir, JSON Lines, HTML или XML"));
    exportArchiveAction_->setEnabled(false);
    connect(exportArchiveAction_, &QAction::triggered, this, &VTRExplorer::ExportArchiveCommand);
    addAction(exportArchiveAction_);
    // Delete and Shift+Delete delete only from the tree: in the message text
    // the same keys must not take a message away.
    for (QAction* a : {deleteAction_, deleteWithRepliesAction_})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(exportAction_, &QAction::triggered, this, &VTRExplorer::ExportMSGClicked);
    connect(deleteAction_, &QAction::triggered, this, &VTRExplorer::deleteMSGClicked);
    connect(deleteWithRepliesAction_, &QAction::triggered, this, &VTRExplorer::deleteMSGwChClicked);
    buildMenu();
}

void VTRExplorer::buildMenu() {
    mnuCommands_ = menuBar()->addMenu(QStringLiteral("Действия"));
    mnuCommands_->setObjectName(QStringLiteral("mnuCommands"));
    mnuCommands_->setToolTipsVisible(true);
    for (const char* name : std::initializer_list<const char*>{
             "actArchive", "actDownload", "actRefresh", nullptr, "actSearch", "actMail", nullptr,
             "ExportMSG", "deleteMSG", "deleteMSGwCh", "actExportArchive", nullptr, "actOptions",
             nullptr, "actQuit"}) {
        if (name)
            mnuCommands_->addAction(command(QString::fromUtf8(name)));
        else
            mnuCommands_->addSeparator();
    }
    menuBar()->addAction(command(QStringLiteral("About")));
}

void VTRExplorer::buildPanes() {
    // Lengths in twips, as the window's layout rules give them: the tree and
    // the bar span the width less 150, the message text less 200, the
    // progress bar less 480; the header boxes start 100 below the bar's top
    // and the text 30 below them.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    const int side = TwipsToPixelsX(this, 75);
    layout->setContentsMargins(side, 0, side, 0);
    layout->setSpacing(2);

    statBarTop_ = new QStatusBar(central);
    statBarTop_->setObjectName(QStringLiteral("statBarTop"));
    statBarTop_->setSizeGripEnabled(false);
    topText_ = new ElidedLabel(statBarTop_);
    statBarTop_->addWidget(topText_, 1);
    layout->addWidget(statBarTop_);

    splitter_ = new PaneSplitter(central);
    splitter_->setObjectName(QStringLiteral("picSplitter"));
    splitter_->setHandleWidth(TwipsToPixelsY(this, 60));
    tree_ = new ArchiveTreeView(splitter_);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setAccessibleName(QStringLiteral("Дерево сообщений"));
    tree_->setTreeModel(model_);
    tree_->setMinimumHeight(TwipsToPixelsY(this, PaneSplitter::MinPaneTwips));
    connect(tree_, &ArchiveTreeView::nodeSelected, this, &VTRExplorer::onNodeSelected);
    connect(tree_, &ArchiveTreeView::nodeExpanded, this, &VTRExplorer::onNodeExpanded);
    connect(tree_, &ArchiveTreeView::nodeMousePressed, this, &VTRExplorer::treeMouseDown);
    connect(tree_, &ArchiveTreeView::nodeMenuRequested, this,
            [this](TreeNode* node, const QPoint& at) { treeMouseDown(node, Qt::RightButton, at); });
    tree_->addAction(deleteAction_);
    tree_->addAction(deleteWithRepliesAction_);

    auto* lower = new QWidget(splitter_);
    auto* lowerLayout = new QVBoxLayout(lower);
    const int textSide = TwipsToPixelsX(this, 25);
    lowerLayout->setContentsMargins(0, TwipsToPixelsY(this, 100) - splitter_->handleWidth(), 0, 0);
    lowerLayout->setSpacing(TwipsToPixelsY(this, 30));
    picInfo_ = new QWidget(lower);
    picInfo_->setObjectName(QStringLiteral("picInfo"));
    auto* grid = new QGridLayout(picInfo_);
    grid->setContentsMargins(0, 0, 0, 0);
    txtData_ = headerBox("txtData", picInfo_);
    txtAuthor_ = headerBox("txtAuthor", picInfo_);
    txtSubj_ = headerBox("txtSubj", picInfo_);
    txtAuthorMail_ = headerBox("txtAuthorMail", picInfo_);
    // The boxes show their field's name in their text; assistive technology
    // is told it before the text.
    txtData_->setAccessibleName(QStringLiteral("Дата"));
    txtAuthor_->setAccessibleName(QStringLiteral("Автор"));
    txtSubj_->setAccessibleName(QStringLiteral("Тема"));
    txtAuthorMail_->setAccessibleName(QStringLiteral("E-Mail"));
    picture_ = new QLabel(picInfo_);
    picture_->setObjectName(QStringLiteral("Рисунок1"));
    picture_->setPixmap(TreeIcon(TreeImage::MessageSelected, 0)
                            .pixmap(QSize(16, 16), std::max<qreal>(1, qApp->devicePixelRatio())));
    grid->addWidget(picture_, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(txtData_, 0, 1);
    grid->addWidget(txtAuthor_, 0, 2);
    grid->addWidget(txtSubj_, 1, 1);
    grid->addWidget(txtAuthorMail_, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    lowerLayout->addWidget(picInfo_);
    messageText_ = new MessageText(lower);
    text_ = messageText_->textBox();
    text_->setAccessibleName(QStringLiteral("Текст"));
    text_->setMinimumHeight(TwipsToPixelsY(this, PaneSplitter::MinPaneTwips));
    auto* textRow = new QHBoxLayout;
    textRow->setContentsMargins(textSide, 0, textSide, 0);
    textRow->addWidget(messageText_);
    lowerLayout->addLayout(textRow, 1);
    layout->addWidget(splitter_, 1);

    // The progress bar keeps its row while hidden, so the panes do not jump
    // when a long job starts.
    progress_ = new QProgressBar(central);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setRange(0, 100);
    QSizePolicy keepRow = progress_->sizePolicy();
    keepRow.setRetainSizeWhenHidden(true);
    keepRow.setHorizontalPolicy(QSizePolicy::Fixed);
    progress_->setSizePolicy(keepRow);
    progress_->hide();
    layout->addWidget(progress_, 0, Qt::AlignLeft);
    progressPainter_ = std::make_unique<ProgressPainter>(progress_);
    setCentralWidget(central);

    statBar_ = statusBar();
    statBar_->setObjectName(QStringLiteral("StatBar"));
    statusPanel_ = new ElidedLabel(statBar_);
    statusPanel_->setObjectName(QStringLiteral("StatBarPanel1"));
    statBar_->addWidget(statusPanel_, 1);
}

// --- Size and panes.

QSize VTRExplorer::smallestOuterSize() const {
    return {TwipsToPixelsX(this, MinWidthTwips), TwipsToPixelsY(this, MinHeightTwips)};
}

void VTRExplorer::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isMinimized())
        return;
    // The smallest size is that of the outer window: the frame counts.
    const QSize frame = frameGeometry().size() - size();
    const QSize smallest = smallestOuterSize() - frame;
    if (minimumSize() != smallest)
        setMinimumSize(smallest);
    // Without a window manager nothing holds the window to its smallest size.
    if (size().width() < smallest.width() || size().height() < smallest.height()) {
        resize(size().expandedTo(smallest));
        return;
    }
    progress_->setFixedWidth(
        std::max(0, frameGeometry().width() - TwipsToPixelsX(this, ProgressShortTwips)));
}

// --- What is remembered between runs.

void VTRExplorer::RestoreWindowState() {
    // The place is the frame's (pos() and move()), so that a window manager's
    // title bar does not move the window down at every start; the size is the
    // inside's.
    if (const auto stored = ReadStoredRect(SettingKey::WindowPrefix)) {
        const QRect placed =
            PlaceInsideScreens(*stored, AvailableScreenAreas(), PrimaryScreenArea());
        resize(placed.size());
        move(placed.topLeft());
    }
    if (ReadNumber(GetSetting(SettingKey::WindowMaximized)) != 0)
        setWindowState(windowState() | Qt::WindowMaximized);
    const std::int64_t percent = ReadWholeNumber(GetSetting(SettingKey::SplitPercent));
    if (percent >= 1 && percent <= 99)
        splitter_->setSplitPercent(int(percent));
}

void VTRExplorer::SaveWindowState() const {
    // The place the window comes back to from maximized.
    StoreRect(SettingKey::WindowPrefix, isMaximized() ? normalGeometry() : QRect(pos(), size()));
    SaveSetting(SettingKey::WindowMaximized,
                isMaximized() ? QStringLiteral("1") : QStringLiteral("0"));
    SaveSetting(SettingKey::SplitPercent, QString::number(splitter_->splitPercent()));
}

void VTRExplorer::closeEvent(QCloseEvent* event) {
    SaveWindowState();
    QMainWindow::closeEvent(event);
}

// --- Activation and the open-archive dialog.

void VTRExplorer::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (!isActiveWindow()) {
        // Whatever activates the window next is a new activation.
        if (activation_ == ActivationState::ModalReturned)
            activation_ = ActivationState::Ready;
        return;
    }
    switch (activation_) {
    case ActivationState::FirstActivation:
        // Posted; the first posted call that runs does the first activation.
        QMetaObject::invokeMethod(this, &VTRExplorer::onActivationChange, Qt::QueuedConnection);
        break;
    case ActivationState::Ready:
        // Run outside the event handler, as a posted event (in order with the
        // others): the first activation opens a modal dialog.
        activation_ = ActivationState::Queued;
        QMetaObject::invokeMethod(this, &VTRExplorer::onActivationChange, Qt::QueuedConnection);
        break;
    case ActivationState::Running:
    case ActivationState::RunAgain:
        activation_ = ActivationState::RunAgain;
        break;
    case ActivationState::Queued:        // already posted
    case ActivationState::ModalReturned: // already answered
    case ActivationState::UnderModalWindow:
        break;
    }
}

void VTRExplorer::onActivationChange() {
    if (activation_ == ActivationState::Queued) {
        activation_ = ActivationState::Ready;
        Activate();
    } else if (activation_ == ActivationState::FirstActivation) {
        Activate();
    }
    // Otherwise Activate() ran since the event came: it is answered.
}

VTRExplorer::ActivationState VTRExplorer::activationState() const {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != this ? ActivationState::UnderModalWindow : activation_;
}

void VTRExplorer::Activate() {
    // The return from the modal window brings its own activation.
    if (activationState() == ActivationState::UnderModalWindow)
        return;
    if (activation_ == ActivationState::Running || activation_ == ActivationState::RunAgain) {
        activation_ = ActivationState::RunAgain;
        return;
    }
    const bool first = activation_ == ActivationState::FirstActivation;
    bool offerOpenDialog = first;
    // The first activation opens the start archive, or the default one, in
    // place of the dialog; the dialog comes when that archive is refused.
    bool openingStartArchive = false;
    bool dialogShown = false;
    do {
        activation_ = ActivationState::Running;
        if (state.NeedToRedraw) {
            // Busy from the archive's open to its tree: the window is painted
            // whole once, when the open begins, and the build paints only
            // what changed since.
            const bool opened = openBase(state.baseName, openBusy_, true);
            if (opened)
                BuildTree();
            builder_->DropPreparedQuery();
            closePrevious();
            openBusy_.reset();
            if (openingStartArchive && !opened)
                offerOpenDialog = true;
            openingStartArchive = false;
        }
        if (offerOpenDialog) {
            offerOpenDialog = false;
            if (first && !dialogShown && !state.archive.isOpen()) {
                state.view.vwThread = true;
                state.view.vwDate = false;
                state.view.vwAuthor = false;
                setToolbarArchiveButtonsEnabled(false);
                state.view.vwHighLight = 2;
            }
            const QString start = std::exchange(startArchive_, QString());
            const QString path = start.isEmpty() && !dialogShown ? AutoLoadBase() : start;
            if (!path.isEmpty() && takeStartArchive(path)) {
                openingStartArchive = true;
                activation_ = ActivationState::RunAgain;
                continue;
            }
            dialogShown = true;
            showOpenDialog();
        }
    } while (activation_ == ActivationState::RunAgain);
    activation_ = first && dialogShown ? ActivationState::ModalReturned : ActivationState::Ready;
}

void VTRExplorer::setStartArchive(const QString& path) {
    startArchive_ = path;
}

bool VTRExplorer::takeStartArchive(const QString& path) {
    if (!ApplyStoredViewSettings(state.view, [this](int points) { setTextFontSize(points); }))
        return false;
    state.baseName = path;
    state.NeedToRedraw = true;
    return true;
}

void VTRExplorer::showOpenDialog() {
    {
        frmOpen dialog(
            state, [this](int points) { setTextFontSize(points); }, this);
        dialog.exec();
    }
    // The return from the dialog is answered as an activation at once (while
    // an activation is working: it runs once more).
    Activate();
    if (activation_ == ActivationState::Ready)
        activation_ = ActivationState::ModalReturned;
}

void VTRExplorer::setTextFontSize(int points) {
    QFont f = text_->font();
    f.setPointSize(points);
    text_->setFont(f);
}

void VTRExplorer::setToolbarArchiveButtonsEnabled(bool enabled) {
    for (QAction* a :
         {downloadAction_, searchAction_, mailAction_, optionsAction_, exportArchiveAction_})
        a->setEnabled(enabled);
}

void VTRExplorer::setTopStatus(const QString& text) {
    topText_->setText(text);
    topText_->setToolTip(text);
    statBarTop_->setToolTip(text);
}

bool VTRExplorer::OpenBase(const QString& basePath) {
    std::unique_ptr<BusyScope> busy;
    return openBase(basePath, busy, false);
}

bool VTRExplorer::openBase(const QString& basePath, std::unique_ptr<BusyScope>& busy,
                           bool forBuild) {
    std::unique_ptr<Archive> opened;
    try {
        // Checking a journal left by a crash reads the whole archive. The
        // archive opens on a thread of its own while the window is painted
        // (and the build's query is made there too, its rows read from the
        // moment it is ready), and nothing else uses it until it is in place.
        std::optional<PreparedTreeQuery> query;
        if (forBuild)
            query = TreeBuilder::NewQuery(state.view);
        auto opening = std::async(std::launch::async, [&basePath, &query] {
            std::unique_ptr<Archive> archive = Archive::open(basePath);
            if (query)
                TreeBuilder::PrepareQuery(*query, *archive);
            return archive;
        });
        busy = std::make_unique<BusyScope>(this);
        opened = opening.get();
        if (query)
            builder_->UsePreparedQuery(std::move(*query));
    } catch (const ArchiveError& e) {
        busy.reset();
        prompter().message(QStringLiteral("Ошибка при загрузке ") + basePath +
                           QStringLiteral("\r\n") +
                           QStringLiteral("Пожалуйста, выберите другой файл...") +
                           QStringLiteral("\r\n\r\n") + e.message());
        // The refused file is not tried again at every activation.
        state.NeedToRedraw = false;
        if (state.archive.isOpen()) {
            // The open archive stays, and so does everything that names it: a
            // command must never act on one archive under another's name.
            state.baseName = state.archive.path;
        } else {
            setWindowTitle(NoArchiveCaption);
            setTopStatus(QString());
        }
        return false;
    }
    // The forum is told once the window has repainted. The archive open
    // before is closed once the new one's tree is built: its close frees
    // memory the build's reading would wait for.
    previous_ = std::move(state.archive.dbVTR);
    state.archive = OpenArchive{std::move(opened), basePath, {}};
    if (!forBuild)
        closePrevious();
    // The open-archive dialog offers it the next time.
    SaveSetting(SettingKey::LastBase, basePath);
    // The tree showed the archive that was open before: none of its nodes
    // may be clicked while the new archive is in place.
    ClearTree();
    setToolbarArchiveButtonsEnabled(true);
    QCoreApplication::processEvents();

    const ForumRecognition forum = RecogniseForum(basePath);
    state.archive.forum = forum;
    if (forum.recognised()) {
        setWindowTitle(forum.caption);
        setTopStatus(forum.caption);
    } else {
        // The caption names the file that is open, even when no forum owns
        // it: the previous archive's caption would name what is not acted on.
        const QString caption =
            UnrecognisedForum + QStringLiteral(" (") + basePath + QLatin1Char(')');
        setWindowTitle(caption);
        setTopStatus(caption);
    }
    return true;
}

void VTRExplorer::closePrevious() {
    // On a thread of its own, unless a download window still writes into it.
    if (previous_.use_count() == 1)
        closing_ =
            std::async(std::launch::async, [old = std::move(previous_)]() mutable { old.reset(); });
    previous_.reset();
}

void VTRExplorer::toolbarCommand(const QString& tag) {
    if (tag == QLatin1String("1")) {
        showOpenDialog();
    } else if (tag == QLatin1String("5")) {
        QCoreApplication::processEvents();
        BuildTree();
    } else if (tag == QLatin1String("6") || tag == QStringLiteral("п2")) {
        SearchArchive();
    } else if (tag == QStringLiteral("п1")) {
        FindAuthorMail();
    } else if (tag == QLatin1String("2")) {
        DownloadCommand();
    } else if (tag == QLatin1String("4")) {
        frmAbout about(this);
        about.exec();
    } else if (tag == QLatin1String("7")) {
        frmProperties options([this](int points) { setTextFontSize(points); }, this);
        options.exec();
    }
}

void VTRExplorer::DownloadCommand() {
    const OpenArchive& open = state.archive;
    if (!open.isOpen())
        return;
    if (!open.forum.recognised()) {
        prompter().message(
            QStringLiteral("Из имени файла базы сообщений непонятно, что это за база. ") +
            QStringLiteral("\r\n") + QStringLiteral("Поэтому откуда качать, я тоже не знаю..."));
        return;
    }
    if (GetStopDownLoad(open.forum.sourceKey) != 0) {
        prompter().message(topText_->text() + QStringLiteral("\r\n") +
                               QStringLiteral("отключен для загрузки новых сообщений!"),
                           PromptIcon::Exclamation);
        return;
    }
    // The window downloads into the open archive: the one the caption names.
    const ForumInfo* forum = FindForum(open.forum.sourceKey);
    if (forum && forum->kind == ForumKind::BuiltIn) {
        frmDownload window(open, this);
        window.exec();
    } else if (forum) {
        frmDownload2 window(open, this);
        window.exec();
    }
    // The tree is not rebuilt: "Обновить" shows what came in.
}

// --- The tree.

void VTRExplorer::BuildTree() {
    // A built tree, or a failure (shown once), ends the request to reopen; a
    // range without messages leaves it for the next activation.
    if (builder_->BuildTree() != TreeBuilder::BuildOutcome::NoMessages)
        state.NeedToRedraw = false;
}

void VTRExplorer::ClearTree() {
    builder_->ClearTree();
    updateNodeCommands();
}

void VTRExplorer::updateNodeCommands() {
    TreeNode* node = tree_ ? tree_->selectedNode() : nullptr;
    const QString key = node ? model_->key(node) : QString();
    const bool message = node && state.archive.isOpen() && msgKod(key) >= 1;
    const bool threadNode = message && key.startsWith(NodeKey::ThreadPrefix);
    exportAction_->setEnabled(message);
    deleteAction_->setEnabled(threadNode);
    deleteWithRepliesAction_->setEnabled(threadNode && model_->childCount(node) > 0);
}

void VTRExplorer::ClearMessageView() {
    txtAuthor_->clear();
    txtSubj_->clear();
    txtAuthorMail_->clear();
    txtData_->clear();
    messageText_->clear();
}

QString VTRExplorer::GetMainParent(const QString& sKey) const {
    TreeNode* node = model_->find(sKey);
    if (!node)
        return sKey;
    for (TreeNode* p = model_->parentNode(node);
         p && model_->key(p).startsWith(NodeKey::ThreadPrefix); p = model_->parentNode(p))
        node = p;
    return model_->key(node);
}

void VTRExplorer::onNodeSelected(TreeNode* node) {
    updateNodeCommands();
    if (!node) {
        // Nothing is current any more (its node was removed).
        ClearMessageView();
        return;
    }
    const qint32 kod = msgKod(model_->key(node));
    if (kod != 0) {
        showMessage(kod);
        return;
    }
    ClearMessageView();
    messageText_->setText(QStringLiteral("No Text"));
    ShowCategoryInfo(node);
}

void VTRExplorer::onNodeExpanded(TreeNode* node) {
    if (!node || builder_->RedrawingTree() || msgKod(model_->key(node)) == 0)
        return;
    if (tree_->selectedNode() == node)
        onNodeSelected(node);
    else
        tree_->selectNode(node);
}

void VTRExplorer::showMessage(qint32 kod) {
    std::optional<MessageRecord> r;
    try {
        if (state.archive.dbVTR)
            r = state.archive.dbVTR->record(kod);
    } catch (const ArchiveError& e) {
        ClearMessageView();
        setStatusText(e.message());
        return;
    }
    if (!r) {
        ClearMessageView();
        setStatusText(QStringLiteral("Сообщения %1 больше нет в архиве").arg(kod));
        return;
    }
    QString dateLine = QStringLiteral("Дата : ");
    const QDateTime when = ParseArchiveDate(r->date);
    if (when.isValid())
        dateLine += QLocale().toString(when, QStringLiteral("dddd, dd MMMM yyyy"));
    txtData_->setText(dateLine);
    QString status = QStringLiteral("Код сообщения: ") + QString::number(r->number);
    if (r->replyTo > 0)
        status += QStringLiteral(" [ответ на ") + QString::number(r->replyTo) + QLatin1Char(']');
    setStatusText(status);
    messageText_->setText(r->text);
    txtAuthor_->setText(QStringLiteral("Автор : ") + r->author);
    txtSubj_->setText(QStringLiteral("Тема : ") + r->subject);
    if (TrimSpaces(r->authorMail).isEmpty())
        txtAuthorMail_->clear();
    else
        txtAuthorMail_->setText(QStringLiteral("E-Mail : ") + r->authorMail);
    txtAuthor_->setCursorPosition(0);
    txtSubj_->setCursorPosition(0);
}

void VTRExplorer::ShowCategoryInfo(TreeNode* node) {
    if (auto text =
            CategoryInfoText(model_->key(node), model_->text(node), model_->childCount(node)))
        setStatusText(*text);
}

// --- What the tree build shows.

QString VTRExplorer::statusText() const {
    return statusPanel_->text();
}

void VTRExplorer::setStatusText(const QString& text) {
    statusPanel_->setText(text);
}

void VTRExplorer::showProgress(bool visible) {
    // The bar keeps its row while hidden: showing it moves nothing else.
    if (visible)
        progressPainter_->start();
    else
        progressPainter_->finish();
}

void VTRExplorer::setProgress(int percent) {
    progressPainter_->setValue(percent);
}

void VTRExplorer::setBusy(bool busy) {
    if (busy)
        buildBusy_ = std::make_unique<BusyScope>(this, openBusy_ ? BusyScope::Paint::Changes
                                                                 : BusyScope::Paint::Whole);
    else
        buildBusy_.reset();
}

void VTRExplorer::showBuildError(const QString& text) {
    prompter().message(text);
}

} // namespace quellary
