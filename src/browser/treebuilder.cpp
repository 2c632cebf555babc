#include "browser/treebuilder.h"

#include "browser/messagestore.h"
#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "config/clock.h"
#include "text/textutil.h"

#include <QHash>
#include <QLocale>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace quellary {

namespace {

inline bool digits(const char* p, int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

const QColor RecentColour(0, 0, 255);

// What the reading of the rows needs to know of the build.
struct ReadPlan {
    bool labelAuthor;   // labels show the author
    bool labelDate;     // labels show the date
    qint64 recentAfter; // StoredDate::packed() of the oldest moment that is not recent
    qint64 total;       // the rows counted before the query ran
};

// The rows of one store chunk: the labels' parts travel in the chunk, the rest
// the build needs beside it.
struct RowBatch {
    std::unique_ptr<MessageStore::Chunk> chunk;
    qint32 number[MessageStore::ChunkRows];
    qint32 parent[MessageStore::ChunkRows];
    bool recent[MessageStore::ChunkRows];
    bool failed = false; // the reading failed after the last row here
    QString error;

    explicit RowBatch(const ReadPlan& plan)
        : chunk(std::make_unique<MessageStore::Chunk>(plan.labelAuthor, plan.labelDate)) {}
};

} // namespace

// Reads the rows of the tree query on a thread of its own, a chunk at a time,
// from the moment the query is prepared (while the window opens the archive,
// before the build begins) while the build makes the nodes of the chunks read
// before: it only copies what the engine holds (and reads the date), all else
// is left to the build (checking the subjects' bytes, too: the reading of the
// whole archive is the slower of the two).
// A few chunks at most wait to be taken. The reader takes the query's first
// step itself; a failure there comes as an empty failed chunk.
//
// The chunks it fills are made by the build's thread and handed to it empty:
// they stay in the store after the build, and memory the reader's thread took
// would stay in that thread's heap, which the next build's reader (a new
// thread) need not get again, so the process would grow with every build.
class TreeRowFeed {
public:
    explicit TreeRowFeed(const ReadPlan& plan) : plan_(plan) {
        for (size_t i = 0; i < MaxWaiting + 1; ++i)
            blank_.push_back(makeBatch());
    }
    ~TreeRowFeed() {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TreeRowFeed(const TreeRowFeed&) = delete;
    TreeRowFeed& operator=(const TreeRowFeed&) = delete;

    // Starts reading `rows`, of which `total` were counted; they must outlive
    // the feed.
    void start(TreeRowReader& rows, qint64 total) {
        rows_ = &rows;
        plan_.total = total;
        thread_ = std::thread([this] { run(); });
    }

    // The next chunk in order; nullptr after the last.
    std::unique_ptr<RowBatch> take() {
        // One made for every one taken, so that the reader never waits for one.
        std::unique_ptr<RowBatch> blank = makeBatch();
        std::unique_lock lock(mutex_);
        blank_.push_back(std::move(blank));
        changed_.notify_all();
        changed_.wait(lock, [this] { return !ready_.empty() || done_; });
        if (ready_.empty())
            return nullptr;
        std::unique_ptr<RowBatch> batch = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return batch;
    }

private:
    static constexpr size_t MaxWaiting = 2;
    // Near the end the chunks are given at half the rows left, down to this
    // many, so that the build has few rows to add after the reader's last.
    static constexpr int LeastTail = 256;

    std::unique_ptr<RowBatch> makeBatch() const {
        auto batch = std::make_unique<RowBatch>(plan_);
        batch->chunk->reserveBytes(size_t(MessageStore::ChunkRows) * 64);
        return batch;
    }

    // An empty chunk to fill; nullptr when the build has stopped taking chunks.
    std::unique_ptr<RowBatch> blank() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !blank_.empty() || stop_; });
        if (stop_)
            return nullptr;
        std::unique_ptr<RowBatch> batch = std::move(blank_.front());
        blank_.pop_front();
        return batch;
    }

    // False when the build has stopped taking chunks.
    bool give(std::unique_ptr<RowBatch> batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_.size() < MaxWaiting || stop_; });
        if (stop_)
            return false;
        ready_.push_back(std::move(batch));
        changed_.notify_all();
        return true;
    }

    void run() {
        std::unique_ptr<RowBatch> batch = blank();
        if (!batch)
            return finish();
        qint64 read = 0;
        try {
            if (!rows_->next())
                return finish(std::move(batch));
            do {
                const TreeRow r = rows_->row();
                StoredDate date;
                const bool hasDate = StoredDate::parse(r.date.data(), int(r.date.size()), date);
                const int i = batch->chunk->size();
                batch->number[i] = r.number;
                batch->parent[i] = r.replyTo;
                batch->recent[i] = hasDate && date.packed() > plan_.recentAfter;
                batch->chunk->add(r.subject, r.author,
                                  hasDate ? quint32(date.year * 10000 + date.month * 100 + date.day)
                                          : 0);
                const qint64 left = plan_.total - ++read;
                const int size = i + 1;
                if (batch->chunk->isFull() || (left > 0 && size >= LeastTail && size >= left)) {
                    if (!give(std::move(batch)) || !(batch = blank()))
                        return finish();
                }
            } while (rows_->next());
        } catch (const ArchiveError& e) {
            batch->failed = true;
            batch->error = e.message();
        } catch (const std::exception& e) {
            batch->failed = true;
            batch->error = QString::fromLocal8Bit(e.what());
        }
        if (batch->chunk->size() > 0 || batch->failed)
            give(std::move(batch));
        else
            // Freed by the thread that made it, as every other.
            return finish(std::move(batch));
        finish();
    }

    // The reader is done; an unused chunk goes back to the build's thread.
    void finish(std::unique_ptr<RowBatch> unused = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (unused)
                blank_.push_back(std::move(unused));
            done_ = true;
            changed_.notify_all();
        }
        // The statement ends here, while the build adds the last rows and
        // sorts: its end unmaps the file, which takes a while.
        rows_->close();
    }

    TreeRowReader* rows_ = nullptr;
    ReadPlan plan_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<RowBatch>> ready_;
    std::deque<std::unique_ptr<RowBatch>> blank_; // made by the build's thread, to be filled
    bool stop_ = false;
    bool done_ = false;
    std::thread thread_; // started when everything else is ready
};

qint64 StoredDate::packed() const {
    return ((((qint64(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 +
           second;
}

StoredDate StoredDate::fromDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

bool StoredDate::parse(const char* p, int n, StoredDate& out) {
    out = {};
    if (n >= 10 && p[4] == '-' && p[7] == '-' && digits(p, 4, out.year) &&
        digits(p + 5, 2, out.month) && digits(p + 8, 2, out.day) && out.month >= 1 &&
        out.month <= 12 && out.day >= 1 && out.day <= 31) {
        if (n >= 19 && p[10] == ' ' && p[13] == ':' && p[16] == ':' &&
            digits(p + 11, 2, out.hour) && digits(p + 14, 2, out.minute) &&
            digits(p + 17, 2, out.second))
            return true;
        out.hour = out.minute = out.second = 0;
        return true;
    }
    // Anything else the archive date reader understands.
    const QDateTime dt = ParseArchiveDate(QString::fromUtf8(p, n));
    if (!dt.isValid())
        return false;
    out = fromDateTime(dt);
    return true;
}

QString MonthNodeText(int month) {
    QString name = QLocale().standaloneMonthName(month, QLocale::LongFormat);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

PreparedTreeQuery::PreparedTreeQuery() = default;
PreparedTreeQuery::PreparedTreeQuery(PreparedTreeQuery&&) noexcept = default;
PreparedTreeQuery& PreparedTreeQuery::operator=(PreparedTreeQuery&&) noexcept = default;
PreparedTreeQuery::~PreparedTreeQuery() {
    // The feed reads the rows: it stops first.
    feed.reset();
}

PreparedTreeQuery TreeBuilder::NewQuery(const ViewSettings& settings) {
    PreparedTreeQuery q;
    q.days = settings.viewDays;
    q.withAuthor = settings.vwAuthor || settings.cAuthor();
    q.labelAuthor = settings.cAuthor();
    q.labelDate = settings.cData();
    q.highLight = settings.vwHighLight;
    const qint64 recentAfter =
        StoredDate::fromDateTime(Now().addDays(-settings.vwHighLight)).packed();
    q.feed = std::make_unique<TreeRowFeed>(
        ReadPlan{q.labelAuthor, q.labelDate, recentAfter, /*total=*/0});
    return q;
}

void TreeBuilder::PrepareQuery(PreparedTreeQuery& q, const Archive& archive) {
    q.archive = &archive;
    try {
        q.rows = std::make_unique<TreeRowReader>(archive.treeRows(q.days, q.withAuthor, &q.total));
    } catch (const ArchiveError& e) {
        q.error = e.message();
        q.feed.reset();
        return;
    }
    q.feed->start(*q.rows, q.total);
}

PreparedTreeQuery TreeBuilder::PrepareQuery(const Archive& archive, const ViewSettings& settings) {
    PreparedTreeQuery q = NewQuery(settings);
    PrepareQuery(q, archive);
    return q;
}

void TreeBuilder::UsePreparedQuery(PreparedTreeQuery query) {
    prepared_ = std::move(query);
}

TreeBuilder::TreeBuilder(const OpenArchive& archive, const ViewSettings& settings,
                         ArchiveTreeModel& model, TreeBuildView& view)
    : archive_(archive), settings_(settings), model_(model), view_(view) {}

void TreeBuilder::ClearTree() {
    model_.clear();
    view_.clearMessageView();
    nSearchRoot = nullptr;
    curNode = nullptr;
}

void TreeBuilder::AddSearchResults(const std::vector<SearchHit>& hits) {
    if (TreeNode* last = model_.addLastChildren(nSearchRoot, NodeKey::ResultPrefix, hits,
                                                TreeImage::SearchHit, TreeImage::SearchHit))
        curNode = last;
    model_.setText(nSearchRoot, QStringLiteral("Результаты поиска : ") +
                                    QString::number(hits.size()) + QStringLiteral(" записей"));
}

void TreeBuilder::ExpandNode(TreeNode* node) {
    if (node && !model_.isExpanded(node))
        model_.setExpanded(node, true);
}

void TreeBuilder::HighlightNode(TreeNode* threadTop) {
    model_.setForeground(curNode, RecentColour);
    model_.setImages(curNode, TreeImage::Recent, TreeImage::Recent);
    if (threadTop && settings_.exView == ThreadOpening::Recent)
        ExpandNode(threadTop);
}

void TreeBuilder::createCategories() {
    using namespace TreeImage;
    model_.addTopLevel(NodeKey::Thread, QStringLiteral("По цепочке"), ThreadCategory,
                       ThreadCategorySelected);
    model_.addTopLevel(NodeKey::Broken, QStringLiteral("Оборванные цепочки"), BrokenCategory,
                       BrokenCategory);
    model_.addTopLevel(NodeKey::Date, QStringLiteral("По дате"), DateCategory, DateCategory);
    TreeNode* author = model_.addTopLevel(NodeKey::Author, QStringLiteral("По автору"),
                                          AuthorCategory, AuthorCategory);
    model_.setSortedChildren(author, true);
    nSearchRoot = model_.addTopLevel(NodeKey::Results, QStringLiteral("Результаты поиска"), Results,
                                     ResultsSelected);
    anchor_ = model_.addLastChild(NodeKey::Thread, NodeKey::Anchor, QStringLiteral("Мазафака"),
                                  ThreadTop, ThreadTopSelected);
}

// The nodes of the rows, branch by branch, with what one build keeps for it:
// the day and author nodes made so far and the threads' references.
class TreeBuilder::Branches {
public:
    explicit Branches(TreeBuilder& b)
        : b_(b), model_(b.model_), settings_(b.settings_), store_(model_.messageStore()),
          noteSortHeads_(settings_.vwAuthor) {
        junk_ = model_.find(NodeKey::Broken);
        dateRoot_ = model_.find(NodeKey::Date);
        authorRoot_ = model_.find(NodeKey::Author);
        for (int m = 1; m <= 12; ++m)
            monthNames_[m] = MonthNodeText(m);
    }

    // Takes a chunk of rows into the store; returns the row of its first.
    quint32 take(std::unique_ptr<MessageStore::Chunk> chunk) {
        const int rows = chunk->size();
        // The author branch's children are sorted at the end, by label.
        const quint32 base = store_.append(std::move(chunk), noteSortHeads_);
        if (firstRow_ < 0)
            firstRow_ = base;
        if (threadRefs_)
            threadRef_.resize(size_t(base - firstRow_) + size_t(rows), nullptr);
        if (settings_.vwAuthor && authorNodeOfId_.size() < store_.authorCount())
            authorNodeOfId_.resize(store_.authorCount(), nullptr);
        return base;
    }

    // A thread top, a reply, or a broken-thread message.
    void thread(quint32 row, qint32 kod, qint32 parentKod, bool recent) {
        using namespace TreeImage;
        if (parentKod == 0) {
            b_.curNode = model_.addStoredFirstSibling(b_.anchor_, NodeKey::ThreadPrefix, kod, row,
                                                      ThreadTop, ThreadTopSelected);
            if (!b_.curNode)
                return;
            if (threadRefs_)
                threadRef_[row - firstRow_] = b_.curNode;
            if (recent)
                b_.HighlightNode(b_.curNode);
            if (settings_.exView == ThreadOpening::All)
                b_.ExpandNode(b_.curNode);
            return;
        }
        TreeNode* parent = model_.findMessage(NodeKey::ThreadPrefix, parentKod);
        TreeNode* node = parent ? model_.addStoredLastChild(parent, NodeKey::ThreadPrefix, kod, row,
                                                            Message, MessageSelected)
                                : nullptr;
        if (!node) {
            node = model_.addStoredLastChild(junk_, NodeKey::ThreadPrefix, kod, row, Broken,
                                             BrokenSelected);
            parent = nullptr;
            ++broken;
        }
        if (!node)
            return;
        b_.curNode = node;
        b_.ExpandNode(node);
        TreeNode* const ref = threadRefs_ && parent ? threadRefOf(parent) : nullptr;
        if (threadRefs_)
            threadRef_[row - firstRow_] = ref;
        if (recent)
            b_.HighlightNode(ref);
    }

    // The message under its day, with the year, month and day nodes made as
    // they are first needed.
    void date(quint32 row, qint32 kod, quint32 ymd) {
        using namespace TreeImage;
        TreeNode* day = ymd == lastDayKey_ ? lastDay_ : dayNodes_.value(ymd);
        if (!day) {
            const int year = int(ymd / 10000), month = int(ymd / 100 % 100),
                      dayOfMonth = int(ymd % 100);
            const QString y = QStringLiteral("Y") + QString::number(year);
            const QString ym = y + QStringLiteral("M") + QString::number(month);
            const QString ymdKey = ym + QStringLiteral("Z") + QString::number(dayOfMonth);
            TreeNode* yearNode = model_.find(y);
            if (!yearNode)
                yearNode = model_.addLastChild(dateRoot_, y,
                                               QString::number(year) + QStringLiteral(" год"),
                                               DateNode, DateNode);
            TreeNode* monthNode = model_.find(ym);
            if (!monthNode && yearNode)
                monthNode =
                    model_.addLastChild(yearNode, ym, monthNames_[month], DateNode, DateNode);
            day = model_.find(ymdKey);
            if (!day && monthNode)
                day = model_.addLastChild(monthNode, ymdKey, QString::number(dayOfMonth), DateNode,
                                          DateNode);
            if (!day)
                return;
            dayNodes_.insert(ymd, day);
        }
        lastDayKey_ = ymd;
        lastDay_ = day;
        model_.addStoredLastChild(day, NodeKey::DatePrefix, kod, row, Message, MessageSelected);
    }

    // The message under its author, the author node made when first needed.
    void author(quint32 row, qint32 kod, quint32 authorId, bool recent) {
        using namespace TreeImage;
        TreeNode* authorNode = authorNodeOfId_[authorId];
        if (!authorNode) {
            const QString& avtor = store_.author(authorId);
            const QString trimmed = TrimSpaces(avtor);
            const QString a = trimmed.isEmpty() ? EmptyText : trimmed;
            authorNode = authorNodes_.value(a);
            if (!authorNode) {
                authorNode = model_.addLastChild(authorRoot_, NodeKey::AuthorNodePrefix + a, avtor,
                                                 Author, Author);
                if (!authorNode)
                    return;
                model_.setSortedChildren(authorNode, true);
                authorNodes_.insert(a, authorNode);
            }
            authorNodeOfId_[authorId] = authorNode;
        }
        if (TreeNode* node = model_.addStoredLastChild(authorNode, NodeKey::AuthorPrefix, kod, row,
                                                       Message, MessageSelected)) {
            b_.curNode = node;
            if (recent)
                b_.HighlightNode(nullptr);
        }
    }

    qint64 broken = 0;

private:
    TreeNode* threadRefOf(TreeNode* node) const {
        const qint64 row = model_.storedRow(node) - firstRow_;
        return row >= 0 && row < qint64(threadRef_.size()) ? threadRef_[size_t(row)] : nullptr;
    }

    // The author branch's children are sorted by the first units of their
    // labels, noted as the rows come, while their bytes are at hand: the
    // build's thread mostly waits for the reader then, and the sort at the
    // end is on the way to the usable tree.

    TreeBuilder& b_;
    ArchiveTreeModel& model_;
    const ViewSettings& settings_;
    MessageStore& store_;
    const bool noteSortHeads_;
    TreeNode* junk_;
    TreeNode* dateRoot_;
    TreeNode* authorRoot_;
    std::array<QString, 13> monthNames_;
    QHash<quint32, TreeNode*> dayNodes_; // by yyyymmdd, so each row costs one look-up
    quint32 lastDayKey_ = 0;
    TreeNode* lastDay_ = nullptr;
    QHash<QString, TreeNode*> authorNodes_; // by the trimmed author
    std::vector<TreeNode*> authorNodeOfId_; // by the store's author id
    // The thread references (the top node of each message's thread), by store
    // row from the first of this build: only highlighting with exView 1 uses them.
    const bool threadRefs_ = settings_.vwThread && settings_.exView == ThreadOpening::Recent;
    std::vector<TreeNode*> threadRef_;
    qint64 firstRow_ = -1;
};

TreeBuilder::BuildOutcome TreeBuilder::BuildTree() {
    int step = 0;
    auto reportError = [&](const QString& description) {
        view_.showBuildError(description + QStringLiteral("\r\n") +
                             QStringLiteral("VTRExplorer.BuildTree") + QStringLiteral("\r\n") +
                             QString::number(step));
    };

    if (model_.nodeCount() >= 5)
        ClearTree();
    // The query starts before the window repaints: its reader finds the first
    // rows (for a few days, SQLite reads and sorts them all first) meanwhile.
    // A query prepared for this build (while the archive opened) is run as it
    // is, its rows read since.
    std::optional<PreparedTreeQuery> query = std::exchange(prepared_, std::nullopt);
    if (query &&
        (!archive_.dbVTR || query->archive != archive_.dbVTR.get() ||
         query->days != settings_.viewDays ||
         query->withAuthor != (settings_.vwAuthor || settings_.cAuthor()) ||
         query->labelAuthor != settings_.cAuthor() || query->labelDate != settings_.cData() ||
         query->highLight != settings_.vwHighLight))
        query.reset();
    if (!query && archive_.dbVTR)
        query = PrepareQuery(*archive_.dbVTR, settings_);
    TreeRowFeed* const reader = query ? query->feed.get() : nullptr;
    const qint64 total = query ? query->total : 0;
    const QString queryError = query ? query->error : QString();
    // Working from here to the end, whichever way the build ends: the window
    // shows the emptied tree while the query runs.
    view_.setBusy(true);
    struct NotBusy {
        TreeBuildView& view;
        ~NotBusy() { view.setBusy(false); }
    } notBusy{view_};
    // The tree emptied before is freed while the reader finds the first rows.
    model_.releaseCleared();
    // A failure that ends the build is shown once, not again at every activation.
    auto fail = [&](const QString& description) {
        reportError(description);
        return BuildOutcome::Failed;
    };
    if (!archive_.dbVTR)
        return fail(QStringLiteral("Архив не открыт"));
    // Without a record set every later step would fail the same way.
    if (!reader)
        return fail(queryError);
    std::unique_ptr<RowBatch> first = reader->take();
    if (first && first->chunk->size() == 0)
        return fail(first->error);
    if (!first) {
        view_.setStatusText(QStringLiteral(
            "В заданном промежутке дат не найдено ни одного сообщения. Пожалуйста, нажмите "
            "кнопку АРХИВ и выберите большее количество дней"));
        return BuildOutcome::NoMessages;
    }

    model_.beginBulk();
    createCategories();
    model_.reserveMessages(total);
    Branches branches(*this);

    redrawing_ = true;
    view_.showProgress(true);

    qint64 counter = 0;
    step = 2;
    {
        for (std::unique_ptr<RowBatch> batch = std::move(first); batch; batch = reader->take()) {
            const MessageStore::Chunk& chunk = *batch->chunk;
            const int rows = chunk.size();
            const quint32 base = branches.take(std::move(batch->chunk));
            for (int i = 0; i < rows; ++i) {
                const quint32 row = base + quint32(i);
                if (counter % 20 == 0)
                    view_.setProgress(total > 0 ? int(qMin<qint64>(100, counter * 100 / total))
                                                : 0);
                if (settings_.vwThread)
                    branches.thread(row, batch->number[i], batch->parent[i], batch->recent[i]);
                if (settings_.vwDate && chunk.ymd(i) != 0)
                    branches.date(row, batch->number[i], chunk.ymd(i));
                if (settings_.vwAuthor)
                    branches.author(row, batch->number[i], chunk.author(i), batch->recent[i]);
                ++counter;
            }
            if (batch->failed)
                reportError(batch->error);
        }
    }
    const qint64 broken = branches.broken;

    view_.showProgress(false);
    view_.setProgress(0);
    view_.setStatusText(QStringLiteral("Загрузил ") + QString::number(counter) +
                        QStringLiteral(" сообщений, из них несогласованных -") +
                        QString::number(broken));
    model_.remove(anchor_);
    anchor_ = nullptr;
    model_.endBulk();
    // The reader has ended its statement meanwhile.
    query.reset();
    redrawing_ = false;
    return BuildOutcome::Built;
}

} // namespace quellary
