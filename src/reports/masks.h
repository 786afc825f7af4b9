#pragma once
// The filter lists of the report dialogs: texts like "1;3-5" naming single
// values and ranges (both ends included), and their matching against a
// row's integer, money or floating-point value.

#include "core/currency.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvelto::reports {

// Splits `text` at `separator` the way every list is split: the text up to
// the first separator (all of it when there is none) is the next item and is
// removed together with the separator, until nothing is left. A trailing
// separator therefore adds no empty item; a leading or doubled one does.
QStringList splitItems(QString text, QChar separator);

enum class ListKind {
    Integer, // product numbers, sections, product groups
    Money,   // prices and sums: compared in ten-thousandths
    Float,   // quantities and accounting quantities
};

class ListMask {
public:
    // Parses a list in the notation of `decimalSeparator`. Empty items are
    // dropped; an item with exactly two non-empty parts around "-" is a
    // range, an item without "-" a single value, any other item containing
    // "-" matches nothing. A value that is not a number of the kind fails the
    // whole list: nullopt, with the offending text in `badValue`.
    static std::optional<ListMask> parse(const QString &text, ListKind kind, QChar decimalSeparator,
                                         QString *badValue = nullptr);

    // At least one item matches; a list without items matches nothing.
    bool matches(int64_t value) const;
    bool matches(Currency value) const;
    bool matches(double value) const;

    int itemCount() const { return int(m_items.size()); }

private:
    // A non-negative decimal as whole ten-thousandths plus whether digits
    // beyond the fourth decimal are non-zero (exact comparison with money).
    struct Scaled {
        int64_t units = 0;
        bool beyond = false;
    };
    struct Bound {
        int64_t integer = 0;
        Scaled money;
        double real = 0;
    };
    struct Item {
        enum Type { Single, Range, Never } type = Never;
        Bound low, high;
    };
    static bool parseBound(const QString &text, ListKind kind, QChar decimalSeparator, Bound &out);

    ListKind m_kind = ListKind::Integer;
    std::vector<Item> m_items;
};

} // namespace kvelto::reports
