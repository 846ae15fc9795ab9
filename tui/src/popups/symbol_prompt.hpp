#pragma once

// The symbol prompt ("/"): a line to type a symbol in, with the broker's suggestions below it as
// the text settles. Enter makes the chosen symbol the active one (the quote line, the level 2
// panel and the order dialog follow it); Esc leaves. The broker is asked on the data lane, once
// the text stayed unchanged for a moment and one request at a time: typing never waits for it.

#include <chrono>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

void open_symbol_prompt(App& app);
void symbol_prompt_key(App& app, const term::KeyEvent& key);
void render_symbol_prompt(const App& app, term::Rect area, term::Buffer& buf);

// Asks the broker about the text once it settled; true when a request went out.
bool ask_due_suggestions(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
std::optional<std::chrono::steady_clock::time_point> next_suggestion_due(const App& app);

// Makes `symbol` the active symbol: its quote streams, and what follows the active symbol follows it.
void make_active(App& app, const std::string& symbol);

}  // namespace kesmarin::tui
