#include "core/windowlayout.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kvelto;

// Each table row below names itself in the failure message, and every call uses a minimum size of
// 750 by 500. The cases cover the saved geometry being kept, centred, shrunk, grown or moved
// inside the given area.
TEST(WindowGeometry, FitsTheSavedGeometryToTheScreen)
{
    // An area 1920 wide and 1050 high, at the origin. For an 800 by 600 window, the rightmost x is
    // 1920 - 800 = 1120, the lowest y is 1050 - 600 = 450, and the centred position is (560, 225).
    const ScreenRect screen{0, 0, 1920, 1050};
    struct Case {
        const char *what;
        SavedGeometry saved;
        ScreenRect area;
        ScreenRect want;
    } cases[] = {
        {"defaults, centred", {800, 600, {}, {}}, screen, {560, 225, 800, 600}},
        {"saved and on the screen", {900, 700, 10, 20}, screen, {10, 20, 900, 700}},
        {"huge size", {16777215, 16777215, 0, 0}, screen, {0, 0, 1920, 1050}},
        {"below the minimum", {10, -5, 100, 100}, screen, {100, 100, 750, 500}},
        {"off to the right and below", {800, 600, 5000, 9000}, screen, {1120, 450, 800, 600}},
        {"far off to the left and above", {800, 600, INT_MIN, INT_MIN}, screen, {0, 0, 800, 600}},
        {"largest position", {800, 600, INT_MAX, INT_MAX}, screen, {1120, 450, 800, 600}},
        {"a second screen's area", {800, 600, 100, 100}, {1920, -200, 1280, 1024}, {1920, 100, 800, 600}},
        {"a screen smaller than the minimum", {800, 600, 50, 50}, {0, 0, 640, 480}, {0, 0, 750, 500}},
        {"an empty area", {800, 600, {}, {}}, {0, 0, 0, 0}, {0, 0, 750, 500}},
    };
    // Sizes below the minimum grow to it: 10 by -5 becomes 750 by 500 while the saved position
    // stays. On the second screen, x = 100 is moved to the area's left edge at 1920, and y = 100
    // is kept because it lies within -200 to 824.
    for (const Case &c : cases)
        EXPECT_EQ(fitWindowGeometry(c.saved, c.area, 750, 500), c.want) << c.what;
}

// A visual index counts only below the bound given, so 16 is taken and 17 is refused. A width must
// be positive; 16777215 is cut down to MaxSavedColumnWidth, while a value too large for an int is
// refused. Spaces around the numbers are accepted, but a missing or third field is refused.
TEST(GridEntry, TakesTwoIntegersWithinTheGrid)
{
    struct Case {
        const char *value;
        std::optional<GridEntry> want;
    } cases[] = {
        {"2,180", GridEntry{2, 180}},
        {" 0 , 1 ", GridEntry{0, 1}},
        {"16,50", GridEntry{16, 50}},
        {"3,16777215", GridEntry{3, MaxSavedColumnWidth}},
        {"17,50", std::nullopt},
        {"-1,50", std::nullopt},
        {"2,0", std::nullopt},
        {"2,-7", std::nullopt},
        {"2", std::nullopt},
        {"a,b", std::nullopt},
        {"2,99999999999", std::nullopt},
        {"", std::nullopt},
        {"2,180,5", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = parseGridEntry(QString::fromLatin1(c.value), 17);
        // ASSERT rather than EXPECT, so a mismatch ends the test before c.want is dereferenced
        // below while empty.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
        if (got) {
            EXPECT_EQ(got->visual, c.want->visual) << c.value;
            EXPECT_EQ(got->width, c.want->width) << c.value;
        }
    }
}
