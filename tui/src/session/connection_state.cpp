/*
 * Reduces the connection's overlapping conditions and the link's latest report to one state, from
 * which the badge, the refusals and the last-known mark are all derived, so they cannot disagree
 * with one another. Nothing is cached: each question works the state out again from the app.
 * take_link_event is the writing side, storing the link health in the open session that the other
 * functions then read.
 */
#include "session/connection_state.hpp"

#include <algorithm>

namespace kesmarin::tui {

using LinkState = BrokerEvent::Link::State;

// The order of the tests decides the answer, because conditions overlap: a reconnect can have an
// attempt under way, and a connect can run while the lost session's picture remains. The link's
// own report counts only once a session is open.
ConnectionState connection_state(const Connection& connection) {
    const Connection& c = connection;
    if (c.reconnecting()) return ConnectionState::Reconnecting;
    if (c.connecting()) return ConnectionState::Connecting;
    if (c.lost()) return ConnectionState::Lost;
    if (!c.connected()) return ConnectionState::Disconnected;
    switch (c.link().state) {
        // Lost has two sources: a session that is gone, caught above, and an open one whose link
        // reports the loss. refusal tells them apart again through connected().
        case LinkState::Lost: return ConnectionState::Lost;
        case LinkState::Stale: return ConnectionState::Stale;
        case LinkState::Live: break;
    }
    return ConnectionState::Connected;
}

std::string badge_text(const App& app) {
    switch (connection_state(app.connection)) {
        case ConnectionState::Disconnected: return "DISCONNECTED";
        case ConnectionState::Connecting: return "CONNECTING…";
        case ConnectionState::Connected: return "CONNECTED";
        case ConnectionState::Stale: return "STALE";
        case ConnectionState::Lost: return "LOST";
        case ConnectionState::Reconnecting: {
            const int attempt = app.connection.reconnecting()->attempt;
            if (app.connection.connecting()) return fmt::format("RECONNECTING #{}…", attempt);
            // Rounded up and held at zero: 3.2 s left reads "in 4 s", and a time already past
            // reads "in 0 s" rather than a negative number.
            const auto left = std::chrono::ceil<std::chrono::seconds>(app.connection.reconnecting()->next_try -
                                                                      std::chrono::steady_clock::now());
            return fmt::format("RECONNECTING #{} in {} s", attempt, std::max<long long>(0, left.count()));
        }
    }
    return "";
}

std::string_view unavailable(ConnectionState state) {
    switch (state) {
        case ConnectionState::Disconnected: return "not connected";
        case ConnectionState::Connecting: return "still connecting";
        case ConnectionState::Lost:
        case ConnectionState::Reconnecting: return "the connection is lost";
        case ConnectionState::Stale: return "the connection is stale";
        case ConnectionState::Connected: break;
    }
    return "";
}

std::optional<std::string> refusal(const App& app, Sending what) {
    switch (connection_state(app.connection)) {
        case ConnectionState::Connected: return std::nullopt;
        case ConnectionState::Disconnected: return "Not connected — press c to connect";
        case ConnectionState::Connecting: return "Not connected yet — connecting…";
        case ConnectionState::Lost:
            // The session is still open here, so the link's reason is at hand and no key press is
            // asked for.
            if (app.connection.connected()) {
                return fmt::format("Nothing sent: {} — TWS reconnects by itself", app.connection.link().reason);
            }
            return "Nothing sent: the connection is lost — press c to reconnect";
        case ConnectionState::Reconnecting:
            return fmt::format("Nothing sent: the connection is lost — reconnecting (attempt {})",
                               app.connection.reconnecting()->attempt);
        case ConnectionState::Stale:
            // Only new orders stop on a stale link; risk-reducing sends and requests pass.
            if (what != Sending::NewOrder) return std::nullopt;
            return fmt::format("Order not sent: the connection is stale ({}) — cancels still go",
                               app.connection.link().reason);
    }
    return std::nullopt;
}

bool shows_last_known(const App& app) {
    const ConnectionState state = connection_state(app.connection);
    // Connecting counts only when it follows a loss; a first connect has no earlier picture to
    // mark.
    return state == ConnectionState::Stale || state == ConnectionState::Lost ||
           state == ConnectionState::Reconnecting || (state == ConnectionState::Connecting && app.connection.lost());
}

void take_link_event(App& app, const BrokerEvent& event) {
    Connected* session = app.connection.connected();
    if (!session) return;
    if (const auto* link = event.get_if<BrokerEvent::Link>()) {
        // Read before the overwrite below, or every report would look unchanged.
        const LinkState before = session->link.state;
        session->link = {link->state, link->reason};
        // Done before the early return, since data can be lost without a change of state: Live to
        // Live with data_lost still renews the subscriptions. A repeated state updates the reason
        // silently.
        if (link->data_lost) app.feed.subscriptions.renew(std::chrono::steady_clock::now());
        if (link->state == before) return;
        switch (link->state) {
            case LinkState::Stale: app.say(fmt::format("Connection stale: {} — new orders are held back", link->reason)); break;
            case LinkState::Lost: app.say(fmt::format("Connection lost: {}", link->reason)); break;
            case LinkState::Live: app.say("Connection live again"); break;
        }
    } else if (const auto* data = event.get_if<BrokerEvent::MarketData>()) {
        // Kept apart from the link state, so stale quotes alone do not hold back orders.
        session->quotes_trouble = data->ok ? std::nullopt : std::optional(data->reason);
        app.say(data->ok ? std::string("Quotes flow again") : fmt::format("Quotes stale: {}", data->reason));
    }
}

}  // namespace kesmarin::tui
