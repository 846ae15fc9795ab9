#pragma once

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Opens the dialog for `side`, prefilled with the active symbol (the quote line's); opening it
// never changes which symbol is active.
void open_order_entry(App& app, const SessionView& view, Side side);

// `e`: opens the dialog on the selected working order, filled with its type, prices, quantity
// still open and time in force, the focus on its limit (a stop's stop); Enter sends the change.
void open_order_change(App& app, const SessionView& view);

// Closes the change dialog whose order ended (filled, cancelled, rejected, expired) and says so:
// its Enter could change nothing, and the trader's typing would be lost without a word.
void close_ended_change(App& app);

// Moves the focused choice (side, order type, time in force, outside hours) on, or back.
void toggle_oe_field(App& app, bool back = false);

void order_entry_key(App& app, const term::KeyEvent& key);

// The dialog's rows inside the popup's inner area: seven, and more where its footer's message
// (a refusal and its reason) wraps.
void render_order_entry(const App& app, term::Rect inner, term::Buffer& buf);
// The popup's height at `width` (its border included): the footer wraps, never cut.
int order_entry_height(const App& app, int width);

}  // namespace kesmarin::tui
