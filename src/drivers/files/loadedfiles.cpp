/*
 * Reads product and journal entries from documents already loaded into LoadedFiles, one call per
 * product number, into the device's Tovar or Uchet; both fail with code 26 when nothing is loaded.
 */
#include "drivers/files/loadedfiles.h"

#include "exchange/device.h"

namespace kvelto::files {

namespace {
constexpr int kCodeFormat = 26;
}

bool LoadedFiles::readTovar(DriverContext &ctx, const ProductTags &tags)
{
    if (!goods.loaded())
        return failWith(kCodeFormat);
    // Product number 1 or a missing cursor restarts at the first element, and any other number
    // takes the next sibling, so reads must go in ascending order without skips.
    cursor = ctx.productNo == 1 || cursor == nullptr ? firstElement(goods.root()) : nextElement(cursor);
    // Past the last element the call succeeds and leaves Tovar unchanged.
    if (cursor == nullptr)
        return true;
    TTovar &t = ctx.device.Tovar;
    bool found = false;
    QString text = childText(cursor, tags.code, &found);
    // A code of "0", even with spaces around it, becomes empty; a missing tag leaves the field as
    // it was.
    if (found)
        t.Code = text.trimmed() == QLatin1String("0") ? QString() : text;
    text = childText(cursor, tags.name, &found);
    if (found)
        t.Name = text;
    text = childText(cursor, tags.section, &found);
    if (!found && tags.sectionFallback != nullptr)
        text = childText(cursor, tags.sectionFallback, &found);
    if (found)
        t.Section = integerOr(text, 1);
    text = childText(cursor, tags.price, &found);
    if (found)
        t.Price = decimalOf(text).value_or(Currency());
    return true;
}

bool LoadedFiles::readUchet(DriverContext &ctx) const
{
    if (!journalLoaded)
        return failWith(kCodeFormat);
    const auto it = totals.find(ctx.productNo);
    // A product number with no total reads as 0.
    ctx.device.Uchet = it == totals.end() ? 0.0 : it->second.toDouble();
    return true;
}

} // namespace kvelto::files
