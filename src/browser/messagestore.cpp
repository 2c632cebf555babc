/*
 * Stores message subjects, authors and dates in chunks of rows and builds each row's label
 * "subject - author - dd.mm.yy" from them on demand. A chunk is filled row by row through add()
 * and then handed to append(), which normalises its subjects, turns its author names into ids
 * shared by the whole store and gives it a range of row numbers. LabelUnits walks a label one
 * UTF-16 unit at a time; both label() and the packing of sort heads read through it, so they see
 * the same text. Sort heads are optional and live in pages mapped straight from the system.
 */
#include "browser/messagestore.h"

#include "browser/nodekeys.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <utility>

namespace quellary {

namespace {

// The length 3 is written out wherever this is used, in label() and findTail(); change them
// together.
constexpr char16_t Separator[] = u" - ";

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The eight characters dd.mm.yy of a yyyymmdd date.
void formatDate(quint32 ymd, char16_t* out) {
    // For 20240307 this gives day 7, month 3 and year 24, written as "07.03.24"; the century is
    // dropped.
    const quint32 day = ymd % 100, month = ymd / 100 % 100, year = ymd / 10000 % 100;
    const quint32 parts[3] = {day, month, year};
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = char16_t(u'0' + parts[i] / 10 % 10);
        out[3 * i + 1] = char16_t(u'0' + parts[i] % 10);
        if (i < 2)
            out[3 * i + 2] = u'.';
    }
}

} // namespace

// True when decoding the bytes with QString::fromUtf8 and encoding them again gives the same
// bytes, so they can be kept as they are. A leading byte order mark fails the test because
// fromUtf8 drops it.
bool IsPlainUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false;
    while (p != end) {
        if (end - p >= 8) {
            // Plain ASCII eight bytes at a time.
            quint64 word;
            std::memcpy(&word, p, 8);
            // No byte of the word has its high bit set. Otherwise the code below takes one
            // character and the loop tries a whole word again from there.
            if (!(word & 0x8080808080808080ull)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xDF) { // two bytes: Cyrillic among others
            if (end - p < 2 || !continuation(p[1]))
                return false;
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // Three bytes, neither overlong nor a surrogate.
            if (end - p < 3 || !continuation(p[1]) || !continuation(p[2]) ||
                (c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F))
                return false;
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // Four bytes, neither overlong nor beyond U+10FFFF.
            if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]) ||
                (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F))
                return false;
            p += 4;
        } else {
            // A stray continuation byte, 0xC0 or 0xC1 (always overlong), or a lead byte above
            // 0xF4.
            return false;
        }
    }
    return true;
}

// --- SystemPages -----------------------------------------------------------

SystemPages::SystemPages(size_t bytes) {
    if (bytes == 0)
        return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure the object stays empty instead of throwing; append() then goes without sort
    // heads.
    if (p != MAP_FAILED) {
        data_ = p;
        size_ = bytes;
    }
}

SystemPages::~SystemPages() {
    if (data_)
        munmap(data_, size_);
}

SystemPages::SystemPages(SystemPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SystemPages& SystemPages::operator=(SystemPages&& other) noexcept {
    if (this != &other) {
        if (data_)
            munmap(data_, size_);
        // Emptying the source leaves the pages with one owner, so they are unmapped once.
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// --- Chunk -----------------------------------------------------------------

MessageStore::Chunk::Chunk(bool withAuthor, bool withDate)
    : withAuthor_(withAuthor), withDate_(withDate) {
    // Subject i spans start_[i] to start_[i + 1], so there is one offset more than there are rows
    // and the first must be 0.
    start_[0] = 0;
}

void MessageStore::Chunk::add(std::string_view subject, std::string_view author, quint32 ymd) {
    filling_.insert(filling_.end(), subject.begin(), subject.end());
    authorBytes_.insert(authorBytes_.end(), author.begin(), author.end());
    // Until append() runs, author_ holds the end of the name within authorBytes_, not an id.
    // Adding authors "X" and then "" gives 1 and 1, the second name being empty.
    author_[count_] = quint32(authorBytes_.size());
    ymd_[count_] = ymd;
    start_[++count_] = quint32(filling_.size());
}

// --- The store -------------------------------------------------------------

MessageStore::MessageStore() {
    // Id 0 is the empty author, which authorId() returns without a look-up and label() uses for
    // chunks without authors.
    authors_.push_back(QStringLiteral(""));
}

MessageStore::~MessageStore() = default;

quint32 MessageStore::authorId(std::string_view bytes) {
    if (bytes.empty())
        return 0;
    auto it = authorIds_.find(bytes);
    if (it == authorIds_.end()) {
        // The id is the index the name is about to get in authors_, so the size must be read
        // before the push_back below. Names are told apart by their raw bytes, not by their
        // decoded text.
        it = authorIds_.emplace(std::string(bytes), quint32(authors_.size())).first;
        authors_.push_back(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    }
    return it->second;
}

quint32 MessageStore::append(std::unique_ptr<Chunk> chunk, bool sortHeads) {
    Chunk& c = *chunk;
    const auto raw = [&c](int i) {
        return std::string_view(c.filling_.data() + c.start_[i], c.start_[i + 1] - c.start_[i]);
    };
    // The first subject that does not read as its bytes decode.
    int first = 0;
    while (first < c.count_ && IsPlainUtf8(raw(first)))
        ++first;
    if (first < c.count_) {
        // Such subjects are kept as the text QString::fromUtf8 makes of them.
        std::vector<char> kept(c.filling_.begin(), c.filling_.begin() + c.start_[first]);
        // The old start is carried along in `begin`, because start_[i] is overwritten with the new
        // offset before the next subject is read.
        quint32 begin = c.start_[first];
        for (int i = first; i < c.count_; ++i) {
            const quint32 end = c.start_[i + 1];
            const std::string_view s(c.filling_.data() + begin, end - begin);
            c.start_[i] = quint32(kept.size());
            if (IsPlainUtf8(s)) {
                kept.insert(kept.end(), s.begin(), s.end());
            } else {
                const QByteArray plain = QString::fromUtf8(s.data(), qsizetype(s.size())).toUtf8();
                kept.insert(kept.end(), plain.begin(), plain.end());
            }
            begin = end;
        }
        c.start_[c.count_] = quint32(kept.size());
        c.filling_.swap(kept);
    }
    c.bytes_ = std::make_unique_for_overwrite<char[]>(c.filling_.size());
    if (!c.filling_.empty())
        std::memcpy(c.bytes_.get(), c.filling_.data(), c.filling_.size());
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<char>().swap(c.filling_);

    quint32 from = 0;
    for (int i = 0; i < c.count_; ++i) {
        const quint32 end = c.author_[i];
        // Replaces the end offset by the author's id; `end` was read first, as the next name
        // begins there.
        c.author_[i] = authorId(std::string_view(c.authorBytes_.data() + from, end - from));
        from = end;
    }
    std::vector<char>().swap(c.authorBytes_);

    // A chunk takes a full range of 1 << ChunkShift row numbers however few rows it holds, so row
    // numbers may have gaps between chunks.
    const auto firstRow = quint32(chunks_.size()) << ChunkShift;
    // The chunk must be in the store before the heads are packed, since LabelUnits finds it by row
    // number. `c` stays valid, as only the pointer moves.
    chunks_.push_back(std::move(chunk));
    if (sortHeads) {
        c.sortHeads_ = SystemPages(size_t(c.count_) * SortHeadWords * sizeof(quint64));
        if (auto* heads = static_cast<quint64*>(c.sortHeads_.data())) {
            for (int i = 0; i < c.count_; ++i) {
                LabelUnits units(*this, firstRow + quint32(i));
                packSortHead(units, heads + size_t(i) * SortHeadWords);
            }
        }
    }
    return firstRow;
}

void MessageStore::dropSortHeads() {
    for (const std::unique_ptr<Chunk>& c : chunks_)
        c->sortHeads_ = SystemPages();
}

void MessageStore::clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    // Keeps the empty author at id 0; the next new name gets id 1 again.
    authors_.resize(1);
    authors_.shrink_to_fit();
    authorIds_.clear();
}

QString MessageStore::label(quint32 row) const {
    const Chunk& c = chunkOf(row);
    const int i = int(row & (ChunkRows - 1));
    const std::string_view subject = c.subject(i);
    const QString& author = c.withAuthor_ ? authors_[c.author_[i]] : authors_[0];
    const QString& shownAuthor = author.isEmpty() ? EmptyText : author;
    // A UTF-8 subject has no more UTF-16 units than bytes.
    qsizetype size = qsizetype(subject.size());
    if (c.withAuthor_)
        size += 3 + shownAuthor.size();
    if (c.withDate_)
        size += 3 + 8;
    QString label(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(label.data());
    char16_t* const begin = out;
    LabelUnits units(*this, row);
    char16_t u;
    while (units.next(u))
        *out++ = u;
    // The size was an upper bound: a Cyrillic letter takes two bytes but one unit, and a zero date
    // writes no digits.
    label.truncate(out - begin);
    return label;
}

// --- LabelUnits ------------------------------------------------------------

MessageStore::LabelUnits::LabelUnits(const MessageStore& store, quint32 row)
    : store_(store), chunk_(store.chunkOf(row)), index_(int(row & (ChunkRows - 1))) {
    const std::string_view subject = chunk_.subject(index_);
    p_ = reinterpret_cast<const unsigned char*>(subject.data());
    end_ = p_ + subject.size();
}

// Lists the parts after the subject as pointers, not copies: the author piece points into the
// store's authors_ and the date piece into this object's own buffer.
void MessageStore::LabelUnits::findTail() {
    pieceCount_ = 0;
    if (chunk_.withAuthor_) {
        const QString& author = store_.authors_[chunk_.author_[index_]];
        const QString& shown = author.isEmpty() ? EmptyText : author;
        pieces_[pieceCount_++] = {Separator, 3};
        pieces_[pieceCount_++] = {reinterpret_cast<const char16_t*>(shown.constData()),
                                  shown.size()};
    }
    if (chunk_.withDate_) {
        pieces_[pieceCount_++] = {Separator, 3};
        // A zero date leaves the separator with nothing after it.
        if (const quint32 ymd = chunk_.ymd_[index_]) {
            formatDate(ymd, date_);
            pieces_[pieceCount_++] = {date_, 8};
        }
    }
}

bool MessageStore::LabelUnits::nextInTail(char16_t& unit) {
    // A negative count means the tail is not worked out yet; findTail() sets it to zero or more,
    // so it runs once, and only for a reader that gets past the subject.
    if (pieceCount_ < 0)
        findTail();
    while (piece_ < pieceCount_) {
        const Piece& p = pieces_[piece_];
        if (at_ < p.size) {
            unit = p.units[at_++];
            return true;
        }
        ++piece_;
        at_ = 0;
    }
    return false;
}

} // namespace quellary
