#pragma once

// The level 2 panel: the active symbol's book (bid size, bid │ ask, ask size; best prices at the
// top; the trader's own working orders marked at their levels) and its prints below, newest
// first, coloured by where they traded.

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

void render_level2(const App& app, const SessionView& view, term::Rect area, term::Buffer& buf);

}  // namespace kesmarin::tui
