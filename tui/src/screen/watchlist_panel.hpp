#pragma once

// The watchlist panel: the watchlist's symbols with bid, ask, last and the change from the
// previous close where the broker gives one; a row waiting for one of the broker's market-data
// lines says so.

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

void render_watchlist(App& app, const SessionView& view, term::Rect area, term::Buffer& buf);

}  // namespace kesmarin::tui
