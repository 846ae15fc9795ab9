#pragma once

#include "app/app.hpp"
#include "screen/cells.hpp"
#include "popups/popup_frame.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

// Draws the whole screen from `view`, the session view of `app` built this iteration. Only the
// tables' scroll offsets in `app` may change.
void render(App& app, const SessionView& view, term::Buffer& buf);
// The same with a view built for this one frame.
void render(App& app, term::Buffer& buf);

// Whether the screen last drawn shows the orders table (`orders`) or the positions table: the level
// 2 panel takes the orders table's place on a narrow screen, and a screen too small shows neither.
// A table not drawn takes no keys. True before any frame was drawn.
bool table_drawn(const App& app, bool orders);

// How many rows of orders the orders table of the screen last drawn shows; none when it is not
// drawn, and as many as there are before any frame was drawn.
std::size_t order_rows_shown(const App& app);

// Whether the screen last drawn has room for the chart above the level 2 panel.
bool chart_and_level2_fit(const App& app);

}  // namespace kesmarin::tui
