/*
 * Holds back a second close of a position while the first is pending, by comparing the position's
 * quantity with the one recorded at sending. The entries live in App, keyed by position identity.
 * close_refusal and forget_settled_closes share one test, so an expired entry blocks nothing even
 * before it is erased.
 */
#include "closes_in_flight.hpp"

#include "session_view.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool settled(const App& app, const std::string& identity, const CloseInFlight& close, SteadyClock::time_point now) {
    if (now - close.sent >= app.safety.close_in_flight) return true;
    const Position* p = position_by_identity(app.state, identity);
    // Any change counts: sent at 100, a part fill down to 60 already settles it.
    return p == nullptr || p->quantity != close.quantity;
}

}  // namespace

std::string close_refusal(const App& app, const Position& p) {
    const std::string identity = position_identity(p);
    const auto it = app.closes_in_flight.find(identity);
    if (it == app.closes_in_flight.end() || settled(app, identity, it->second, SteadyClock::now())) return {};
    return fmt::format("a close of {} is already in flight", position_symbol(p));
}

void note_close_sent(App& app, const Position& p) {
    // Overwrites an expired entry not yet erased; a plain insert would keep its old quantity and
    // time.
    app.closes_in_flight.insert_or_assign(position_identity(p), CloseInFlight{p.quantity, SteadyClock::now()});
}

void forget_settled_closes(App& app) {
    const auto now = SteadyClock::now();
    std::erase_if(app.closes_in_flight, [&](const auto& entry) { return settled(app, entry.first, entry.second, now); });
}

}  // namespace kesmarin::tui
