#pragma once

// The chart panel (g): the active symbol's day in candles, with the trader's own fills and
// working orders on it. It takes the level 2 panel's place, or shares it on a large screen.

#include <cstdint>

#include "app/app.hpp"
#include "screen/chart.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

void render_chart_panel(const App& app, const SessionView& view, term::Rect area, term::Buffer& buf);

// What the chart of the active symbol shows: its bars at the chosen scale, its last price, the
// fills of this session's orders of it and its working orders' prices. Its times are UTC, as the
// tape's and the orders table's are.
ChartData chart_data(const App& app, const std::string& symbol);

}  // namespace kesmarin::tui
