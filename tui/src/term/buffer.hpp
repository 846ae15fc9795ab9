#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "geometry.hpp"
#include "style.hpp"
#include "text.hpp"

namespace kesmarin::tui::term {

struct Cell {
    // One character (with any combining marks); empty for the cell behind a double-width one.
    std::string symbol = " ";
    Color fg = Color::Default;
    Color bg = Color::Default;
    bool bold = false;

    void apply(const Style& s) {
        if (s.fg) fg = *s.fg;
        if (s.bg) bg = *s.bg;
        bold = bold || s.bold;
    }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// A grid of cells that widgets draw into; the backend copies it to the screen.
class Buffer {
public:
    explicit Buffer(Rect area = {});

    const Rect& area() const { return area_; }
    Cell& at(int x, int y) { return cells_[index(x, y)]; }
    const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
    bool contains(int x, int y) const { return x >= area_.x && x < area_.right() && y >= area_.y && y < area_.bottom(); }

    // Writes `text` from (x, y) in at most `max_width` columns; control characters are dropped.
    // Returns the column after the last character written.
    int set_string(int x, int y, std::string_view text, Style style, int max_width);
    int set_line(int x, int y, const Line& line, int max_width);
    // Lays `style` over every cell of `rect`.
    void set_style(Rect rect, Style style);
    // Blank, default-styled cells.
    void reset(Rect rect);
    // Blank cells over `area`, in the storage already held when it is large enough: a frame drawn
    // many times a second reuses one block instead of leaving holes in the heap.
    void resize(Rect area);

    // The rows as plain text (tests and debugging).
    std::vector<std::string> lines() const;
    std::string row_text(int y) const;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>((y - area_.y) * area_.width + (x - area_.x));
    }

    Rect area_;
    std::vector<Cell> cells_;
};

// Calls `changed(x, y, cell)` for each cell of `next` that differs from `shown` (every cell
// when their areas differ): what a backend must send to turn one frame into the other.
template <class Changed>
void for_each_change(const Buffer& shown, const Buffer& next, Changed changed) {
    const Rect area = next.area();
    const bool all = shown.area() != area;
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            const Cell& cell = next.at(x, y);
            if (all || !(cell == shown.at(x, y))) changed(x, y, cell);
        }
    }
}

}  // namespace kesmarin::tui::term
