#pragma once

// The order rows of an earlier picture checked against the broker after a reconnect or refresh:
// a row stays as the broker last described it only once the broker lists it again. Until the
// broker's record of the day has answered it is being checked; after, it is unknown. Neither is
// shown as working, and the panic keys act on neither.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"

namespace kesmarin::tui {

// Every row that is not finished is checked again, since `since` ("reconnect", "refresh").
void recheck_orders(App& app, std::string since);

// The broker listed these orders (or the orders of these keys) now: their rows are confirmed.
void confirm_orders(TradingState& trading, const std::vector<Order>& orders);
void confirm_orders(TradingState& trading, const std::vector<std::string>& keys);

// The broker's record of the day has answered: with its list (`listed`), what is still being
// checked is unknown at once; otherwise the rows wait `safety.history_wait` for the stream.
void history_answered(TradingState& trading, bool listed);

// Ends a check whose time has come; true when it did (the line says which rows are unknown).
bool expire_recheck(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// "CHECKING" or "UNKNOWN" for a row in doubt; absent for a row the broker confirmed.
std::optional<std::string_view> doubt_word(const TradingState& trading, const std::string& key);

// Why the panic keys wait: the rows are still being checked. Absent when they need not.
std::optional<std::string> recheck_refusal(const TradingState& trading);

}  // namespace kesmarin::tui
