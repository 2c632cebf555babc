#pragma once
// Builds the archive tree from the messages of the chosen days: threads,
// broken threads, by date and by author, recent messages highlighted and
// threads expanded as chosen.

#include "archive/openarchive.h"
#include "config/viewsettings.h"

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace quellary {

class ArchiveTreeModel;
struct TreeNode;

// What the build shows besides the tree: the window implements it.
class TreeBuildView {
public:
    virtual ~TreeBuildView() = default;
    virtual void setStatusText(const QString& text) = 0;
    virtual void showProgress(bool visible) = 0;
    virtual void setProgress(int percent) = 0;
    // The hourglass, with the window repainted and its input held off; set
    // before the query runs and cleared however the build ends.
    virtual void setBusy(bool busy) = 0;
    virtual void clearMessageView() = 0;
    virtual void showBuildError(const QString& text) = 0;
};

// A stored date read straight from its "yyyy-mm-dd hh:mm:ss" text, without
// QDateTime (which costs far more per row than the rest of the build).
struct StoredDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // yyyymmddhhmmss as one number, for comparing.
    qint64 packed() const;
    static StoredDate fromDateTime(const QDateTime& dt);
    // False for an empty or unreadable text.
    static bool parse(const char* utf8, int size, StoredDate& out);
};

// The month's full name in the user's language, capitalised ("Февраль").
QString MonthNodeText(int month);

class TreeRowFeed;

// The tree query of a build, made before it: the rows' count and the query
// with its rows being read, or why they could not be made.
struct PreparedTreeQuery {
    PreparedTreeQuery();
    PreparedTreeQuery(PreparedTreeQuery&&) noexcept;
    PreparedTreeQuery& operator=(PreparedTreeQuery&&) noexcept;
    ~PreparedTreeQuery();

    const Archive* archive = nullptr;
    int days = 0;
    bool withAuthor = false;
    // How the rows are read: the labels' parts and what is recent.
    bool labelAuthor = false;
    bool labelDate = false;
    int highLight = 0;
    std::unique_ptr<TreeRowReader> rows;
    std::unique_ptr<TreeRowFeed> feed; // reads `rows` on a thread of its own
    qint64 total = 0;
    QString error; // set when rows is not
};

class TreeBuilder {
public:
    // The query of a build of `settings`, not prepared yet, with the buffers
    // its reading fills: made on the build's thread.
    static PreparedTreeQuery NewQuery(const ViewSettings& settings);
    // Counts the query's rows, prepares it and starts reading its rows.
    // Runs on any thread; nothing else may use `archive` meanwhile.
    static void PrepareQuery(PreparedTreeQuery& query, const Archive& archive);
    // Both at once, on the build's thread.
    static PreparedTreeQuery PrepareQuery(const Archive& archive, const ViewSettings& settings);

    // Reads the open archive and the view settings at every build; both must
    // outlive the builder.
    TreeBuilder(const OpenArchive& archive, const ViewSettings& settings, ArchiveTreeModel& model,
                TreeBuildView& view);

    enum class BuildOutcome {
        Built,      // the tree shows the chosen days
        NoMessages, // the chosen days hold no message (the status bar says so)
        Failed,     // the build stopped on an error, shown once
    };
    BuildOutcome BuildTree();
    // While a build adds its nodes (formerly RedrawingTree of the window's state).
    bool RedrawingTree() const { return redrawing_; }
    void ClearTree();
    // The next BuildTree() runs this query when it is the one of the build
    // (the open archive's, for the same days and columns) instead of making
    // its own; the query is dropped by that build, or by DropPreparedQuery()
    // (before its archive is closed).
    void UsePreparedQuery(PreparedTreeQuery query);
    void DropPreparedQuery() { prepared_.reset(); }
    // Adds one node per hit under nSearchRoot, in the hits' order, and names the
    // category with their count.
    void AddSearchResults(const std::vector<SearchHit>& hits);

    // The node last added or changed by the build, search or highlighting.
    TreeNode* curNode = nullptr;
    // The search results category; nullptr while no tree has been built.
    TreeNode* nSearchRoot = nullptr;

private:
    class Branches; // what one build keeps while it adds the rows' nodes

    void HighlightNode(TreeNode* threadTop);
    void ExpandNode(TreeNode* node);
    void createCategories();

    const OpenArchive& archive_;
    const ViewSettings& settings_;
    bool redrawing_ = false;
    ArchiveTreeModel& model_;
    TreeBuildView& view_;
    TreeNode* anchor_ = nullptr;
    std::optional<PreparedTreeQuery> prepared_;
};

} // namespace quellary
