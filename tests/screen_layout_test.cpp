// Which area each part of the screen gets, at the sizes a trader uses and at the edges.

#include <gtest/gtest.h>

#include "screen/screen_layout.hpp"

namespace kesmarin::tui {
namespace {

using term::Rect;

// With the header, quote line and status fixed, the parts in between share what is left: at 80×24
// that is rows 6 to 22, 17 rows.
TEST(ScreenLayout, EachPartItsAreaAtEachSize) {
    struct Case {
        const char* name;
        Rect area;
        std::size_t positions;
        bool level2, warning;
        Rect positions_area, orders, level2_area, status;
    };
    // The positions take one row each plus three, counting at least one: two give 5, none gives 4.
    // The cap cuts fifty to 6, as 40 % of 17 is 6.8. On the smallest screen 40 % of 9 would be 3,
    // yet the least height of 4 holds.
    const Case cases[] = {
        {"80×24, two positions", {0, 0, 80, 24}, 2, false, false, {0, 6, 80, 5}, {0, 11, 80, 12}, {}, {0, 23, 80, 1}},
        {"positions take at most 40 %", {0, 0, 80, 24}, 50, false, false, {0, 6, 80, 6}, {0, 12, 80, 11}, {}, {0, 23, 80, 1}},
        {"no positions: still a row", {0, 0, 80, 24}, 0, false, false, {0, 6, 80, 4}, {0, 10, 80, 13}, {}, {0, 23, 80, 1}},
        {"a warning takes a row", {0, 0, 80, 24}, 2, false, true, {0, 6, 80, 5}, {0, 11, 80, 11}, {}, {0, 23, 80, 1}},
        {"level 2 in the orders' place", {0, 0, 80, 24}, 2, true, false, {0, 6, 80, 5}, {}, {0, 11, 80, 12}, {0, 23, 80, 1}},
        {"level 2 just too narrow to share", {0, 0, 123, 30}, 2, true, false, {0, 6, 123, 5}, {}, {0, 11, 123, 18},
         {0, 29, 123, 1}},
        {"level 2 beside the orders", {0, 0, 124, 30}, 2, true, false, {0, 6, 124, 5}, {0, 11, 84, 18}, {84, 11, 40, 18},
         {0, 29, 124, 1}},
        {"the smallest screen", {0, 0, 60, 16}, 2, false, false, {0, 6, 60, 4}, {0, 10, 60, 5}, {}, {0, 15, 60, 1}},
    };
    for (const Case& c : cases) {
        const ScreenLayout l = screen_layout(c.area, c.positions, c.level2, c.warning);
        EXPECT_FALSE(l.too_small) << c.name;
        EXPECT_EQ(l.header, (Rect{0, 0, c.area.width, 1})) << c.name;
        EXPECT_EQ(l.quote_line, (Rect{0, 5, c.area.width, 1})) << c.name;
        EXPECT_EQ(l.positions, c.positions_area) << c.name;
        // An empty area may still carry an origin or one side, so it is reduced to Rect{} before
        // it is compared with the table's {}.
        EXPECT_EQ(l.orders.empty() ? Rect{} : l.orders, c.orders) << c.name;
        EXPECT_EQ(l.level2.empty() ? Rect{} : l.level2, c.level2_area) << c.name;
        EXPECT_EQ(l.warnings.empty(), !c.warning) << c.name;
        EXPECT_EQ(l.status, c.status) << c.name;
    }
    // One column under 60, one row under 16, and nothing at all. Level 2 and the warning are both
    // asked for, and the parts must still come out empty.
    for (const Rect small : {Rect{0, 0, 59, 24}, Rect{0, 0, 80, 15}, Rect{}}) {
        const ScreenLayout l = screen_layout(small, 2, true, true);
        EXPECT_TRUE(l.too_small) << small.width << "×" << small.height;
        EXPECT_TRUE(l.positions.empty() && l.orders.empty() && l.level2.empty());
    }
}

}  // namespace
}  // namespace kesmarin::tui
