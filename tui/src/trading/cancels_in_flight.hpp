#pragma once

// One cancel per order at a time: a cancel sent (from `x`, cancel-all or a flatten) is in flight
// until the order ends, the cancel fails or is not sent, the wait for its confirmation is over (or
// said not confirmed), or the link is made again. A cancel key meanwhile sends nothing: a second cancel of an order the broker is cancelling
// can only come back refused ("not found"), a failure said for an order that was cancelled.

#include <chrono>
#include <optional>
#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// "Cancel of 1030 already sent — waiting for TWS" while the cancel of `order_id` is in flight.
std::optional<std::string> cancel_already_sent(const App& app, const std::string& order_id);
bool cancel_in_flight(const App& app, const std::string& order_id);
// "waiting for TWS", "waiting for DXtrade".
std::string waiting_for_broker(const App& app);

// The cancel of `order_id` is sent now, or the broker took it (the wait for its confirmation
// starts again): in flight until that wait is over.
void note_cancel_sent(App& app, const std::string& order_id);
// It failed or was not sent: another may go.
void note_cancel_ended(App& app, const std::string& order_id);

// Forgets the cancels seen through by `now`.
void forget_settled_cancels(App& app, std::chrono::steady_clock::time_point now);

}  // namespace kesmarin::tui
