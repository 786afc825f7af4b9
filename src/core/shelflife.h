#pragma once
// The shelf-life text of a product row.

#include <QString>

namespace kvelto {

// Days 0..999, or a date "dd.mm.yy" (the date separator at the 3rd and 6th
// places, digits elsewhere).
bool validShelfLife(const QString &text);

} // namespace kvelto
