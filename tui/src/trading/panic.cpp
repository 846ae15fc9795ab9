#include "trading/panic.hpp"

#include <algorithm>
#include <set>

#include <fmt/ranges.h>

#include "session/broker_calls.hpp"
#include "trading/cancels_in_flight.hpp"
#include "trading/closes_in_flight.hpp"
#include "popups/confirmation.hpp"
#include "session/connection_state.hpp"
#include "input/hotkeys.hpp"
#include "trading/order_recheck.hpp"
#include "trading/orders_on_their_way.hpp"
#include "trading/held_elsewhere.hpp"
#include "screen/session_view.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Working {
    std::string key;
    std::string symbol;
    std::string account;  // the order's own, which its cancel names
};

// The side of the orders that reduce `p`, as a close of it does.
std::string_view reducing_side(const Position& p) { return p.quantity.value_or(0.0) < 0 ? "BUY" : "SELL"; }

// The orders the broker lists as working on the current account now: a row in doubt since a
// reconnect or refresh, of another account, or held by another session of the broker's is not
// acted on. With `against`, only those that would reduce that position.
std::vector<Working> working_orders(const App& app, const Position* against = nullptr) {
    std::vector<Working> out;
    const std::string current = app.state.current_account_id().value_or("");
    for (const auto& [key, row] : app.state.session_orders) {
        if (is_terminal_status(row.get<&Order::status>()) || doubt_word(app.trading, key) || held_elsewhere(app, key)) {
            continue;
        }
        const Order order = row.unpack();
        if (against != nullptr &&
            (order.instrument != position_symbol(*against) || order.side.value_or("") != reducing_side(*against))) {
            continue;
        }
        const std::string account = order.account.value_or(current);
        if (!current.empty() && !account.empty() && account != current) continue;
        out.push_back({key, order.instrument.value_or(""), account.empty() ? current : account});
    }
    std::ranges::sort(out, {}, &Working::key);
    return out;
}

std::size_t open_positions(const App& app) {
    return static_cast<std::size_t>(
        std::ranges::count_if(app.state.positions, [](const Position& p) { return p.quantity.value_or(0.0) != 0.0; }));
}

std::string plural(std::size_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// A cancel that failed, as the outcome says: a flatten waiting for it holds its symbol open.
void cancel_failed(App& app, const std::string& key, const std::string& symbol, const std::string& why) {
    note_cancel_ended(app, key);
    app.say(fmt::format("Cancel of {} ({}) {}", key, symbol, why));
    if (app.trading.flatten && app.trading.flatten->pending.erase(key) > 0) app.trading.flatten->failed_symbols.push_back(symbol);
}

// The cancels a panic key waits for: those it sent, and those already in flight before it (order
// key → symbol), of which `sent` it sent itself.
struct Cancels {
    std::unordered_map<std::string, std::string> pending;
    std::size_t sent = 0;
};

// Sends a cancel of every working order (with `against`, of those that would reduce it) but the
// ones already `cancelled` and those whose cancel is in flight, ahead of any single cancel waiting.
Cancels cancel_working(App& app, const Position* against = nullptr, const std::set<std::string>& cancelled = {}) {
    Cancels out;
    for (const Working& w : working_orders(app, against)) {
        if (cancelled.contains(w.key)) continue;
        out.pending.emplace(w.key, w.symbol);
        if (cancel_in_flight(app, w.key)) continue;  // waited for, not sent again
        ++out.sent;
        note_cancel_sent(app, w.key);
        LaneJob job;
        job.run = [w](BrokerHandle& h) -> Outcome {
            auto r = h.cancel_order(w.account, w.key);
            // A taken cancel says nothing of its own: the panic key's line stands. A flatten
            // waits for confirmations from the last cancel written, not from the key.
            return [w, r = std::move(r)](App& now) {
                if (!r) {
                    cancel_failed(now, w.key, w.symbol, fmt::format("failed: {}", r.error()));
                } else if (now.trading.flatten && now.trading.flatten->pending.contains(w.key)) {
                    now.trading.flatten->deadline = SteadyClock::now() + now.trading.safety.flatten_wait;
                }
            };
        };
        job.not_run = [w](std::string why) -> Outcome {
            return [w, why](App& now) { cancel_failed(now, w.key, w.symbol, why); };
        };
        on_cancel_lane(app, std::move(job), true);
    }
    return out;
}

// The cancels are followed to their confirmations (unless a flatten already follows its own):
// the line ends with how many were confirmed, and which not.
void cancel_all_now(App& app, const std::string& account) {
    auto cancels = cancel_working(app);
    const std::size_t n = cancels.pending.size();
    const std::size_t before = n - cancels.sent;
    app.say(before == 0 ? fmt::format("Cancel all on {}: {} sent", account_label(app), plural(n, "cancel"))
                        : fmt::format("Cancel all on {}: {} sent, {} already on {} way", account_label(app),
                                      plural(cancels.sent, "cancel"), before, before == 1 ? "its" : "their"));
    if (app.trading.flatten) return;
    app.trading.flatten = Flatten{account, account_label(app), std::move(cancels.pending), {}, n,
                          SteadyClock::now() + app.trading.safety.flatten_wait, false};
}

std::string confirmations(const Flatten& f) {
    const std::size_t unconfirmed = f.pending.size() + f.failed_symbols.size();
    if (unconfirmed == 0) return fmt::format("{} confirmed", plural(f.cancels_sent, "cancel"));
    return fmt::format("{} of {} confirmed", f.cancels_sent - unconfirmed, plural(f.cancels_sent, "cancel"));
}

// The cancels a flatten or cancel-all says were not confirmed may be sent again.
void end_unconfirmed(App& app, const Flatten& f) {
    for (const auto& [key, symbol] : f.pending) note_cancel_ended(app, key);
}

void finish_cancel_all(App& app) {
    const Flatten f = std::move(*app.trading.flatten);
    app.trading.flatten.reset();
    end_unconfirmed(app, f);
    std::vector<std::string> left;
    for (const auto& [key, symbol] : f.pending) left.push_back(fmt::format("{} ({})", key, symbol));
    std::ranges::sort(left);
    left.insert(left.end(), f.failed_symbols.begin(), f.failed_symbols.end());
    app.say(left.empty() ? fmt::format("Cancel all on {}: {}", f.shown_as, confirmations(f))
                         : fmt::format("Cancel all on {}: {}; not confirmed: {}", f.shown_as, confirmations(f),
                                       fmt::join(left, ", ")));
}

// How the line names a flatten, or the close of one position that waits for its cancels.
std::string named(const Flatten& f) {
    return f.symbol ? fmt::format("Close {} on {}", *f.symbol, f.shown_as) : fmt::format("Flatten {}", f.shown_as);
}

// Closes every open position (or the one of `symbol`) whose symbol has no unconfirmed cancel, and
// says what happened.
void finish_flatten(App& app) {
    const Flatten f = std::move(*app.trading.flatten);
    app.trading.flatten.reset();
    end_unconfirmed(app, f);
    std::set<std::string> held(f.failed_symbols.begin(), f.failed_symbols.end());
    for (const auto& [key, symbol] : f.pending) held.insert(symbol);

    std::vector<std::string> closing, held_open, in_flight, on_its_way;
    const std::vector<Position> positions = app.state.positions;  // as they stand now
    for (const Position& p : positions) {
        if (p.quantity.value_or(0.0) == 0.0) continue;
        const std::string symbol = position_symbol(p);
        if (f.symbol && symbol != *f.symbol) continue;
        if (held.contains(symbol)) {
            held_open.push_back(symbol);
        } else if (!order_on_its_way_against(app, p).empty()) {
            on_its_way.push_back(symbol);
        } else if (!close_refusal(app, p).empty()) {
            in_flight.push_back(symbol);
        } else if (f.half) {
            close_half_now(app, p);
            closing.push_back(symbol);
        } else {
            close_position_now(app, p, /*quiet=*/!f.symbol);  // one position's close says its outcome
            closing.push_back(symbol);
        }
    }

    std::vector<std::string> parts;
    if (f.cancels_sent > 0) parts.push_back(confirmations(f));
    if (!closing.empty()) parts.push_back(fmt::format("closing {}", fmt::join(closing, ", ")));
    if (closing.empty() && held_open.empty() && in_flight.empty() && on_its_way.empty()) parts.emplace_back(f.symbol ? "nothing left to close" : "no positions");
    if (!held_open.empty()) {
        parts.push_back(fmt::format("NOT closed (cancel not confirmed): {}", fmt::join(held_open, ", ")));
    }
    if (!on_its_way.empty()) parts.push_back(fmt::format("NOT closed (an order still on its way): {}", fmt::join(on_its_way, ", ")));
    if (!in_flight.empty()) parts.push_back(fmt::format("already closing: {}", fmt::join(in_flight, ", ")));
    app.say(fmt::format("{}: {}", named(f), fmt::join(parts, "; ")));
}

void start_flatten(App& app, const std::string& account) {
    if (app.trading.flatten && app.trading.flatten->closes) {
        app.say("Refused: a flatten is already running");
        return;
    }
    auto pending = cancel_working(app).pending;
    const std::size_t sent = pending.size();
    app.trading.flatten = Flatten{account, account_label(app), std::move(pending), {}, sent,
                          SteadyClock::now() + app.trading.safety.flatten_wait};
    for (const auto& [key, symbol] : app.trading.flatten->pending) app.trading.flatten->cancelled.insert(key);
    app.say(fmt::format("Flatten {}: waiting for {} to be confirmed…", account_label(app), plural(sent, "cancel")));
    (void)advance_flatten(app);
}

// Why the panic keys wait: the account's lists are still loading after a switch, or its order
// rows are still being checked after a reconnect or refresh. Absent when they need not.
std::optional<std::string> panic_wait(const App& app) {
    if (app.state.positions_loading || app.state.orders_loading) {
        return fmt::format("Refused: the positions and orders of {} are still loading", account_label(app));
    }
    return recheck_refusal(app.trading);
}

// Asks `question`, bound to the current account, then runs `act` on it.
void ask_for_account(App& app, std::string question, void (*act)(App&, const std::string&)) {
    const std::optional<std::string> account = app.state.current_account_id();
    ask(app, {std::move(question),
              [account](const App& now) {
                  std::string changed = account_changed(now, account);
                  return changed.empty() ? panic_wait(now).value_or("") : changed;
              },
              [account, act](App& now) { act(now, account.value_or("")); }});
}

// Why neither panic key may act now: the link, or the rows still loading or being checked.
std::optional<std::string> panic_refusal(const App& app) {
    if (auto why = refusal(app, Sending::RiskReducing)) return why;
    return panic_wait(app);
}

// The position a flatten closes only one of, as it stands now.
const Position* position_of(const App& app, const std::string& symbol) {
    for (const Position& p : app.state.positions) {
        if (position_symbol(p) == symbol && p.quantity.value_or(0.0) != 0.0) return &p;
    }
    return nullptr;
}

// A flatten cancels every order of the account (a close, those that would reduce its position),
// those the broker lists only once the flatten waits included.
void cancel_listed_since(App& app, Flatten& f) {
    const Position* against = f.symbol ? position_of(app, *f.symbol) : nullptr;
    if (f.symbol && against == nullptr) return;
    auto sent = cancel_working(app, against, f.cancelled).pending;
    for (const auto& [key, symbol] : sent) f.cancelled.insert(key);
    f.cancels_sent += sent.size();
    f.pending.merge(sent);
}

// Whether orders the flatten would cancel are still on their way to the broker.
bool waits_for_orders_on_their_way(const App& app, const Flatten& f) {
    if (!f.symbol) return orders_on_their_way(app, f.account);
    const Position* p = position_of(app, *f.symbol);
    return p != nullptr && !order_on_its_way_against(app, *p).empty();
}

}  // namespace

void ask_cancel_all(App& app) {
    if (auto why = panic_refusal(app)) {
        app.say(*why);
        return;
    }
    const std::vector<Working> working = working_orders(app);
    const std::size_t n = working.size();
    if (n == 0) {
        app.say(fmt::format("No working orders on {}", account_label(app)));
        return;
    }
    if (std::ranges::all_of(working, [&](const Working& w) { return cancel_in_flight(app, w.key); })) {
        app.say(fmt::format("Cancel all on {}: {} already sent — {}", account_label(app), plural(n, "cancel"),
                            waiting_for_broker(app)));
        return;
    }
    ask_for_account(app, fmt::format("Cancel all {} on {}?", plural(n, "working order"), account_label(app)),
                    cancel_all_now);
}

void ask_flatten(App& app) {
    if (auto why = panic_refusal(app)) {
        app.say(*why);
        return;
    }
    const std::size_t orders = working_orders(app).size();
    const std::size_t positions = open_positions(app);
    if (orders == 0 && positions == 0) {
        app.say(fmt::format("Nothing to flatten on {}", account_label(app)));
        return;
    }
    ask_for_account(app,
                    fmt::format("Flatten {}: cancel {}, then close {}?", account_label(app),
                                plural(orders, "working order"), plural(positions, "position")),
                    start_flatten);
}

std::size_t orders_against_close(const App& app, const Position& p) { return working_orders(app, &p).size(); }

void close_after_cancels(App& app, const std::string& account, const Position& p, bool half) {
    if (app.trading.flatten && app.trading.flatten->closes) {
        app.say("Refused: a flatten or another close is waiting for its cancels");
        return;
    }
    auto pending = cancel_working(app, &p).pending;
    const std::size_t sent = pending.size();
    Flatten f{account, account_label(app), std::move(pending), {}, sent, SteadyClock::now() + app.trading.safety.flatten_wait};
    f.symbol = position_symbol(p);
    f.half = half;
    for (const auto& [key, symbol] : f.pending) f.cancelled.insert(key);
    app.say(fmt::format("{}: waiting for {} to be confirmed…", named(f), plural(sent, "cancel")));
    app.trading.flatten = std::move(f);
    (void)advance_flatten(app);
}

bool advance_flatten(App& app, SteadyClock::time_point now) {
    if (!app.trading.flatten) return false;
    Flatten& f = *app.trading.flatten;
    if (!app.connection.handle() || app.state.current_account_id() != f.account) {
        app.say(f.closes ? fmt::format("{} stopped: the account changed — nothing closed", named(f))
                         : fmt::format("Cancel all on {}: the account changed — confirmations no longer followed",
                                       f.shown_as));
        app.trading.flatten.reset();
        return true;
    }
    if (f.closes) cancel_listed_since(app, f);
    std::erase_if(f.pending, [&](const auto& entry) {
        const PackedOrder* order = app.state.session_orders.row(entry.first);
        return order && is_terminal_status(order->get<&Order::status>());
    });
    if ((!f.pending.empty() || waits_for_orders_on_their_way(app, f)) && now < f.deadline) return false;
    if (f.closes) {
        finish_flatten(app);
    } else {
        finish_cancel_all(app);
    }
    return true;
}

std::optional<SteadyClock::time_point> flatten_deadline(const TradingState& trading) {
    if (!trading.flatten) return std::nullopt;
    return trading.flatten->deadline;
}

}  // namespace kesmarin::tui
