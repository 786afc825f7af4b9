/*
 * Parses the semicolon-separated filter lists and matches row values against them. Each bound is
 * parsed once: the integer kind fills only the integer field, while the money and float kinds fill
 * both a ten-thousandths amount, with a flag for non-zero digits past the fourth decimal, and a
 * double. Each matches overload then reads only the field of its own type, so a parsed mask can be
 * tested against every row.
 */
#include "reports/masks.h"

#include <QLocale>

namespace kvelto::reports {

// `text` is a copy consumed from the front; "1;;3;" gives "1", "" and "3", the empty item coming
// from the doubled separator.
QStringList splitItems(QString text, QChar separator)
{
    QStringList items;
    while (!text.isEmpty()) {
        const qsizetype at = text.indexOf(separator);
        if (at < 0) {
            items << text;
            break;
        }
        items << text.left(at);
        text.remove(0, at + 1);
    }
    return items;
}

namespace {

bool allDigits(QStringView s)
{
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

bool ListMask::parseBound(const QString &raw, ListKind kind, QChar decimalSeparator, Bound &out)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return false;
    // Only digits, at most 18 of them, so toLongLong cannot overflow; a sign or a separator
    // refuses the bound.
    if (kind == ListKind::Integer) {
        if (text.size() > 18 || !allDigits(text))
            return false;
        out.integer = text.toLongLong();
        return true;
    }
    const qsizetype sep = text.indexOf(decimalSeparator);
    const QStringView whole = sep < 0 ? QStringView(text) : QStringView(text).left(sep);
    const QStringView fraction = sep < 0 ? QStringView() : QStringView(text).mid(sep + 1);
    // Fourteen whole digits times 10^4 stays below 10^18, inside int64. Either side may be empty
    // but not both, so "5," and ",5" parse and "," alone does not.
    if (!allDigits(whole) || !allDigits(fraction) || whole.size() + fraction.size() == 0 || whole.size() > 14)
        return false;
    int64_t units = whole.isEmpty() ? 0 : whole.toLongLong();
    bool beyond = false;
    // With separator ',', "1,23" gives units 1, 12, 123, and the padding loop below makes 12300;
    // "0,00005" gives units 0 with beyond set.
    for (qsizetype i = 0; i < fraction.size(); ++i) {
        const int digit = fraction[i].unicode() - '0';
        if (i < 4)
            units = units * 10 + digit;
        else if (digit != 0)
            beyond = true;
    }
    for (qsizetype i = fraction.size(); i < 4; ++i)
        units *= 10;
    out.money = {units, beyond};
    // The double is read from a C-locale text rebuilt with '.', so the operator's separator does
    // not matter; an empty fraction becomes ".0".
    const QString c = whole.toString() + QLatin1Char('.') + (fraction.isEmpty() ? QStringLiteral("0") : fraction.toString());
    out.real = QLocale::c().toDouble(c);
    return true;
}

std::optional<ListMask> ListMask::parse(const QString &text, ListKind kind, QChar decimalSeparator, QString *badValue)
{
    ListMask mask;
    mask.m_kind = kind;
    for (const QString &itemText : splitItems(text, QLatin1Char(';'))) {
        if (itemText.isEmpty())
            continue;
        Item item;
        const QStringList parts = splitItems(itemText, QLatin1Char('-'));
        const bool hasDash = itemText.contains(QLatin1Char('-'));
        // "3-5" is a range. "-5", "3-" and "1-2-3" contain a dash but not two non-empty parts, so
        // they keep the type Never and still count in itemCount.
        if (parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()) {
            item.type = Item::Range;
            for (int i = 0; i < 2; ++i)
                if (!parseBound(parts[i], kind, decimalSeparator, i == 0 ? item.low : item.high)) {
                    if (badValue)
                        *badValue = parts[i];
                    return std::nullopt;
                }
        } else if (!hasDash) {
            item.type = Item::Single;
            if (!parseBound(itemText, kind, decimalSeparator, item.low)) {
                if (badValue)
                    *badValue = itemText;
                return std::nullopt;
            }
        }
        mask.m_items.push_back(item);
    }
    return mask;
}

bool ListMask::matches(int64_t value) const
{
    // A Never item fails both arms of the test; a range whose low end is above its high end
    // matches no value.
    for (const Item &i : m_items) {
        if (i.type == Item::Single ? value == i.low.integer
                                   : i.type == Item::Range && i.low.integer <= value && value <= i.high.integer)
            return true;
    }
    return false;
}

// A single value with extra digits lies between two amounts, so it never matches. A low bound with
// extra digits lies just above its units: "1,00005-2" leaves out 1.0000 but takes 1.0001. A high
// bound's extra digits stay below the next unit, so v <= units is exact.
bool ListMask::matches(Currency value) const
{
    const int64_t v = value.raw();
    for (const Item &i : m_items) {
        if (i.type == Item::Single) {
            if (!i.low.money.beyond && v == i.low.money.units)
                return true;
        } else if (i.type == Item::Range) {
            const bool aboveLow = v > i.low.money.units || (v == i.low.money.units && !i.low.money.beyond);
            if (aboveLow && v <= i.high.money.units)
                return true;
        }
    }
    return false;
}

bool ListMask::matches(double value) const
{
    for (const Item &i : m_items) {
        if (i.type == Item::Single ? value == i.low.real
                                   : i.type == Item::Range && i.low.real <= value && value <= i.high.real)
            return true;
    }
    return false;
}

} // namespace kvelto::reports
