#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "app.hpp"
#include "term/buffer.hpp"

namespace kesmarin::tui {

// Draws the whole screen. Only the tables' scroll offsets in `app` may change.
void render(App& app, term::Buffer& buf);

// "{:.2}" of the value, or "--".
std::string fmt(std::optional<double> value);
// `fmt`, green when 0 or more, red when negative, dark gray when absent.
term::Span fmt_colored(std::optional<double> value);

// A rectangle of the given size, clipped to `area` and centred in it.
term::Rect popup_rect(int width, int height, term::Rect area);

// Realised profit and loss of closing orders, by order key, from the session orders sorted
// newest first.
std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first);

bool is_terminal_status(const std::optional<std::string>& status);

}  // namespace kesmarin::tui
