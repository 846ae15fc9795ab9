/*
 * Plain cell arithmetic with exclusive far edges: right() and bottom() are the first column and
 * row outside.
 */
#pragma once

#include <algorithm>

namespace kesmarin::tui::term {

// A rectangle of terminal cells.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }

    // The area inside a one-cell border.
    Rect inner() const { return {x + 1, y + 1, std::max(0, width - 2), std::max(0, height - 2)}; }
    // For an index at or past the height the row is empty.
    Rect row(int i) const { return {x, y + i, width, i < height ? 1 : 0}; }
    // Rectangles that do not meet give a width or height of 0, never a negative one.
    Rect intersect(const Rect& o) const {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {l, t, std::max(0, r - l), std::max(0, b - t)};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kesmarin::tui::term
