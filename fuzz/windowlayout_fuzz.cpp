// Arbitrary bytes as the window's saved geometry and as a grid column's
// entry of "Kvelto.ini". The window always fits the screen area (or is as
// small as it may be) and lies on it; a column entry that is taken is in
// range and reads back the same from its own text.

#include "core/codepage.h"
#include "core/windowlayout.h"
#include "fuzzsupport.h"

#include <algorithm>

using namespace kvelto;
using kvelto::fuzz::check;

namespace {

int32_t take(const uint8_t *&p, const uint8_t *end)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (p < end ? *p++ : 0u);
    return int32_t(v);
}

void geometry(const uint8_t *p, const uint8_t *end)
{
    SavedGeometry saved;
    saved.width = take(p, end);
    saved.height = take(p, end);
    const int32_t flags = take(p, end);
    const int32_t left = take(p, end), top = take(p, end);
    if (flags & 1)
        saved.left = left;
    if (flags & 2)
        saved.top = top;
    // A screen of a plausible size anywhere on the virtual desktop.
    ScreenRect area;
    area.x = take(p, end) % 100000;
    area.y = take(p, end) % 100000;
    area.width = int(uint32_t(take(p, end)) % 20000);
    area.height = int(uint32_t(take(p, end)) % 20000);
    const int minW = 750, minH = 500;
    const ScreenRect r = fitWindowGeometry(saved, area, minW, minH);
    check(r.width >= minW && r.height >= minH, "at least the minimum size");
    check(r.width <= std::max(area.width, minW) && r.height <= std::max(area.height, minH), "at most the area");
    if (r.width <= area.width)
        check(r.x >= area.x && int64_t(r.x) + r.width <= int64_t(area.x) + area.width, "across on the area");
    else
        check(r.x == area.x, "a window wider than the area starts at its left edge");
    if (r.height <= area.height)
        check(r.y >= area.y && int64_t(r.y) + r.height <= int64_t(area.y) + area.height, "down on the area");
    else
        check(r.y == area.y, "a window taller than the area starts at its top");
}

void gridEntry(const uint8_t *p, const uint8_t *end)
{
    if (p >= end)
        return;
    const int columns = 1 + *p++ % 40;
    const QString value = codepage::fromCp1251(QByteArray(reinterpret_cast<const char *>(p), end - p));
    const auto e = parseGridEntry(value, columns);
    if (!e)
        return;
    check(e->visual >= 0 && e->visual < columns, "a visual index in the grid");
    check(e->width >= 1 && e->width <= MaxSavedColumnWidth, "a width the grid can take");
    const auto again = parseGridEntry(QStringLiteral("%1,%2").arg(e->visual).arg(e->width), columns);
    check(again && again->visual == e->visual && again->width == e->width, "reads back from its own text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *end = data + size;
    geometry(data, end);
    gridEntry(data, end);
    return 0;
}
