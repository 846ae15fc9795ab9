#pragma once

// The message log popup ("m"): every line the status line said this session, oldest first, each
// with its time and wrapped to the popup's width so nothing is cut; it opens at the newest lines
// and scrolls with ↑↓/jk, PgUp/PgDn, Home/End; Esc (or m, q) closes it.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

void open_message_log(App& app);
void message_log_key(App& app, const term::KeyEvent& key);
void render_message_log(const App& app, term::Rect area, term::Buffer& buf);

// `text` in rows of at most `width` columns, broken at spaces where it can be.
std::vector<std::string> wrap_text(std::string_view text, int width);

}  // namespace kesmarin::tui
