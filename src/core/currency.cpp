/*
 * Implements Currency's conversions. parse reads decimal text into whole and fraction integers
 * without going through double. toFixed and rounded share roundRawTo, and fromDouble saturates at
 * the int64 range. roundHalfAway gives plain doubles the same rounding rule.
 */
#include "core/currency.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kvelto {

namespace {
// Indexed by 4 - decimals to give the rounding step in raw units.
constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};

// Example: raw 125000 (12.5) at 0 decimals has step 10000, q 12 and r 5000. Since r*2 reaches the
// step, q becomes 13 and the result is 130000; raw -125000 gives -130000. Decimals of 4 or more
// return raw unchanged, and negative decimals act as 0.
int64_t roundRawTo(int64_t raw, int decimals)
{
    if (decimals >= 4)
        return raw;
    if (decimals < 0)
        decimals = 0;
    const int64_t step = kPow10[4 - decimals];
    const bool neg = raw < 0;
    // Magnitude as unsigned so INT64_MIN does not overflow.
    uint64_t mag = neg ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
    uint64_t q = mag / uint64_t(step), r = mag % uint64_t(step);
    if (r * 2 >= uint64_t(step))
        ++q;
    uint64_t out = q * uint64_t(step);
    return neg ? int64_t(uint64_t(0) - out) : int64_t(out);
}
} // namespace

double roundHalfAway(double v, int decimals)
{
    if (!std::isfinite(v))
        return v;
    const double p = std::pow(10.0, decimals);
    const double x = std::fabs(v) * p;
    // The relative nudge keeps binary neighbours of a decimal half (2.675 is
    // stored as 2.67499999...) on the side their decimal text shows.
    const double r = std::floor(x + 0.5 + x * 1e-12) / p;
    // Example: -2.5 at 0 decimals rounds its magnitude to 3 and returns -3. Non-finite values come
    // back unchanged.
    return v < 0 ? -r : r;
}

Currency Currency::fromDouble(double v)
{
    if (!std::isfinite(v))
        return Currency();
    const double scaled = std::fabs(v) * double(Scale);
    // 9.2e18 lies just below INT64_MAX, so the conversion to int64_t cannot overflow. Larger
    // magnitudes saturate, and the negative side uses min + 1 so that negating it stays
    // representable. Example: 1.23456 scales to about 12345.6 and rounds to raw 12346.
    if (scaled >= 9.2e18)
        return fromRaw(v < 0 ? std::numeric_limits<int64_t>::min() + 1 : std::numeric_limits<int64_t>::max());
    const int64_t mag = int64_t(std::floor(scaled + 0.5));
    return fromRaw(v < 0 ? -mag : mag);
}

std::optional<Currency> Currency::parse(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    const int n = t.size();
    bool neg = false;
    if (i < n && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
        neg = t[i] == QLatin1Char('-');
        ++i;
    }
    uint64_t whole = 0;
    int wholeDigits = 0;
    while (i < n && t[i].isDigit() && t[i].unicode() < 128) {
        whole = whole * 10 + uint64_t(t[i].unicode() - '0');
        // Checking after each digit keeps whole * Scale within int64.
        if (whole > uint64_t(std::numeric_limits<int64_t>::max() / Scale))
            return std::nullopt;
        ++i;
        ++wholeDigits;
    }
    uint64_t frac = 0;
    int fracDigits = 0;
    bool roundUp = false;
    if (i < n && (t[i] == QLatin1Char('.') || t[i] == QLatin1Char(','))) {
        ++i;
        while (i < n && t[i].isDigit() && t[i].unicode() < 128) {
            const int d = t[i].unicode() - '0';
            // Only the fifth fraction digit decides rounding; later digits are consumed and
            // ignored.
            if (fracDigits < 4)
                frac = frac * 10 + uint64_t(d);
            else if (fracDigits == 4)
                roundUp = d >= 5;
            ++fracDigits;
            ++i;
        }
    }
    // Rejects trailing characters and text without digits, such as "-" or ".". Both "5." and ".5"
    // pass.
    if (i != n || (wholeDigits == 0 && fracDigits == 0))
        return std::nullopt;
    for (int k = std::min(fracDigits, 4); k < 4; ++k)
        frac *= 10;
    // Example: "-12,34567" gives whole 12 and frac 3456, and the fifth digit 7 rounds up. So mag =
    // 120000 + 3456 + 1 = 123457, and the result is raw -123457.
    uint64_t mag = whole * uint64_t(Scale) + frac + (roundUp ? 1 : 0);
    if (mag > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return fromRaw(neg ? -int64_t(mag) : int64_t(mag));
}

QString Currency::toFixed(int decimals, QChar sep) const
{
    decimals = std::clamp(decimals, 0, 4);
    const int64_t r = roundRawTo(m_raw, decimals);
    const bool neg = r < 0;
    const uint64_t mag = neg ? uint64_t(0) - uint64_t(r) : uint64_t(r);
    QString s = QString::number(mag / uint64_t(Scale));
    if (decimals > 0) {
        // Example: raw 123457 at 2 decimals rounds to 123500, giving integer 12, frac 3500 / 100 =
        // 35 and text "12.35". Raw 50 gives frac 1, padded to "01".
        const uint64_t frac = (mag % uint64_t(Scale)) / uint64_t(kPow10[4 - decimals]);
        s += sep;
        s += QStringLiteral("%1").arg(frac, decimals, 10, QLatin1Char('0'));
    }
    // The sign comes from the rounded value, so raw -40 at 2 decimals prints "0.00" without "-".
    if (neg)
        s.prepend(QLatin1Char('-'));
    return s;
}

QString Currency::toText(QChar sep) const
{
    QString s = toFixed(4, sep);
    // Stops at the separator, so "100,0000" becomes "100", not "1".
    while (s.endsWith(QLatin1Char('0')) && s.contains(sep))
        s.chop(1);
    if (s.endsWith(sep))
        s.chop(1);
    return s;
}

Currency Currency::rounded(int decimals) const { return fromRaw(roundRawTo(m_raw, decimals)); }

} // namespace kvelto
