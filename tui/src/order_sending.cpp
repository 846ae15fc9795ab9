#include "order_sending.hpp"

#include <algorithm>
#include <cmath>

#include "broker_calls.hpp"
#include "cells.hpp"
#include "debug_log.hpp"
#include "session_orders.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a key's order may wait behind earlier commands before it is dropped.
constexpr std::chrono::seconds kStartWithin{1};

std::string side_word(Side side) { return side == Side::Buy ? "BUY" : "SELL"; }

std::string quantity_text(double q) {
    return std::trunc(q) == q && std::abs(q) < 1e15 ? fmt::format("{}", whole(q)) : fmt::format("{}", q);
}

Say or_status(Say say) {
    if (say) return say;
    return [](App& app, std::string text) { app.status = std::move(text); };
}

bool is_id_of(const Order& order, const std::string& id) { return order.orderId == id || order.orderChainId == id; }

// What happens when a placement's answer never came: the orders are asked for again and the order
// is looked for among those that arrive.
void check_unknown_outcome(App& app, const OrderRequest& request, const std::string& description, const Say& say) {
    UnknownOutcome check;
    check.description = description;
    check.symbol = request.symbol;
    check.side = side_word(request.side);
    check.quantity = request.quantity;
    for (const auto& [key, order] : app.session_orders) check.known_keys.insert(key);
    check.deadline = SteadyClock::now() + app.safety.unknown_outcome_check;
    check.say = say;
    app.unknown_outcomes.push_back(std::move(check));
    auto [from, to] = today_order_range_ms();
    on_data_lane_quietly(app, "order history after an unknown outcome",
                         [from, to](BrokerHandle& h) { return h.request_order_history(from, to); });
}

Outcome placed(OrderRequest request, std::string description, Say say, std::function<void(App&, bool)> done,
               Result<std::string> r) {
    return [=, r = std::move(r)](App& app) {
        bool accepted = false;
        if (r) {
            // Its update may have come first (an order that fills at once): say the end now.
            const auto known = std::ranges::find_if(app.session_orders, [&](const auto& e) { return is_id_of(e.second, *r); });
            const std::string end = known == app.session_orders.end() ? std::string() : order_end_words(known->second);
            if (end.empty()) {
                say(app, fmt::format("{} → order {} accepted", description, *r));
                app.followed_orders.insert_or_assign(*r, description);
            } else {
                say(app, fmt::format("{} → order {} {}", description, *r, end));
            }
            accepted = true;
        } else if (r.error().outcome_unknown()) {
            say(app, fmt::format("{}: outcome unknown — checking", description));
            check_unknown_outcome(app, request, description, say);
        } else {
            say(app, fmt::format("{} failed: {}", description, r.error()));
        }
        if (done) done(app, accepted);
    };
}

bool matches(const UnknownOutcome& check, const Order& order) {
    const auto key = order_key(order);
    return key && !check.known_keys.contains(*key) && order.instrument == check.symbol && order.side == check.side &&
           order.quantity && std::abs(std::abs(*order.quantity) - check.quantity) < 1e-9;
}

}  // namespace

std::string describe(const OrderRequest& r) {
    if (r.market || !r.limit) return fmt::format("{} {} {} at market", side_word(r.side), quantity_text(r.quantity), r.symbol);
    return fmt::format("{} {} {} @ {:.2f}", side_word(r.side), quantity_text(r.quantity), r.symbol, *r.limit);
}

void send_order(App& app, OrderRequest request, Say say, std::function<void(App&, bool)> done) {
    say = or_status(std::move(say));
    const std::string description = describe(request);
    say(app, fmt::format("Sending {}…", description));
    debug_log("sending {}", description);
    LaneJob job;
    job.start_by = SteadyClock::now() + kStartWithin;
    job.run = [=](BrokerHandle& h) -> Outcome {
        const auto now_trading = h.current_account();
        if (request.account && now_trading && *now_trading != *request.account) {
            return [=](App& app) {
                say(app, fmt::format("{} not sent: the account changed before it went out", description));
                if (done) done(app, false);
            };
        }
        auto r = h.place_order(request.symbol, side_word(request.side), request.quantity,
                               request.market ? "MARKET" : "LIMIT", request.market ? std::nullopt : request.limit,
                               std::nullopt, request.tif, std::nullopt);
        return placed(request, description, say, done, std::move(r));
    };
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
        const double filled = std::abs(order.filledQuantity.value_or(order.quantity.value_or(0.0)));
        if (order.averagePrice) return fmt::format("filled {} @ {:.2f}", quantity_text(filled), *order.averagePrice);
        return fmt::format("filled {}", quantity_text(filled));
    }
    if (status == "CANCELLED" || status == "CANCELED") return "cancelled";
    if (status == "REJECTED") return fmt::format("rejected: {}", order.rejectReason.value_or("no reason given"));
    if (status == "EXPIRED") return "expired";
    return {};
}

std::string order_update_line(const Order& order) {
    const std::string words = order_end_words(order);
    if (words.empty()) return {};
    return fmt::format("Order {} {}", order.orderId.value_or(order.orderChainId.value_or("?")), words);
}

void follow_order_updates(App& app, const std::vector<Order>& orders) {
    for (const Order& order : orders) {
        for (auto it = app.unknown_outcomes.begin(); it != app.unknown_outcomes.end(); ++it) {
            if (!matches(*it, order)) continue;
            const std::string id = order.orderId.value_or(*order_key(order));
            it->say(app, fmt::format("{} → order {} {} (found after checking)", it->description, id,
                                     order.status.value_or("accepted")));
            app.followed_orders.insert_or_assign(id, it->description);
            app.unknown_outcomes.erase(it);
            break;
        }
        for (auto it = app.followed_orders.begin(); it != app.followed_orders.end(); ++it) {
            if (!is_id_of(order, it->first)) continue;
            if (std::string line = order_update_line(order); !line.empty()) {
                app.status = std::move(line);
                app.followed_orders.erase(it);
            }
            break;
        }
    }
}

bool expire_unknown_outcomes(App& app, SteadyClock::time_point now) {
    bool said = false;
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
