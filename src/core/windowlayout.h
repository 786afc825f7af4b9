#pragma once
// The window's saved geometry and the grids' column entries of
// "Kvelto.ini", checked before they reach the widgets: a size or position
// from the file (edited by hand, written on another screen, damaged) never
// makes a window larger than the screen or puts it out of reach.

#include <QString>
#include <QStringView>
#include <optional>

namespace kvelto {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect &) const = default;
};

// What "MainForm" holds; a missing position is centred on the area.
struct SavedGeometry {
    int width = 800, height = 600;
    std::optional<int> left, top;
};

// The window's frame within `area` (the screen's available part): the
// size within minimum..area (the minimum wins on a screen smaller than it),
// the position such that the whole frame lies on the area.
ScreenRect fitWindowGeometry(const SavedGeometry &saved, const ScreenRect &area, int minWidth, int minHeight);

// The widest column a grid takes from a saved layout.
constexpr int MaxSavedColumnWidth = 4000;

// A grid column's entry "<visual index>,<width>" (blanks around each number
// allowed): nullopt unless both are integers, the index lies in
// 0..columnCount-1 and the width is positive; a width beyond
// MaxSavedColumnWidth is cut to it.
struct GridEntry {
    int visual = 0;
    int width = 0;
};
std::optional<GridEntry> parseGridEntry(QStringView value, int columnCount);

} // namespace kvelto
