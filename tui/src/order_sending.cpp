/*
 * Turns an order request into a job for the trading lane and reports what became of it through the
 * caller's Say. send_order first asks for a refusal, then queues a job whose functions work with
 * the broker handle and return an Outcome, a function applied to App afterwards. An accepted order
 * that has not ended goes into followed_orders, and a placement without an answer into
 * unknown_outcomes. follow_order_updates settles both from later updates, while
 * expire_unknown_outcomes drops the checks whose deadline has passed. The value of
 * app.order_arrivals read before queueing is what tells an earlier, similar order from the one
 * just sent.
 */
#include "order_sending.hpp"

#include <algorithm>
#include <cmath>

#include "broker_calls.hpp"
#include "connection_state.hpp"
#include "cells.hpp"
#include "debug_log.hpp"
#include "session_orders.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a key's order may wait behind earlier commands before it is dropped.
constexpr std::chrono::seconds kStartWithin{1};

std::string side_word(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

// Replaces an empty Say by the status line once, at the start of send_order, so that the functions
// after it can call `say` without testing it.
Say or_status(Say say) {
    if (say) return say;
    return [](App& app, std::string text) { app.say(std::move(text)); };
}

// Either id is enough, so an update that lacks an orderId is still recognised by its chain id. An
// absent id equals no string.
bool is_id_of(const Order& order, const std::string& id) { return order.orderId == id || order.orderChainId == id; }

// What happens when a placement's answer never came: the orders are asked for again and the order
// is looked for among those that arrive.
// An order first seen after the placement was sent, for the same symbol, side and quantity.
bool matches(const App& app, const UnknownOutcome& check, const Order& order) {
    // Arrivals are recorded under the order's key, so an order without one cannot be dated and
    // never matches.
    const auto key = order_key(order);
    if (!key) return false;
    const auto arrival = app.order_arrival.find(*key);
    // An order with no recorded arrival counts as new. With arrivals_before at 7, an arrival
    // numbered 7 or higher is new and 6 is old.
    const bool newer = arrival == app.order_arrival.end() || arrival->second >= check.arrivals_before;
    // The order's quantity is compared without its sign, so -50 matches a request for 50, and the
    // small tolerance absorbs rounding in fractional shares. An order without a quantity never
    // matches.
    return newer && order.instrument == check.symbol && order.side == check.side &&
           order.quantity && std::abs(std::abs(*order.quantity) - check.quantity) < 1e-9;
}

// Says what became of the order found for `check`, and follows it when it has not ended.
void resolve(App& app, const UnknownOutcome& check, const Order& order) {
    // The order's key stands in for a missing orderId. Callers pass only orders that matches()
    // accepted, which have a key, so "?" is not reached from them.
    const std::string id = order.orderId.value_or(order_key(order).value_or("?"));
    const std::string end = order_end_words(order);
    check.say(app, fmt::format("{} → order {} {} (found after checking)", check.description, id,
                               end.empty() ? "accepted" : end));
    app.ring_for(order);
    if (end.empty()) app.followed_orders.insert_or_assign(id, check.description);
}

void check_unknown_outcome(App& app, const OrderRequest& request, const std::string& description, const Say& say,
                           std::uint64_t arrivals_before) {
    UnknownOutcome check;
    check.description = description;
    check.symbol = request.symbol;
    check.side = side_word(request.side);
    check.quantity = request.quantity;
    check.arrivals_before = arrivals_before;
    // The time runs from the moment the missing answer is handled, not from when the order was
    // sent.
    check.deadline = SteadyClock::now() + app.safety.unknown_outcome_check;
    check.say = say;
    // It may have arrived already, while the request waited for its answer.
    for (const auto& [key, order] : app.session_orders) {
        if (matches(app, check, order)) {
            resolve(app, check, order);
            // The first match settles the matter: no check is stored and no history is requested.
            return;
        }
    }
    // Stored before the history request goes out, so the check is in place for whichever orders
    // arrive next.
    app.unknown_outcomes.push_back(std::move(check));
    auto [from, to] = today_order_range_ms();
    on_data_lane_quietly(app, "order history after an unknown outcome",
                         [from, to](BrokerHandle& h) { return h.request_order_history(from, to); });
}

// Everything is captured by value because the returned function runs after this call has ended.
// `r` carries the new order's id when the broker answered.
Outcome placed(OrderRequest request, std::string description, Say say, std::function<void(App&, bool)> done,
               std::uint64_t arrivals_before, Result<std::string> r) {
    return [=, r = std::move(r)](App& app) {
        bool accepted = false;
        if (r) {
            // Its update may have come first (an order that fills at once): say the end now.
            // (A new order's chain is keyed by its own id.)
            const auto known = app.session_orders.find(*r);
            // An order not yet seen gives the same empty string as one still working, so both are
            // followed.
            const std::string end = known == app.session_orders.end() ? std::string() : order_end_words(known->second);
            if (end.empty()) {
                say(app, fmt::format("{} → order {} accepted", description, *r));
                app.followed_orders.insert_or_assign(*r, description);
            } else {
                say(app, fmt::format("{} → order {} {}", description, *r, end));
                app.ring_for(known->second);
            }
            // Accepted means that the broker answered with an id; it stays true even when the
            // order has already been cancelled or rejected.
            accepted = true;
        } else if (r.error().outcome_unknown()) {
            // Said before the check starts, since the check may find the order at once and say its
            // result.
            say(app, fmt::format("{}: outcome unknown — checking", description));
            check_unknown_outcome(app, request, description, say, arrivals_before);
        } else {
            say(app, fmt::format("{} failed: {}", description, r.error()));
        }
        if (done) done(app, accepted);
    };
}


}  // namespace

std::string describe(const OrderRequest& r) {
    if (r.market || !r.limit) return fmt::format("{} {} {} at market", side_word(r.side), shares(r.quantity), r.symbol);
    return fmt::format("{} {} {} @ {:.2f}", side_word(r.side), shares(r.quantity), r.symbol, *r.limit);
}

void send_order(App& app, OrderRequest request, Say say, std::function<void(App&, bool)> done) {
    say = or_status(std::move(say));
    const std::string description = describe(request);
    // The link may have changed since the key or the question that led here.
    if (auto why = refusal(app, request.closing ? Sending::RiskReducing : Sending::NewOrder)) {
        say(app, fmt::format("{}: {}", description, *why));
        if (done) done(app, false);
        return;
    }
    say(app, fmt::format("Sending {}…", description));
    debug_log("sending {}", description);
    const std::uint64_t arrivals_before = app.order_arrivals;  // the orders seen so far are not this one
    LaneJob job;
    // The second counts from here, so time spent waiting behind earlier commands uses it up.
    job.start_by = SteadyClock::now() + kStartWithin;
    job.run = [=](BrokerHandle& h) -> Outcome {
        // Compared just before placing, because the account can change while the job waits. The
        // test is skipped when the request names no account or the handle has none.
        const auto now_trading = h.current_account();
        if (request.account && now_trading && *now_trading != *request.account) {
            return [=](App& app) {
                say(app, fmt::format("{} not sent: the account changed before it went out", description));
                if (done) done(app, false);
            };
        }
        auto r = h.place_order(request.symbol, side_word(request.side), request.quantity,
                               request.market ? "MARKET" : "LIMIT", request.market ? std::nullopt : request.limit,
                               std::nullopt, request.tif,
                               request.closing ? std::optional<std::string>("CLOSING") : std::nullopt);
        return placed(request, description, say, done, arrivals_before, std::move(r));
    };
    // `done` gets false here as on the other paths that place nothing, so the caller is not left
    // without an answer.
    job.not_run = [=](std::string why) -> Outcome {
        return [=](App& app) {
            say(app, fmt::format("{} {}", description, why));
            if (done) done(app, false);
        };
    };
    on_trading_lane(app, std::move(job));
}

std::string order_end_words(const Order& order) {
    const std::string status = order.status.value_or("");
    if (status == "FILLED" || status == "COMPLETED") {
        // Falls back from the filled quantity to the ordered one, then to 0, and drops the sign:
        // -50 at an average of 190.25 reads "filled 50 @ 190.25".
        const double filled = std::abs(order.filledQuantity.value_or(order.quantity.value_or(0.0)));
        if (order.averagePrice) return fmt::format("filled {} @ {:.2f}", shares(filled), *order.averagePrice);
        return fmt::format("filled {}", shares(filled));
    }
    if (status == "CANCELLED" || status == "CANCELED") {
        return order.rejectReason ? fmt::format("cancelled: {}", *order.rejectReason) : std::string("cancelled");
    }
    if (status == "REJECTED") return fmt::format("rejected: {}", order.rejectReason.value_or("no reason given"));
    if (status == "EXPIRED") return "expired";
    // Any other status, a missing one included, gives an empty string, which the callers take as
    // "not ended yet".
    return {};
}

std::string order_update_line(const Order& order) {
    const std::string words = order_end_words(order);
    if (words.empty()) return {};
    return fmt::format("Order {} {}", order.orderId.value_or(order.orderChainId.value_or("?")), words);
}

// Each order settles at most one check, then at most one followed entry. The sequence keeps an end
// from being said twice: resolve follows only an order that is still working, and for that one the
// update line below is empty.
void follow_order_updates(App& app, const std::vector<Order>& orders) {
    for (const Order& order : orders) {
        for (auto it = app.unknown_outcomes.begin(); it != app.unknown_outcomes.end(); ++it) {
            if (!matches(app, *it, order)) continue;
            resolve(app, *it, order);
            // Erasing makes `it` invalid, so the loop must end here. With two checks for identical
            // orders, one arriving order settles the earlier check and leaves the other waiting.
            app.unknown_outcomes.erase(it);
            break;
        }
        for (auto it = app.followed_orders.begin(); it != app.followed_orders.end(); ++it) {
            if (!is_id_of(order, it->first)) continue;
            if (std::string line = order_update_line(order); !line.empty()) {
                app.say(std::move(line));
                app.ring_for(order);
                // The entry goes only once an end has been said, so a repeated final update stays
                // silent while updates of a working order keep it followed.
                app.followed_orders.erase(it);
            }
            break;
        }
    }
}

bool expire_unknown_outcomes(App& app, SteadyClock::time_point now) {
    bool said = false;
    // Deciding and telling happen in one pass; a check whose deadline equals `now` is already
    // given up. check.say runs during the erase, so it must not add or remove checks.
    std::erase_if(app.unknown_outcomes, [&](UnknownOutcome& check) {
        if (now < check.deadline) return false;
        check.say(app, fmt::format("{}: outcome still unknown — check the orders table before sending it again",
                                   check.description));
        said = true;
        return true;
    });
    return said;
}

std::optional<SteadyClock::time_point> next_unknown_outcome_deadline(const App& app) {
    std::optional<SteadyClock::time_point> next;
    for (const UnknownOutcome& check : app.unknown_outcomes) {
        if (!next || check.deadline < *next) next = check.deadline;
    }
    return next;
}

}  // namespace kesmarin::tui
