#include "browser/treeview.h"

#include "browser/treemodel.h"
#include "widgets/readablecolour.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

namespace quellary {

ArchiveTreeView::ArchiveTreeView(QWidget* parent) : QTreeView(parent) {
    // By name, so that queued connections and signal spies can carry nodes.
    qRegisterMetaType<TreeNode*>();
    setUniformRowHeights(true);
    setEditTriggers(NoEditTriggers);
    setHeaderHidden(true);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    // The nodes' own colours (the recent messages') stay readable on a dark base.
    setItemDelegate(new ReadableItemDelegate(this));
    connect(this, &QTreeView::expanded, this, &ArchiveTreeView::onViewExpanded);
    connect(this, &QTreeView::collapsed, this, &ArchiveTreeView::onViewCollapsed);
}

void ArchiveTreeView::setTreeModel(ArchiveTreeModel* model) {
    if (model == model_)
        return;
    for (const QMetaObject::Connection& c : std::as_const(connections_))
        disconnect(c);
    connections_.clear();
    model_ = model;
    modelChanging_ = 0;
    // Removing rows or resetting the model moves the current index without the
    // user. These two run before the view's and the selection model's own
    // handlers (connected by setModel) and mark that time...
    if (model) {
        connections_ << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                                &ArchiveTreeView::onRowsAboutToBeRemoved);
        connections_ << connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                                [this] { ++modelChanging_; });
    }
    setModel(model);
    if (!model)
        return;
    // ...and these run after them.
    connections_ << connect(model, &QAbstractItemModel::rowsRemoved, this,
                            &ArchiveTreeView::onRowsRemoved);
    connections_ << connect(model, &QAbstractItemModel::modelReset, this,
                            &ArchiveTreeView::onModelReset);
    connections_ << connect(model, &QAbstractItemModel::rowsInserted, this,
                            [this](const QModelIndex& parent) { onRowsInserted(parent); });
    connections_ << connect(model, &ArchiveTreeModel::expandRequested, this,
                            &ArchiveTreeView::onExpandRequested);
    connections_ << connect(model, &QObject::destroyed, this, [this] {
        model_ = nullptr;
        connections_.clear();
    });
    mirrorExpansions();
}

TreeNode* ArchiveTreeView::selectedNode() const {
    if (!model_ || !selectionModel())
        return nullptr;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : model_->nodeOf(selected.first());
}

void ArchiveTreeView::selectNode(TreeNode* node) {
    if (!model_ || !node)
        return;
    const QModelIndex index = model_->indexOf(node);
    if (!index.isValid())
        return;
    if (model_->depth(node) <= MaxMirroredDepth + 1) {
        // Open the ancestors here, quietly: scrolling to the node would open
        // them too, and report each one as expanded by the user.
        quiet_ = true;
        for (TreeNode* p = model_->parentNode(node); p; p = model_->parentNode(p)) {
            const QModelIndex pi = model_->indexOf(p);
            if (!isExpanded(pi))
                expand(pi);
        }
        quiet_ = false;
        setCurrentIndex(index);
        scrollTo(index);
    } else {
        // Too deep to be shown: select it without scrolling, which would
        // expand the whole chain above it.
        const bool scrolling = hasAutoScroll();
        setAutoScroll(false);
        setCurrentIndex(index);
        setAutoScroll(scrolling);
    }
}

TreeNode* ArchiveTreeView::nodeAt(const QPoint& viewportPos) const {
    return model_ ? model_->nodeOf(indexAt(viewportPos)) : nullptr;
}

void ArchiveTreeView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex before = currentIndex();
    QTreeView::mousePressEvent(event); // selects as usual
    // A click on the node that is current already shows it again: what the
    // window shows always follows the node the user points at.
    if (event->button() == Qt::LeftButton && before.isValid() && currentIndex() == before &&
        indexAt(pos) == before)
        if (TreeNode* n = model_ ? model_->nodeOf(before) : nullptr)
            Q_EMIT nodeSelected(n);
    Q_EMIT nodeMousePressed(nodeAt(pos), event->button(), event->globalPosition().toPoint());
}

void ArchiveTreeView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // The keyboard's way to the pop-up menu: at the current row.
        const QModelIndex current = currentIndex();
        if (TreeNode* n = model_ ? model_->nodeOf(current) : nullptr) {
            const QRect row = visualRect(current);
            Q_EMIT nodeMenuRequested(n, viewport()->mapToGlobal(row.bottomLeft()));
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Asterisk && model_) {
        // "Expand all below" stops at the mirrored depth, and reports only the
        // node the key was pressed on.
        const QModelIndex current = currentIndex();
        if (TreeNode* n = model_->nodeOf(current)) {
            const int depth = model_->depth(n);
            if (depth <= MaxMirroredDepth) {
                const bool was = isExpanded(current);
                quiet_ = true;
                expandingAll_ = true;
                expandRecursively(current, MaxMirroredDepth - depth);
                expandingAll_ = false;
                quiet_ = false;
                if (!was && isExpanded(current))
                    Q_EMIT nodeExpanded(n);
            }
        }
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ArchiveTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (modelChanging_ > 0 || !model_)
        return;
    if (TreeNode* n = model_->nodeOf(current))
        Q_EMIT nodeSelected(n);
}

void ArchiveTreeView::onViewExpanded(const QModelIndex& index) {
    TreeNode* n = model_ ? model_->nodeOf(index) : nullptr;
    if (!n)
        return;
    if (!model_->isExpanded(n)) {
        syncing_ = true;
        model_->setExpanded(n, true);
        syncing_ = false;
    }
    // The nodes this opening shows get the expansions the model has for
    // them; the "*" key expands them all by itself.
    if (!mirroring_ && !expandingAll_)
        mirrorShownBelow(n);
    if (quiet_)
        return;
    expandedReported_ = true;
    Q_EMIT nodeExpanded(n);
}

void ArchiveTreeView::onViewCollapsed(const QModelIndex& index) {
    TreeNode* n = model_ ? model_->nodeOf(index) : nullptr;
    if (!n || !model_->isExpanded(n))
        return;
    syncing_ = true;
    model_->setExpanded(n, false);
    syncing_ = false;
}

void ArchiveTreeView::onExpandRequested(const QModelIndex& index, bool expanded) {
    if (syncing_ || !model_)
        return;
    TreeNode* n = model_->nodeOf(index);
    if (!n)
        return;
    if (expanded && model_->depth(n) > MaxMirroredDepth) {
        Q_EMIT nodeExpanded(n); // the flag is set; the view keeps it collapsed
        return;
    }
    // QTreeView does not report every expansion (not of a node it already
    // shows expanded, for one); report those here.
    expandedReported_ = false;
    setExpanded(index, expanded);
    if (expanded && !expandedReported_)
        Q_EMIT nodeExpanded(n);
}

void ArchiveTreeView::onRowsInserted(const QModelIndex& parent) {
    // A node flagged expanded while it had no children shows its first ones.
    TreeNode* n = model_ ? model_->nodeOf(parent) : nullptr;
    if (n && model_->isExpanded(n) && !isExpanded(parent) && model_->depth(n) <= MaxMirroredDepth)
        expandQuietly(parent);
}

void ArchiveTreeView::onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    ++modelChanging_;
    if (currentRemoved_)
        return;
    // Is the current node, or one of its ancestors, among the rows going?
    for (QModelIndex i = currentIndex(); i.isValid() && !currentRemoved_; i = i.parent())
        currentRemoved_ = i.parent() == parent && i.row() >= first && i.row() <= last;
    // The view moves a current node that goes itself, not one whose ancestor
    // goes; that one's place is taken as the view would: the next row, the
    // one before, or the parent.
    if (currentRemoved_) {
        const int rows = model_->rowCount(parent);
        afterRemoval_ = last + 1 < rows ? model_->index(last + 1, 0, parent)
                        : first > 0     ? model_->index(first - 1, 0, parent)
                                        : parent;
    }
}

void ArchiveTreeView::onRowsRemoved() {
    modelChanging_ = std::max(0, modelChanging_ - 1);
    if (modelChanging_ > 0 || !currentRemoved_)
        return;
    currentRemoved_ = false;
    if (!currentIndex().isValid() && afterRemoval_.isValid()) {
        ++modelChanging_;
        setCurrentIndex(afterRemoval_);
        --modelChanging_;
    }
    afterRemoval_ = QPersistentModelIndex();
    // Make the node that is current now the selected one too and report it,
    // so the window shows what is highlighted.
    const QModelIndex current = currentIndex();
    TreeNode* n = model_ ? model_->nodeOf(current) : nullptr;
    if (n)
        selectionModel()->select(current,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selectionModel()->clearSelection();
    Q_EMIT nodeSelected(n);
}

void ArchiveTreeView::onModelReset() {
    currentRemoved_ = false;
    modelChanging_ = std::max(0, modelChanging_ - 1);
    mirrorExpansions();
}

void ArchiveTreeView::expandQuietly(const QModelIndex& index) {
    quiet_ = true;
    expand(index);
    quiet_ = false;
}

// Records the model's expanded flags in the view where they show: below the
// top-level nodes flagged expanded after a reset, and below each node as the
// view opens it. Until a branch is opened, its expansions cost the view
// nothing; opening it costs one look-up per node it shows.
void ArchiveTreeView::mirrorExpansions() {
    if (!model_)
        return;
    scheduleDelayedItemsLayout();
    const int count = model_->childCount(nullptr);
    for (int r = 0; r < count; ++r) {
        TreeNode* top = model_->child(nullptr, r);
        if (model_->childCount(top) > 0 && model_->isExpanded(top))
            expandQuietly(model_->indexOf(top)); // and what it shows, through onViewExpanded
    }
}

// Expands in the view the nodes that opening `node` shows and that the model
// has expanded, down through them; a node already expanded in the view was
// mirrored when it was.
void ArchiveTreeView::mirrorShownBelow(TreeNode* node) {
    std::vector<TreeNode*> opening; // in the order the view lists them
    std::vector<TreeNode*> stack{node};
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        if (n != node)
            opening.push_back(n);
        if (model_->depth(n) >= MaxMirroredDepth)
            continue;
        for (int r = model_->childCount(n) - 1; r >= 0; --r) {
            TreeNode* c = model_->child(n, r);
            if (model_->isExpanded(c) && model_->childCount(c) > 0 &&
                !isExpanded(model_->indexOf(c)))
                stack.push_back(c);
        }
    }
    if (opening.empty())
        return;
    // Each expansion of a shown node inserts its rows into the view's list; for
    // more than a few, one layout of the whole view afterwards costs less.
    if (opening.size() > 8)
        scheduleDelayedItemsLayout();
    const bool wasQuiet = quiet_;
    quiet_ = true;
    mirroring_ = true;
    for (TreeNode* c : opening)
        expand(model_->indexOf(c));
    mirroring_ = false;
    quiet_ = wasQuiet;
}

} // namespace quellary
