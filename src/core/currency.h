#pragma once
// Money and other fixed-point amounts: a signed 64-bit count of
// ten-thousandths. Every conversion rounds the same way: the magnitude is
// rounded half away from zero and the sign restored afterwards.

#include <QString>
#include <cstdint>
#include <optional>

namespace kvelto {

class Currency {
public:
    static constexpr int64_t Scale = 10000;

    constexpr Currency() = default;
    static constexpr Currency fromRaw(int64_t raw) { Currency c; c.m_raw = raw; return c; }
    static constexpr Currency fromUnits(int64_t units) { return fromRaw(units * Scale); }
    // Rounds to the nearest ten-thousandth, half away from zero.
    static Currency fromDouble(double v);

    // Exact decimal text: optional sign, digits, optional '.' or ',' and up to
    // any number of fraction digits (more than four are rounded half away from
    // zero). Blanks around the text are allowed; no grouping, no exponent.
    static std::optional<Currency> parse(const QString &text);

    constexpr int64_t raw() const { return m_raw; }
    double toDouble() const { return double(m_raw) / double(Scale); }

    // Exact text with the given decimal separator and the fewest fraction
    // digits (none for whole amounts): "12,5", "-0,0001", "7".
    QString toText(QChar decimalSeparator = QLatin1Char(',')) const;
    // Fixed number of fraction digits (0..4), rounded half away from zero.
    QString toFixed(int decimals, QChar decimalSeparator = QLatin1Char('.')) const;

    // Rounds to the given number of decimals (0..4), half away from zero.
    Currency rounded(int decimals) const;

    friend constexpr bool operator==(Currency a, Currency b) = default;
    friend constexpr auto operator<=>(Currency a, Currency b) = default;
    friend constexpr Currency operator+(Currency a, Currency b) { return fromRaw(a.m_raw + b.m_raw); }
    friend constexpr Currency operator-(Currency a, Currency b) { return fromRaw(a.m_raw - b.m_raw); }
    constexpr Currency operator-() const { return fromRaw(-m_raw); }

private:
    int64_t m_raw = 0;
};

// Rounds a double to the given number of decimals, half away from zero
// (the magnitude is rounded, then the sign restored).
double roundHalfAway(double v, int decimals);

} // namespace kvelto
