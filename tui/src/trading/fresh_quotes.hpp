#pragma once

// How old a quote may be to price or judge an order ([risk] max_quote_age_ms), and the orders
// that wait for a fresh one. The wait never holds the screen: the order is parked, and the main
// loop resumes it when a quote arrives or its time is up.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Whether the app holds a quote of `symbol` whose price for an order of `side` (the ask for a buy,
// the bid for a sell, else the last price) arrived longer than [risk] max_quote_age_ms ago by the
// app's clock. A quote whose arrival the loop never saw (one the session started with) is not
// known to be old.
bool quote_is_old(const App& app, const std::string& symbol, Side side);

// How long ago that price of `symbol` arrived, in the trader's words: "41 s", "700 ms".
std::string quote_age_words(const App& app, const std::string& symbol, Side side);

// The reference price of the quote of `symbol` while it is fresh; absent when it is old or has none.
std::optional<double> fresh_reference(const App& app, const std::string& symbol, Side side);

// Parks an order of `side` until a fresh price of `symbol` for it arrives, for at most [risk]
// max_quote_age_ms: `resume` then runs once, told how the wait ended.
void wait_for_fresh_quote(App& app, std::string symbol, Side side, std::function<void(App&, QuoteWaitEnd)> resume);

// Resumes the waits that are over, oldest first; none while a question is open (a resumed order
// may ask one of its own), and one held by it over a second past its time ends as overdue. True
// when any ran.
bool resume_quote_waits(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// When the loop must wake to end a wait, if one runs and may end now.
std::optional<std::chrono::steady_clock::time_point> next_quote_wait_deadline(const App& app);

}  // namespace kesmarin::tui
