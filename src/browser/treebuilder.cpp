#include "browser/treebuilder.h"

#include "browser/nodekeys.h"
#include "browser/treeimages.h"
#include "browser/treemodel.h"
#include "config/clock.h"
#include "text/textutil.h"

#include <QHash>
#include <QLocale>
#include <array>
#include <optional>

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

inline void appendTwoDigits(QString& s, int v) {
    s += QChar(u'0' + (v / 10) % 10);
    s += QChar(u'0' + v % 10);
}

const QColor RecentColour(0, 0, 255);

} // namespace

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

QString MessageLabel(const QString& tema, const QString& avtor, const StoredDate* date,
                     bool withAuthor, bool withDate) {
    if (!withAuthor && !withDate)
        return tema;
    // Sized exactly: a million labels stay in memory as long as the tree.
    const QString& author = avtor.isEmpty() ? EmptyText : avtor;
    QString label;
    label.reserve(tema.size() + (withAuthor ? 3 + author.size() : 0) +
                  (withDate ? 3 + (date ? 8 : 0) : 0));
    label += tema;
    if (withAuthor) {
        label += QStringLiteral(" - ");
        label += author;
    }
    if (withDate) {
        label += QStringLiteral(" - ");
        if (date) {
            appendTwoDigits(label, date->day);
            label += QLatin1Char('.');
            appendTwoDigits(label, date->month);
            label += QLatin1Char('.');
            appendTwoDigits(label, date->year % 100);
        }
    }
    return label;
}

QString MonthNodeText(int month) {
    QString name = QLocale().standaloneMonthName(month, QLocale::LongFormat);
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

TreeBuilder::TreeBuilder(ExplorerState& state, ArchiveTreeModel& model, TreeBuildView& view)
    : state_(state), model_(model), view_(view) {}

void TreeBuilder::ClearTree() {
    model_.clear();
    view_.clearMessageView();
    nSearchRoot = nullptr;
    curNode = nullptr;
}

void TreeBuilder::AddSearchResults(const std::vector<SearchHit>& hits) {
    for (const SearchHit& hit : hits) {
        if (TreeNode* node =
                model_.addLastChild(nSearchRoot, NodeKey::ResultPrefix, hit.kod, hit.tema,
                                    TreeImage::SearchHit, TreeImage::SearchHit))
            curNode = node;
    }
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
    if (threadTop && state_.exView == 1)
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

void TreeBuilder::BuildTree() {
    using namespace TreeImage;
    int step = 0;
    auto reportError = [&](const QString& description) {
        view_.showBuildError(description + QStringLiteral("\r\n") +
                             QStringLiteral("VTRExplorer.BuildTree") + QStringLiteral("\r\n") +
                             QString::number(step));
    };

    const QDateTime now = Now();
    if (model_.nodeCount() >= 5)
        ClearTree();
    // Working from here to the end, whichever way the build ends: the window
    // shows the emptied tree before the query runs.
    view_.setBusy(true);
    struct NotBusy {
        TreeBuildView& view;
        ~NotBusy() { view.setBusy(false); }
    } notBusy{view_};
    // A failure that ends the build is shown once, not again at every activation.
    auto fail = [&](const QString& description) {
        reportError(description);
        state_.NeedToRedraw = false;
    };
    if (!state_.dbVTR) {
        fail(QStringLiteral("Архив не открыт"));
        return;
    }

    const bool withAuthor = state_.vwAuthor || state_.cAuthor;
    std::optional<TreeCursor> rsTree;
    qint64 total = 0;
    bool hasRow = false;
    try {
        rsTree.emplace(state_.dbVTR->treeQuery(state_.viewDays, withAuthor));
        hasRow = rsTree->next();
        if (hasRow)
            total = state_.dbVTR->treeQueryCount(state_.viewDays);
    } catch (const ArchiveError& e) {
        // Without a record set every later step would fail the same way.
        fail(e.message());
        return;
    }
    if (!hasRow) {
        view_.setStatusText(QStringLiteral(
            "В заданном промежутке дат не найдено ни одного сообщения. Пожалуйста, нажмите "
            "кнопку АРХИВ и выберите большее количество дней"));
        return;
    }

    model_.beginBulk();
    createCategories();
    TreeNode* const junk = model_.find(NodeKey::Broken);
    TreeNode* const dateRoot = model_.find(NodeKey::Date);
    TreeNode* const authorRoot = model_.find(NodeKey::Author);

    state_.RedrawingTree = true;
    view_.showProgress(true);

    const qint64 recentAfter = StoredDate::fromDateTime(now.addDays(-state_.vwHighLight)).packed();
    std::array<QString, 13> monthNames;
    for (int m = 1; m <= 12; ++m)
        monthNames[m] = MonthNodeText(m);
    QHash<qint64, TreeNode*> dayNodes; // yyyymmdd -> day node, so each row costs one look-up
    QHash<QString, TreeNode*> authorNodes;

    qint64 counter = 0;
    qint64 broken = 0;
    step = 2;
    do {
        const qint32 kod = rsTree->kod();
        const qint32 parentKod = rsTree->vOtvet();
        if (counter % 20 == 0)
            view_.setProgress(total > 0 ? int(qMin<qint64>(100, counter * 100 / total)) : 0);

        StoredDate date;
        const auto [dateText, dateSize] = rsTree->dataUtf8();
        const bool hasDate = StoredDate::parse(dateText, dateSize, date);
        const bool recent = hasDate && date.packed() > recentAfter;
        const QString avtor = withAuthor ? rsTree->avtor() : QString();
        const QString label = MessageLabel(rsTree->tema(), avtor, hasDate ? &date : nullptr,
                                           state_.cAuthor, state_.cData);

        if (state_.vwThread) {
            if (parentKod == 0) {
                curNode = model_.addFirstSibling(anchor_, NodeKey::ThreadPrefix, kod, label,
                                                 ThreadTop, ThreadTopSelected);
                if (curNode) {
                    model_.setTag(curNode, curNode);
                    if (recent)
                        HighlightNode(curNode);
                    if (state_.exView == 2)
                        ExpandNode(curNode);
                }
            } else {
                TreeNode* parent = model_.findMessage(NodeKey::ThreadPrefix, parentKod);
                TreeNode* node = parent ? model_.addLastChild(parent, NodeKey::ThreadPrefix, kod,
                                                              label, Message, MessageSelected)
                                        : nullptr;
                if (!node) {
                    node = model_.addLastChild(junk, NodeKey::ThreadPrefix, kod, label, Broken,
                                               BrokenSelected);
                    parent = nullptr;
                    ++broken;
                }
                if (node) {
                    curNode = node;
                    ExpandNode(curNode);
                    model_.setTag(curNode, parent ? model_.tag(parent) : nullptr);
                    if (recent)
                        HighlightNode(model_.tag(curNode));
                }
            }
        }

        if (state_.vwDate && hasDate) {
            const qint64 dayKey = (qint64(date.year) * 100 + date.month) * 100 + date.day;
            TreeNode* day = dayNodes.value(dayKey);
            if (!day) {
                const QString y = QStringLiteral("Y") + QString::number(date.year);
                const QString ym = y + QStringLiteral("M") + QString::number(date.month);
                const QString ymd = ym + QStringLiteral("Z") + QString::number(date.day);
                TreeNode* yearNode = model_.find(y);
                if (!yearNode)
                    yearNode = model_.addLastChild(
                        dateRoot, y, QString::number(date.year) + QStringLiteral(" год"), DateNode,
                        DateNode);
                TreeNode* monthNode = model_.find(ym);
                if (!monthNode && yearNode)
                    monthNode = model_.addLastChild(yearNode, ym, monthNames[date.month], DateNode,
                                                    DateNode);
                day = model_.find(ymd);
                if (!day && monthNode)
                    day = model_.addLastChild(monthNode, ymd, QString::number(date.day), DateNode,
                                              DateNode);
                if (day)
                    dayNodes.insert(dayKey, day);
            }
            if (day)
                model_.addLastChild(day, NodeKey::DatePrefix, kod, label, Message, MessageSelected);
        }

        if (state_.vwAuthor) {
            const QString trimmed = TrimSpaces(avtor);
            const QString a = trimmed.isEmpty() ? EmptyText : trimmed;
            TreeNode* authorNode = authorNodes.value(a);
            if (!authorNode) {
                authorNode = model_.addLastChild(authorRoot, NodeKey::AuthorNodePrefix + a,
                                                 avtor.isNull() ? QStringLiteral("") : avtor,
                                                 TreeImage::Author, TreeImage::Author);
                if (authorNode) {
                    model_.setSortedChildren(authorNode, true);
                    authorNodes.insert(a, authorNode);
                }
            }
            if (authorNode) {
                if (TreeNode* node = model_.addLastChild(authorNode, NodeKey::AuthorPrefix, kod,
                                                         label, Message, MessageSelected)) {
                    curNode = node;
                    if (recent)
                        HighlightNode(nullptr);
                }
            }
        }
        ++counter;

        try {
            hasRow = rsTree->next();
        } catch (const ArchiveError& e) {
            reportError(e.message());
            hasRow = false;
        }
    } while (hasRow);

    view_.setProgress(0);
    view_.showProgress(false);
    view_.setStatusText(QStringLiteral("Загрузил ") + QString::number(counter) +
                        QStringLiteral(" сообщений, из них несогласованных -") +
                        QString::number(broken));
    model_.remove(anchor_);
    anchor_ = nullptr;
    rsTree.reset();
    model_.endBulk();
    state_.RedrawingTree = false;
    state_.NeedToRedraw = false;
}

} // namespace quellary
