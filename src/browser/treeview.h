#pragma once
// The view of the archive tree: keeps the model's expanded flags and the
// view's expansion in step, and reports the three tree events the main window
// handles: node selected, node expanded, mouse button pressed.

#include <QPersistentModelIndex>
#include <QTreeView>

namespace quellary {

class ArchiveTreeModel;
struct TreeNode;

class ArchiveTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit ArchiveTreeView(QWidget* parent = nullptr);

    void setTreeModel(ArchiveTreeModel* model);
    ArchiveTreeModel* treeModel() const { return model_; }

    TreeNode* selectedNode() const;
    // Makes the node the selected (and current) one and scrolls to it,
    // opening its ancestors (their model flags follow).
    void selectNode(TreeNode* node);
    // The node under a point of the viewport, or nullptr.
    TreeNode* nodeAt(const QPoint& viewportPos) const;

    // Expansions are mirrored into the view down to this depth only: the
    // view lays out expanded children recursively, and an absurdly deep reply
    // chain would exhaust the stack. Deeper nodes keep their expanded flag in
    // the model and show collapsed.
    static constexpr int MaxMirroredDepth = 1000;

Q_SIGNALS:
    // The current node changed: by the user (click, keys) or by selectNode(),
    // or a left click on the current node again. When removing rows takes the
    // current node away, the node that becomes current is reported (and
    // selected), or nullptr when none does. Not when the model is reset.
    void nodeSelected(quellary::TreeNode* node);
    // A node was expanded, by the user or by code setting the model's flag.
    // Not for what the view only mirrors: the flags set during bulk building,
    // the ancestors selectNode() opens, the nodes "*" opens below the current.
    void nodeExpanded(quellary::TreeNode* node);
    // A mouse button went down over the tree; `node` is nullptr off the nodes.
    void nodeMousePressed(quellary::TreeNode* node, Qt::MouseButton button,
                          const QPoint& globalPos);
    // The Menu key or Shift+F10 asked for the pop-up menu of the current node.
    void nodeMenuRequested(quellary::TreeNode* node, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void onViewExpanded(const QModelIndex& index);
    void onViewCollapsed(const QModelIndex& index);
    void onExpandRequested(const QModelIndex& index, bool expanded);
    void onRowsInserted(const QModelIndex& parent);
    void onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void onRowsRemoved();
    void onModelReset();
    void mirrorExpansions();
    void mirrorShownBelow(TreeNode* node);
    // Expands the index in this view only, reporting nothing.
    void expandQuietly(const QModelIndex& index);

    ArchiveTreeModel* model_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    int modelChanging_ = 0; // inside row removal or a reset: current changes are not the user's
    bool currentRemoved_ = false;        // a removal in progress takes the current node away
    QPersistentModelIndex afterRemoval_; // where the current node goes then
    bool syncing_ = false;               // the view is writing a flag into the model
    bool quiet_ = false;                 // expansions in the view are mirrored, not reported
    bool mirroring_ = false;    // the expansions made are those below a node being mirrored
    bool expandingAll_ = false; // "*": the view itself expands everything below
    bool expandedReported_ = false;
};

} // namespace quellary

// Signals carry node pointers; the node type stays private to the model.
Q_DECLARE_OPAQUE_POINTER(quellary::TreeNode*)
