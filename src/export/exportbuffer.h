#pragma once
// The bytes an archive export writes, and the numbers appended to them.

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace quellary::exporting {

// The bytes being written: grows without filling, so a writer can ask for
// room, write through a pointer and say where it stopped. Kept between
// messages, so after the first few it allocates nothing.
class OutBuffer {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    void truncate(size_t size) { size_ = size; }

    // Where `n` more bytes go; end() then says how many were written.
    char* room(size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void end(const char* at) { size_ = size_t(at - data_.get()); }
    // For a writer holding a pointer `at` into the room: how much is left
    // after it, and room for `n` more bytes there (the buffer may move).
    size_t capacityLeft(const char* at) const { return capacity_ - size_t(at - data_.get()); }
    char* room(char* at, size_t n) {
        end(at);
        return room(n);
    }

    void append(const char* p, size_t n) {
        std::memcpy(room(n), p, n);
        size_ += n;
    }
    OutBuffer& operator+=(char c) {
        *room(1) = c;
        ++size_;
        return *this;
    }
    OutBuffer& operator+=(std::string_view s) {
        append(s.data(), s.size());
        return *this;
    }
    OutBuffer& operator+=(const char* s) { return *this += std::string_view(s); }

private:
    [[gnu::noinline]] void grow(size_t n) {
        const size_t capacity = std::max({size_ + n, capacity_ * 2, size_t(4096)});
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0)
            std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

inline void appendNumber(OutBuffer& out, qint64 n) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const bool negative = n < 0;
    quint64 u = negative ? quint64(0) - quint64(n) : quint64(n);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        *--p = '-';
    out.append(p, size_t(end - p));
}

inline void appendTwo(OutBuffer& out, int n) {
    char* p = out.room(2);
    p[0] = char('0' + n / 10 % 10);
    p[1] = char('0' + n % 10);
    out.end(p + 2);
}

} // namespace quellary::exporting
