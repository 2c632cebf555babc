#pragma once
// The texts behind the tree's message nodes: for every message a build reads,
// its subject (the stored UTF-8 bytes), its author (one copy per distinct
// author) and its date, held once for all the branches that show the message.
// A node's label is made from them when the node is shown or compared, so a
// million labels are never held as strings.

#include "text/casefold.h"

#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quellary {

// Whether `bytes` decode, unit by unit, to what QString::fromUtf8 gives them as:
// well-formed UTF-8 that does not begin with a byte order mark (which fromUtf8
// drops).
bool IsPlainUtf8(std::string_view bytes);

// Memory taken straight from the system and given back to it when released:
// for data a build needs only while it runs, which memory from the heap would
// leave with the process afterwards.
class SystemPages {
public:
    SystemPages() = default;
    // Empty when the system refuses.
    explicit SystemPages(size_t bytes);
    ~SystemPages();
    SystemPages(SystemPages&& other) noexcept;
    SystemPages& operator=(SystemPages&& other) noexcept;
    void* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

class MessageStore {
public:
    static constexpr int ChunkShift = 12;
    static constexpr int ChunkRows = 1 << ChunkShift;
    // Sorting compares labels first by their first SortHeadUnits units folded
    // as SortOrder's first level folds them, packed four to a number.
    static constexpr int SortHeadUnits = 16;
    static constexpr int SortHeadWords = SortHeadUnits / 4;

    // Up to ChunkRows messages of one build, filled with the stored bytes where
    // they are read (any thread) and then handed to the store whole. Their
    // labels show the author (`withAuthor`) and the date (`withDate`) after
    // the subject.
    class Chunk {
    public:
        Chunk(bool withAuthor, bool withDate);
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;

        bool isFull() const { return count_ == ChunkRows; }
        int size() const { return count_; }
        void reserveBytes(size_t bytes) { filling_.reserve(bytes); }
        // The subject and the author as stored; `ymd` the date as yyyymmdd
        // (0: none).
        void add(std::string_view subject, std::string_view author, quint32 ymd);
        // After append(): the author's id in the store.
        quint32 author(int i) const { return author_[i]; }
        quint32 ymd(int i) const { return ymd_[i]; }

    private:
        friend class MessageStore;
        std::string_view subject(int i) const {
            return {bytes_.get() + start_[i], size_t(start_[i + 1] - start_[i])};
        }
        bool withAuthor_;
        bool withDate_;
        int count_ = 0;
        std::vector<char> filling_;     // the subjects while rows are added
        std::vector<char> authorBytes_; // the authors while rows are added
        std::unique_ptr<char[]> bytes_; // the subjects once appended
        SystemPages sortHeads_;
        quint32 start_[ChunkRows + 1];
        quint32 author_[ChunkRows]; // while rows are added: the end of the author's bytes
        quint32 ymd_[ChunkRows];
    };

    MessageStore();
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // Authors by id, as stored (untrimmed); id 0 is the empty author.
    quint32 authorCount() const { return quint32(authors_.size()); }
    const QString& author(quint32 id) const { return authors_[id]; }

    // Takes a chunk: gives its authors their ids, keeps each subject as the
    // text its stored bytes read as, and with `sortHeads` notes the start of
    // every label for sorting (until dropSortHeads()). Returns the row of its
    // first message; rows stay valid until clear().
    quint32 append(std::unique_ptr<Chunk> chunk, bool sortHeads);

    // The label of a row: the subject, then " - " and the author
    // ("(...пусто...)" for none) and " - " and the date as dd.mm.yy, as its
    // chunk shows them.
    QString label(quint32 row) const;

    // The first SortHeadUnits units of a row's label folded for sorting
    // (detail::bmpSortFold; zeros after its end), packed into SortHeadWords
    // numbers that compare as the units do; nullptr when they were not noted.
    const quint64* sortHead(quint32 row) const {
        const Chunk& c = chunkOf(row);
        return c.sortHeads_ ? static_cast<const quint64*>(c.sortHeads_.data()) +
                                  size_t(row & (ChunkRows - 1)) * SortHeadWords
                            : nullptr;
    }
    void dropSortHeads();

    // The UTF-16 units of a row's label one by one, without forming it.
    class LabelUnits {
    public:
        LabelUnits(const MessageStore& store, quint32 row);
        LabelUnits(const LabelUnits&) = delete;
        LabelUnits& operator=(const LabelUnits&) = delete;
        // The next unit; false after the last.
        bool next(char16_t& unit) {
            if (low_) {
                unit = low_;
                low_ = 0;
                return true;
            }
            if (p_ != end_) {
                unit = decode();
                return true;
            }
            return nextInTail(unit);
        }

    private:
        // One character of plain UTF-8; a character beyond the Basic
        // Multilingual Plane gives its high surrogate now and its low one next.
        char16_t decode() {
            const unsigned char c = *p_;
            if (c < 0x80) {
                p_ += 1;
                return c;
            }
            if (c < 0xE0) {
                const auto u = char16_t(((c & 0x1F) << 6) | (p_[1] & 0x3F));
                p_ += 2;
                return u;
            }
            if (c < 0xF0) {
                const auto u =
                    char16_t(((c & 0x0F) << 12) | ((p_[1] & 0x3F) << 6) | (p_[2] & 0x3F));
                p_ += 3;
                return u;
            }
            const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(p_[1] & 0x3F) << 12) |
                                (char32_t(p_[2] & 0x3F) << 6) | char32_t(p_[3] & 0x3F);
            p_ += 4;
            low_ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            return char16_t(0xD800 + ((cp - 0x10000) >> 10));
        }
        bool nextInTail(char16_t& unit);
        void findTail();
        struct Piece {
            const char16_t* units;
            qsizetype size;
        };
        const MessageStore& store_;
        const Chunk& chunk_;
        int index_;
        const unsigned char* p_;
        const unsigned char* end_;
        char16_t low_ = 0;    // the second half of a surrogate pair, still to come
        int pieceCount_ = -1; // the pieces after the subject, found when they are reached
        int piece_ = 0;
        qsizetype at_ = 0;
        Piece pieces_[4];
        char16_t date_[8];
    };

    // Packs the first SortHeadUnits units of `units` as sortHead() gives them.
    template <typename Units> static void packSortHead(Units& units, quint64* head);

    void clear();

private:
    const Chunk& chunkOf(quint32 row) const { return *chunks_[row >> ChunkShift]; }
    quint32 authorId(std::string_view bytes);

    struct BytesHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<QString> authors_;
    std::unordered_map<std::string, quint32, BytesHash, std::equal_to<>> authorIds_;
};

template <typename Units> void MessageStore::packSortHead(Units& units, quint64* head) {
    for (int w = 0; w < SortHeadWords; ++w)
        head[w] = 0;
    char16_t u;
    for (int i = 0; i < SortHeadUnits && units.next(u); ++i)
        head[i / 4] |= quint64(detail::bmpSortFold[u]) << (48 - 16 * (i % 4));
}

} // namespace quellary
