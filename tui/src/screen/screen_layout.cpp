#include "screen/screen_layout.hpp"

#include <algorithm>

#include "term/layout.hpp"

namespace kesmarin::tui {

namespace {

// The level 2 panel takes the orders table's place on a narrow screen; on a wide one the orders
// keep the width their columns want and the panel takes the rest.
constexpr int kOrdersWidth = 84, kPanelMin = 40;

}  // namespace

ScreenLayout screen_layout(term::Rect area, std::size_t positions, bool level2, bool warning) {
    ScreenLayout out;
    if (area.width < kMinScreenWidth || area.height < kMinScreenHeight) {
        out.too_small = true;
        return out;
    }
    using term::Constraint;
    const int warning_rows = warning ? 1 : 0;
    const auto rows = term::split_vertical(area, {Constraint::length(1), Constraint::length(4), Constraint::length(1),
                                                  Constraint::min(6), Constraint::length(warning_rows),
                                                  Constraint::length(1)});
    out.header = rows[0];
    out.metrics = rows[1];
    out.quote_line = rows[2];
    out.warnings = rows[4];
    out.status = rows[5];
    // The positions take what their rows need (at least one row, at most 40 %), the orders the rest.
    const int wanted = static_cast<int>(std::min<std::size_t>(positions, 10'000)) + 3;
    const int positions_height = std::max(4, std::min(rows[3].height * 2 / 5, wanted));
    const auto tables = term::split_vertical(rows[3], {Constraint::length(positions_height), Constraint::min(4)});
    out.positions = tables[0];
    const term::Rect below = tables[1];
    if (!level2) {
        out.orders = below;
    } else if (below.width < kOrdersWidth + kPanelMin) {
        out.level2 = below;
    } else {
        out.orders = {below.x, below.y, kOrdersWidth, below.height};
        out.level2 = {below.x + kOrdersWidth, below.y, below.width - kOrdersWidth, below.height};
    }
    return out;
}

bool panel_fits_both(term::Rect panel) { return panel.height >= 30; }

std::pair<term::Rect, term::Rect> chart_over_level2(term::Rect panel) {
    const int chart = panel.height * 11 / 20;
    return {{panel.x, panel.y, panel.width, chart}, {panel.x, panel.y + chart, panel.width, panel.height - chart}};
}

}  // namespace kesmarin::tui
