#pragma once

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Opens the dialog for `side`, prefilled from the row under the cursor or the active symbol.
void open_order_entry(App& app, const SessionView& view, Side side);

// Flips side, order type or time in force when one of them has the focus.
void toggle_oe_field(App& app);

void order_entry_key(App& app, const term::KeyEvent& key);

// The dialog's six rows inside the popup's inner area.
void render_order_entry(const App& app, term::Rect inner, term::Buffer& buf);

}  // namespace kesmarin::tui
