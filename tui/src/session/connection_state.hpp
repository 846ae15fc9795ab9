#pragma once

// The one connection state the header shows and every key that sends obeys: what the session's
// link is now, what may still go out over it, and whether the figures on screen are live.

#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace kesmarin::tui {

enum class ConnectionState { Disconnected, Connecting, Connected, Stale, Lost, Reconnecting };

ConnectionState connection_state(const Connection& connection);
// The header's badge: "CONNECTED", "STALE", "RECONNECTING #2 in 4 s", …
std::string badge_text(const App& app);

// What a key would send. Cancels, closes and the panic keys reduce risk and still go out over a
// stale link; new orders do not; requests (refresh, switch) go whenever a session is open.
enum class Sending { NewOrder, RiskReducing, Request };

// Why `what` cannot go out now, as the status line says it; nothing when it can.
std::optional<std::string> refusal(const App& app, Sending what);
// The same reason as a phrase ("not connected", "the connection is lost"), for lines that name
// what failed first ("Refresh failed: …").
std::string_view unavailable(ConnectionState state);

// Whether positions, orders, metrics and quotes on screen are the last known rather than live.
bool shows_last_known(const App& app);

// Folds a Link or MarketData event into `app`, saying what changed.
void take_link_event(App& app, const BrokerEvent& event);

}  // namespace kesmarin::tui
