#pragma once
// The archive tree: nodes with a unique text key, a text, an image and a
// selected image (positions in the image list), a tag, a text colour, an
// expanded flag and a sorted-children flag, held in our own item model so
// that a million messages in three branches stay small and fast. A message
// node's text can be the label of a row of the model's message store, made
// only when it is asked for.

#include <QAbstractItemModel>
#include <QColor>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

namespace quellary {

class MessageStore;
struct SearchHit;
struct TreeNode; // defined in treenode.h; callers hold pointers only

class ArchiveTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using Node = TreeNode;

    explicit ArchiveTreeModel(QObject* parent = nullptr);
    ~ArchiveTreeModel() override;

    // --- Adding nodes. Each returns the new node, or nullptr and changes
    // nothing when the key is already used or the node it is placed by is
    // missing (nullptr or an unknown key).
    Node* addTopLevel(const QString& key, const QString& text, int image, int selectedImage);
    // As the last child of `parent` (at its sorted place when the parent's
    // children are sorted).
    Node* addLastChild(Node* parent, const QString& key, const QString& text, int image,
                       int selectedImage);
    Node* addLastChild(const QString& parentKey, const QString& key, const QString& text, int image,
                       int selectedImage);
    // Before all siblings of `sibling` (at the sorted place under a sorted parent).
    Node* addFirstSibling(Node* sibling, const QString& key, const QString& text, int image,
                          int selectedImage);
    Node* addFirstSibling(const QString& siblingKey, const QString& key, const QString& text,
                          int image, int selectedImage);

    // Message nodes: the key is `prefix` followed by `kod` as seven digits with
    // leading zeros ("C0001234"); these forms avoid building key strings.
    Node* addLastChild(Node* parent, QChar prefix, qint32 kod, const QString& text, int image,
                       int selectedImage);
    Node* addFirstSibling(Node* sibling, QChar prefix, qint32 kod, const QString& text, int image,
                          int selectedImage);
    Node* findMessage(QChar prefix, qint32 kod) const;

    // Message nodes whose text is the label of `row` of messageStore().
    Node* addStoredLastChild(Node* parent, QChar prefix, qint32 kod, quint32 row, int image,
                             int selectedImage);
    Node* addStoredFirstSibling(Node* sibling, QChar prefix, qint32 kod, quint32 row, int image,
                                int selectedImage);
    // One message node per hit, text its subject, as the last children of
    // `parent` in the hits' order; a hit whose key is used already is left
    // out. The views are told of them as one insertion. Returns the last node
    // added, or nullptr when none was.
    Node* addLastChildren(Node* parent, QChar prefix, const std::vector<SearchHit>& hits, int image,
                          int selectedImage);

    // The labels of stored message nodes; emptied with the tree.
    MessageStore& messageStore();
    // The store row a node's text is the label of, or -1.
    qint64 storedRow(const Node* node) const;
    // Makes room for this many more message numbers in the key look-up.
    void reserveMessages(qint64 count);

    // The node with that key (compared exactly), or nullptr.
    Node* find(const QString& key) const;

    // Removes the node with its whole subtree; pointers to those nodes dangle.
    void remove(Node* node);
    // Removes every node. Outside bulk building the removed nodes are freed
    // by releaseCleared() (or the next clear(), or the model's end), so that a
    // caller can free them while it waits anyway: freeing a large tree takes
    // as long as a small build.
    void clear();
    // Frees the removed nodes; a small tree on a thread of its own, so that
    // the caller goes on meanwhile (a build makes the new tree), and the next
    // clear() or release, and the model's end, wait for it to finish. Nothing
    // else refers to the removed nodes, so the two never touch the same memory.
    void releaseCleared();
    // Nodes in the whole tree.
    qint64 nodeCount() const;

    // --- Node properties.
    QString key(const Node* node) const;
    // The prefix and number of a message key; {QChar(), 0} for other keys.
    QChar keyPrefix(const Node* node) const;
    qint32 keyKod(const Node* node) const;

    // A stored label is made each time it is asked for.
    QString text(const Node* node) const;
    // The node keeps `text` as its own, also when it showed a stored label.
    void setText(Node* node, const QString& text);
    int image(const Node* node) const;
    int selectedImage(const Node* node) const;
    // Positions 0 to 255 are kept; any other is kept as 0 (no picture).
    void setImages(Node* node, int image, int selectedImage);
    // An invalid colour means the view's default text colour.
    QColor foreground(const Node* node) const;
    void setForeground(Node* node, const QColor& colour);
    // The tag: another node or nullptr. Removing a node does not clear the
    // tags that point at it.
    Node* tag(const Node* node) const;
    void setTag(Node* node, Node* tag);
    // Setting the flag from code tells the views (expandRequested).
    bool isExpanded(const Node* node) const;
    void setExpanded(Node* node, bool expanded);
    bool sortedChildren(const Node* node) const;
    void setSortedChildren(Node* node, bool sorted);

    // --- Structure.
    Node* parentNode(const Node* node) const; // nullptr for a top-level node
    int childCount(const Node* node) const;   // nullptr: the top level
    Node* child(const Node* node, int row) const;
    Node* firstChild(const Node* node) const;
    Node* lastChild(const Node* node) const;
    Node* nextSibling(const Node* node) const;
    int row(const Node* node) const; // position among its siblings
    // 0 for a top-level node; nodes deeper than 16,777,215 read as that depth.
    int depth(const Node* node) const;

    QModelIndex indexOf(const Node* node) const;
    Node* nodeOf(const QModelIndex& index) const;

    // --- Bulk building. Between beginBulk() and endBulk() the model emits no
    // per-node signals; views see one reset at endBulk(). Children of nodes
    // with the sorted flag are sorted once, at endBulk().
    void beginBulk();
    void endBulk();
    bool inBulk() const;

    // --- QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // The expanded flag of a node was set from code (outside bulk building).
    void expandRequested(const QModelIndex& index, bool expanded);

private:
    Node* insertNode(Node* parent, bool first, int kind, qint32 kod, const QString& key,
                     const QString* text, quint32 row, int image, int selectedImage);
    Node* insertMessage(Node* parent, bool first, QChar prefix, qint32 kod, const QString* text,
                        quint32 row, int image, int selectedImage);
    void moveToSortedRow(Node* node);
    void sortChildrenNow(Node* node);

    struct Impl;
    std::unique_ptr<Impl> d;
    std::unique_ptr<Impl> cleared_; // removed by clear(), not yet freed
    std::thread releasing_;         // freeing what an earlier clear() removed
    void waitReleased();
};

} // namespace quellary
