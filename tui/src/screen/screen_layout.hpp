#pragma once

// Which area of the screen each part gets at a given size: a pure function of the size and of
// what is shown, so the renderer and the keys (which act only on what is drawn) agree.

#include <cstddef>
#include <utility>

#include "term/geometry.hpp"

namespace kesmarin::tui {

// The smallest screen that shows every column and a row of each table.
inline constexpr int kMinScreenWidth = 60, kMinScreenHeight = 16;

struct ScreenLayout {
    // Below the smallest screen: a word instead of the parts, all empty.
    bool too_small = false;
    term::Rect header, metrics, quote_line, positions, orders, level2, warnings, status;
};

// `positions`: the rows the positions table has; `level2`: whether the level 2 panel shows;
// `warning`: whether a lasting warning takes a row above the status line. A part not shown has
// an empty area.
ScreenLayout screen_layout(term::Rect area, std::size_t positions, bool level2, bool warning);

// Whether a panel area is tall enough to hold the chart above the level 2 panel.
bool panel_fits_both(term::Rect panel);
// The chart's and the level 2 panel's parts of a panel area that holds both.
std::pair<term::Rect, term::Rect> chart_over_level2(term::Rect panel);

}  // namespace kesmarin::tui
