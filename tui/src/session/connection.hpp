#pragma once

// The link to the broker as one of four states, each holding only what it has: nothing, a connect
// under way, a session, or a lost session whose last known picture stays on screen while a
// reconnect is planned or tried.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kesmarin/broker.hpp"
#include "kesmarin/channel.hpp"
#include "kesmarin/owned_thread.hpp"
#include "kesmarin/state.hpp"
#include "session/lanes.hpp"

namespace kesmarin::tui {

// A connect running on its own thread: its answer, and the steps it says as they start.
struct ConnectAttempt {
    Receiver<Result<BrokerSession>> answer;
    Receiver<std::string> steps;
    OwnedThread thread;
};

// The automatic reconnect between its attempts: which attempt comes next, and when.
struct Reconnecting {
    int attempt = 1;
    std::chrono::steady_clock::time_point next_try;
};

// The link as the connector's probes last described it.
struct LinkHealth {
    BrokerEvent::Link::State state = BrokerEvent::Link::State::Live;
    std::string reason;
};

struct Disconnected {};

struct Connecting {
    ConnectAttempt attempt;
};

// A session: its handle, the events it streams, the lanes its calls run on and the stream's
// thread (waited for, within the quit budget, so its last words go out).
struct Connected {
    SharedBrokerHandle handle;
    std::optional<Receiver<BrokerEvent>> events;
    std::optional<Lanes> lanes;
    OwnedThread stream;
    LinkHealth link;
    // Why quotes are not flowing (TWS's data-farm notices), while they are not.
    std::optional<std::string> quotes_trouble;
    // The fills were anchored (at connect or a switch) before the day's history came: the
    // positions held then already include the fills it brings, so the ledger is anchored again
    // once it comes.
    bool fills_await_history = false;
    // Until when a switch waits for the new account's picture on a broker that pushes it.
    std::optional<std::chrono::steady_clock::time_point> picture_due;
};

// The session's stream ended without a disconnect: what is on screen is its last known picture
// until a new session replaces it or "d" clears it.
struct Lost {
    std::optional<Reconnecting> plan;
    std::optional<ConnectAttempt> attempt;
};

class Connection {
public:
    std::variant<Disconnected, Connecting, Connected, Lost> now;
    // The broker of the session (or of the last known picture); empty when disconnected.
    std::string broker_name;
    // The account the session traded last (its first account, then each switch the broker took):
    // an automatic reconnect selects it again rather than the configured one. A disconnect forgets it.
    std::optional<std::string> traded_account;
    // The sessions taken so far, never reset: an answer that comes back after a newer session was
    // taken is the answer of a dead one.
    std::uint64_t sessions = 0;

    // Disconnected, forgetting the broker and the account traded.
    void reset();

    Connected* connected() { return std::get_if<Connected>(&now); }
    const Connected* connected() const { return std::get_if<Connected>(&now); }
    Lost* lost() { return std::get_if<Lost>(&now); }
    const Lost* lost() const { return std::get_if<Lost>(&now); }
    // The connect under way, first or after a loss.
    ConnectAttempt* attempt();
    bool connecting() const;
    // The automatic reconnect's plan while it waits or tries.
    Reconnecting* reconnecting() { return lost() && lost()->plan ? &*lost()->plan : nullptr; }
    const Reconnecting* reconnecting() const { return lost() && lost()->plan ? &*lost()->plan : nullptr; }

    // The session's handle, lanes and events; empty unless connected.
    const SharedBrokerHandle& handle() const;
    Lanes* lanes() { return connected() && connected()->lanes ? &*connected()->lanes : nullptr; }
    const Lanes* lanes() const { return connected() && connected()->lanes ? &*connected()->lanes : nullptr; }
    // The link's health (live unless the connected session's probes say otherwise) and the
    // quotes' trouble.
    const LinkHealth& link() const;
    const std::optional<std::string>& quotes_trouble() const;
};

}  // namespace kesmarin::tui
