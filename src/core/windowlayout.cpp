/*
 * Fits saved window geometry onto a screen area and checks saved grid column entries.
 * fitWindowGeometry settles the size first, then places each axis through placeWithin so the whole
 * frame lands on the area. parseGridEntry splits at the first comma and rejects anything out of
 * range.
 */
#include "core/windowlayout.h"

#include <algorithm>
#include <cstdint>

namespace kvelto {

namespace {

// `pos` such that [pos, pos + size) lies in [from, from + room), where it
// fits; otherwise at `from`.
int placeWithin(int64_t pos, int64_t size, int64_t from, int64_t room)
{
    // A frame as large as the room or larger starts at the room's own edge, so its title and left
    // side stay reachable.
    if (size >= room)
        return int(from);
    // 64-bit operands keep from + room - size from overflowing; e.g. pos 1900, size 800, from 0,
    // room 1920 clamps to 1120.
    return int(std::clamp(pos, from, from + room - size));
}

} // namespace

ScreenRect fitWindowGeometry(const SavedGeometry &saved, const ScreenRect &area, int minWidth, int minHeight)
{
    // An empty or negative area counts as one pixel, so the size cap and the centring stay
    // defined.
    const int areaWidth = std::max(area.width, 1);
    const int areaHeight = std::max(area.height, 1);
    ScreenRect r;
    // The minimum is applied after the area cap, so it wins: saved width 900 on a 640-wide area
    // with minWidth 700 gives 700.
    r.width = std::max(minWidth, std::min(saved.width, areaWidth));
    r.height = std::max(minHeight, std::min(saved.height, areaHeight));
    // Centre of the area, e.g. x 0, width 1920, window 800 gives 560.
    const int64_t centreX = int64_t(area.x) + (int64_t(areaWidth) - r.width) / 2;
    const int64_t centreY = int64_t(area.y) + (int64_t(areaHeight) - r.height) / 2;
    r.x = placeWithin(saved.left ? int64_t(*saved.left) : centreX, r.width, area.x, areaWidth);
    r.y = placeWithin(saved.top ? int64_t(*saved.top) : centreY, r.height, area.y, areaHeight);
    return r;
}

std::optional<GridEntry> parseGridEntry(QStringView value, int columnCount)
{
    const qsizetype comma = value.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    bool okV = false, okW = false;
    GridEntry e;
    e.visual = value.left(comma).trimmed().toInt(&okV);
    e.width = value.mid(comma + 1).trimmed().toInt(&okW);
    if (!okV || !okW || e.visual < 0 || e.visual >= columnCount || e.width <= 0)
        return std::nullopt;
    e.width = std::min(e.width, MaxSavedColumnWidth);
    return e;
}

} // namespace kvelto
