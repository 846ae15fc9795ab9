#pragma once

// The automatic reconnect after a lost session: attempts after a backoff that doubles from one
// second to thirty, with jitter, until one succeeds, a login is refused, or the trader says "d".

#include <chrono>
#include <optional>

namespace kesmarin::tui {

struct App;
class Connection;

// The backoff's waits; tests shorten them and switch the jitter off.
struct ReconnectTimings {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};
    // Each wait is stretched or shortened by up to this fraction, so that many clients cut off
    // together do not all come back in the same second.
    double jitter = 0.2;
};

// The wait before attempt `attempt` (from 1): `first`, doubled per attempt, moved by `spread`
// (within -1..1) times the jitter, and never over `longest`.
std::chrono::milliseconds reconnect_delay(const ReconnectTimings& t, int attempt, double spread);

// Starts the waits (the session was just lost).
void begin_reconnecting(App& app);
// A reconnect attempt failed: the next one is scheduled, or, for a refused login, the retries stop.
void reconnect_failed(App& app, const std::string& error, bool login_refused);
// Starts the attempt whose time has come; true when one started.
bool reconnect_if_due(App& app, std::chrono::steady_clock::time_point now);
// "c" while waiting: the next attempt now.
void reconnect_now(App& app);
std::optional<std::chrono::steady_clock::time_point> reconnect_deadline(const Connection& connection);

}  // namespace kesmarin::tui
