/*
 * Times the attempts to regain a lost session. The plan held in the connection's lost state
 * carries the attempt number and its due time: schedule writes it, reconnect_if_due starts the
 * attempt once that time has come, and reconnect_failed replaces it with the next one or clears
 * it. Nothing is planned unless the connection already counts as lost.
 */
#include "session/reconnect.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "app/app.hpp"
#include "session/lifecycle.hpp"

namespace kesmarin::tui {

using SteadyClock = std::chrono::steady_clock;

// Doubling stops at the longest wait, so a high attempt number neither loops long nor overflows.
// The cap applies again after the jitter: with the default timings attempt 3 waits 4000 ms, give
// or take 800, and attempt 6 between 24000 and 30000.
std::chrono::milliseconds reconnect_delay(const ReconnectTimings& t, int attempt, double spread) {
    double ms = static_cast<double>(t.first.count());
    for (int i = 1; i < attempt && ms < static_cast<double>(t.longest.count()); ++i) ms *= 2;
    ms = std::min(ms, static_cast<double>(t.longest.count())) * (1.0 + std::clamp(spread, -1.0, 1.0) * t.jitter);
    return std::chrono::milliseconds(std::llround(std::min(ms, static_cast<double>(t.longest.count()))));
}

namespace {

double random_spread() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(-1.0, 1.0)(engine);
}

void schedule(App& app, int attempt) {
    const auto wait = reconnect_delay(app.seams.reconnect_timings, attempt, app.reconnect_spread());
    if (Lost* lost = app.connection.lost()) lost->plan = Reconnecting{attempt, SteadyClock::now() + wait};
}

}  // namespace

double App::reconnect_spread() const { return seams.spread_source ? seams.spread_source() : random_spread(); }

void begin_reconnecting(App& app) { schedule(app, 1); }

void reconnect_failed(App& app, const std::string& error, bool login_refused) {
    Lost* lost = app.connection.lost();
    if (!lost || !lost->plan) return;
    if (login_refused) {
        lost->plan.reset();
        app.say(fmt::format("Reconnecting stopped: {}", error));
        return;
    }
    // Read before schedule replaces the plan it comes from.
    const int next = lost->plan->attempt + 1;
    schedule(app, next);
    // Rounded up, so that 300 ms left reads as 1 s, not 0.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(lost->plan->next_try - SteadyClock::now());
    app.say(fmt::format("Reconnect attempt {} failed: {} — next in {} s", next - 1, error, wait.count()));
}

// The plan's next attempt, unless one is under way.
Reconnecting* waiting_plan(Connection& connection) {
    return connection.connecting() ? nullptr : connection.reconnecting();
}

bool reconnect_if_due(App& app, SteadyClock::time_point now) {
    const Reconnecting* plan = waiting_plan(app.connection);
    if (!plan || now < plan->next_try) return false;
    start_connect(app);
    return true;
}

void reconnect_now(App& app) {
    Reconnecting* plan = waiting_plan(app.connection);
    if (!plan) return;
    // The same instant serves as due time and as now, so the check passes at once; the attempt
    // number stays.
    plan->next_try = SteadyClock::now();
    (void)reconnect_if_due(app, plan->next_try);
}

std::optional<SteadyClock::time_point> reconnect_deadline(const Connection& connection) {
    const Reconnecting* plan = connection.reconnecting();
    if (!plan || connection.connecting()) return std::nullopt;
    return plan->next_try;
}

}  // namespace kesmarin::tui
