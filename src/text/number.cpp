#include "text/number.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace quellary {

namespace {

bool IsIgnored(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The leading number of a text, as read by the common rule.
struct ScannedNumber {
    bool negative = false;
    std::string intDigits;
    std::string fracDigits;
    bool hasExponent = false;
    bool exponentNegative = false;
    std::string exponentDigits;
    qsizetype end = 0; // first position after the number and any ignored white space
    bool HasDigits() const { return !intDigits.empty() || !fracDigits.empty(); }
};

// Except before the first skip, `pos_` rests on a character that is not ignored or at the end of
// the text. That is why "1 000" reads as 1000 and "- 5" as -5.
class Scanner {
public:
    explicit Scanner(QStringView text) : text_(text) {}

    ScannedNumber Scan() {
        ScannedNumber n;
        SkipIgnored();
        if (Peek() == u'+' || Peek() == u'-') {
            n.negative = Peek() == u'-';
            Advance();
        }
        bool seenPoint = false;
        for (;;) {
            const char16_t c = Peek();
            if (IsDigit(c)) {
                (seenPoint ? n.fracDigits : n.intDigits).push_back(static_cast<char>(c));
            } else if (c == u'.' && !seenPoint) {
                seenPoint = true;
            } else {
                break;
            }
            Advance();
        }
        if (!n.HasDigits())
            return n; // a lone sign or point is no number; `end` stays meaningless
        // Recorded before the marker is tried, so a failed exponent leaves it alone. In "5 days"
        // the "d" is taken for a marker, no digits follow, and `end` stays at 2, behind the space.
        n.end = pos_;

        const char16_t marker = Peek();
        if (marker == u'E' || marker == u'e' || marker == u'D' || marker == u'd') {
            Advance();
            bool negative = false;
            if (Peek() == u'+' || Peek() == u'-') {
                negative = Peek() == u'-';
                Advance();
            }
            std::string digits;
            while (IsDigit(Peek())) {
                digits.push_back(static_cast<char>(Peek()));
                Advance();
            }
            // A marker without digits is not part of the number.
            if (!digits.empty()) {
                n.hasExponent = true;
                n.exponentNegative = negative;
                n.exponentDigits = std::move(digits);
                n.end = pos_;
            }
        }
        return n;
    }

private:
    // The end reads as U+0000, which is no sign, digit, point or marker, so the scanning loops
    // stop there without bounds tests of their own.
    char16_t Peek() const { return pos_ < text_.size() ? text_[pos_].unicode() : u'\0'; }

    void Advance() {
        ++pos_;
        SkipIgnored();
    }

    void SkipIgnored() {
        while (pos_ < text_.size() && IsIgnored(text_[pos_].unicode()))
            ++pos_;
    }

    QStringView text_;
    qsizetype pos_ = 0;
};

// The exponent's value, saturated far beyond any double's range.
std::int64_t ExponentValue(const ScannedNumber& n) {
    constexpr std::int64_t kCap = 1'000'000'000;
    std::int64_t e = 0;
    for (const char d : n.exponentDigits) {
        e = e * 10 + (d - '0');
        // Checked after every digit, so `e` stays below about ten times the cap and cannot
        // overflow, however many digits are typed.
        if (e > kCap) {
            e = kCap;
            break;
        }
    }
    return n.exponentNegative ? -e : e;
}

double ToDouble(const ScannedNumber& n) {
    if (!n.HasDigits())
        return 0.0;

    std::string clean;
    clean.reserve(n.intDigits.size() + n.fracDigits.size() + 16);
    if (n.negative)
        clean.push_back('-');
    // from_chars takes no leading plus, so only a minus is written. A missing integer part becomes
    // "0": ".5" is passed on as "0.5".
    clean += n.intDigits.empty() ? std::string("0") : n.intDigits;
    if (!n.fracDigits.empty()) {
        clean.push_back('.');
        clean += n.fracDigits;
    }
    const std::int64_t exponent = n.hasExponent ? ExponentValue(n) : 0;
    if (exponent != 0) {
        clean.push_back('e');
        clean += std::to_string(exponent);
    }

    // from_chars is exact and ignores the process locale.
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    (void)ptr;
    // from_chars leaves `value` untouched when the result is out of range and does not tell which
    // way, so the code below works that out.
    if (ec != std::errc::result_out_of_range)
        return value;

    // Out of range: decide between overflow and underflow by the decimal position
    // of the first significant digit.
    const auto firstNonZero = [](const std::string& s) { return s.find_first_not_of('0'); };
    // "1e400" gives 1 + 400, above zero, hence the largest double; "0.001e-400" gives -2 - 400,
    // hence zero.
    std::int64_t magnitude = 0;
    if (const auto i = firstNonZero(n.intDigits); i != std::string::npos) {
        magnitude = static_cast<std::int64_t>(n.intDigits.size() - i);
    } else if (const auto f = firstNonZero(n.fracDigits); f != std::string::npos) {
        magnitude = -static_cast<std::int64_t>(f);
    }
    const double saturated = magnitude + exponent > 0 ? std::numeric_limits<double>::max() : 0.0;
    return n.negative ? -saturated : saturated;
}

} // namespace

double ReadNumber(const QString& text) {
    return ToDouble(Scanner(text).Scan());
}

double RoundHalfEven(double value) {
    if (!std::isfinite(value))
        return value;
    const double below = std::floor(value);
    const double fraction = value - below; // exact for every double
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1.0;
    return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

std::int64_t ReadWholeNumber(const QString& text) {
    const double r = RoundHalfEven(ReadNumber(text));
    // 2^63 is exactly representable; everything from it on does not fit.
    constexpr double kTwo63 = 9223372036854775808.0;
    // The limits are tested before the cast because converting a double outside the integer's
    // range is undefined behaviour. -2^63 itself fits, so the lower test is strict.
    if (r >= kTwo63)
        return std::numeric_limits<std::int64_t>::max();
    if (r < -kTwo63)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::optional<std::int16_t> ReadInt16(const QString& text) {
    // Rounding precedes the range test: "32767.4" is accepted as 32767, while "32767.5" rounds to
    // 32768 and gives nothing.
    const std::int64_t v = ReadWholeNumber(text);
    if (v < std::numeric_limits<std::int16_t>::min() ||
        v > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(v);
}

bool IsWholeNumberText(const QString& text) {
    const ScannedNumber n = Scanner(text).Scan();
    // `end` already lies behind trailing ignored characters, so "5 " passes, while "5e" stops at 1
    // of 2 and fails.
    return n.HasDigits() && n.end == text.size();
}

QString NumberText(const QString& text) {
    const double value = ReadNumber(text);
    if (value == 0)
        return QStringLiteral("0"); // also for a read "-0"
    // The fixed format keeps large whole values free of an exponent: 1e20 is written as 1 followed
    // by twenty zeros.
    if (value == std::trunc(value))
        return QString::number(value, 'f', 0);
    // Shortest precision writes just enough digits to read back the same double, so 0.1 stays
    // "0.1".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace quellary
