#pragma once

// The short-locate desk ("L", DXtrade): a line to ask for a locate of the active symbol, and the
// session's requests below it, newest first, with their offers (shares, price per share, total,
// until when) and what became of them. The trader accepts or declines the offer under the cursor.

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

void open_locate_desk(App& app, const SessionView& view);
void locate_desk_key(App& app, const term::KeyEvent& key);
void render_locate_desk(const App& app, term::Rect area, term::Buffer& buf);

}  // namespace kesmarin::tui
