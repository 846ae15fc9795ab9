/*
 * Changes working orders, either by a modify under the same id or, where the broker cannot do
 * that, by cancelling the old order and placing a new one after it ended. submit_change gives
 * submit_order a callback that picks the route. Modifies run one at a time per order: one
 * unanswered, at most one waiting, and the newest request kept as the base for further nudges. A
 * replace stays in its map until advance_replaces sees the old order's end, or a failure, the
 * deadline or a drop removes it. Lane jobs only call the broker; the functions they return change
 * the app's state.
 */
#include "trading/order_change.hpp"

#include <algorithm>
#include <cmath>

#include "kesmarin/order_book.hpp"
#include "kesmarin/order_check.hpp"
#include "screen/cells.hpp"
#include "session/broker_calls.hpp"
#include "session/connection_state.hpp"
#include "session/ticks.hpp"
#include "trading/cancels_in_flight.hpp"
#include "trading/held_elsewhere.hpp"

namespace kesmarin::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An absent or unlisted word gives no type; request_of then gives no request, and the order cannot
// be nudged.
std::optional<OrderType> type_of(const std::optional<std::string>& word) {
    if (word == "LIMIT") return OrderType::Limit;
    if (word == "MARKET") return OrderType::Market;
    if (word == "STOP" || word == "STOP_MARKET") return OrderType::StopMarket;
    if (word == "STOP_LIMIT") return OrderType::StopLimit;
    return std::nullopt;
}

TimeInForce time_in_force_of(const Order& order) {
    const auto& word = order.tif ? order.tif : order.timeInForce;
    if (word == "GTC") return TimeInForce::Gtc;
    if (word == "IOC") return TimeInForce::Ioc;
    return TimeInForce::Day;
}

// The sign is dropped, so fills of -30 and 30 both count as 30; a missing quantity counts as 0.
double filled_of(const Order& order) { return std::abs(order.filledQuantity.value_or(0.0)); }

// Two absent prices match, so a limit order's missing stop does not keep its change in flight. The
// tolerance absorbs floating-point noise.
bool same_price(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::abs(*a - *b) < 1e-9);
}

// A change in flight is over once the order shown carries its prices, or the order ended.
void settle_changes(App& app) {
    std::erase_if(app.trading.changes_in_flight, [&](const auto& entry) {
        // An unanswered change keeps its entry whatever the row shows, even an ended order. The
        // answer takes the id out of changes_unanswered first and settles after that.
        if (app.trading.changes_unanswered.contains(entry.first)) return false;
        const PackedOrder* order = app.state.session_orders.row(entry.first);
        if (order == nullptr || is_terminal_status(order->get<&Order::status>())) return true;
        const OrderRequest& asked = entry.second;
        return same_price(order->get<&Order::limitPrice>(), asked.limit_price) &&
               same_price(order->get<&Order::stopPrice>(), asked.stop_price);
    });
}

// Declared ahead because it and send_modify call each other: the answer to one change sends the
// next.
void send_waiting_change(App& app, const std::string& order_id, const Say& say);

// The change under the order's own id: "Order 12 changed: SELL 10 AAPL @ 190.30". A change of an
// order whose last change is unanswered waits for that answer (only the newest waits).
void send_modify(App& app, const std::string& order_id, OrderRequest order, const Say& say) {
    const std::string description = describe(order);
    // Written before the check below, so the entry is the newest request even when that one has to
    // wait. With 190.31 unanswered and 190.32 waiting, the next nudge up by 0.01 asks for 190.33,
    // which then takes the waiting place of 190.32.
    app.trading.changes_in_flight.insert_or_assign(order_id, order);
    if (app.trading.changes_unanswered.contains(order_id)) {
        say(app, fmt::format("Changing order {} to {} once its last change is answered…", order_id, description));
        app.trading.changes_waiting.insert_or_assign(order_id, std::move(order));
        return;
    }
    app.trading.changes_unanswered.insert(order_id);
    // Set before the job copies the order, so the request given to the broker and the job's own
    // start limit carry the same time.
    order.deadline = SteadyClock::now() + kSendWithin;
    say(app, fmt::format("Changing order {} to {}…", order_id, description));
    LaneJob job;
    job.start_by = order.deadline;
    job.run = [=](BrokerHandle& h) -> Outcome {
        auto r = h.modify_order(order_id, order);
        return [=, r = std::move(r)](App& now) {
            // Taken, it stays in flight until the order shown carries it (the stream may lag
            // behind the answer): a nudge meanwhile moves on from it, not from the old price.
            now.trading.changes_unanswered.erase(order_id);
            // With another change waiting, the entry already describes that one and not the change
            // that failed, so it stays.
            if (!r && !now.trading.changes_waiting.contains(order_id)) now.trading.changes_in_flight.erase(order_id);
            settle_changes(now);
            // Must come after the id has left changes_unanswered, or send_modify would only park
            // the waiting change again. It also writes back the entry that settle_changes may just
            // have removed.
            send_waiting_change(now, order_id, say);
            if (r) {
                say(now, fmt::format("Order {} changed: {}{}", order_id, description, *r));
            } else if (r.error().not_sent()) {
                say(now, fmt::format("Change of order {} not sent: {}", order_id, r.error().message()));
            } else if (r.error().outcome_unknown()) {
                say(now, fmt::format("Change of order {}: outcome unknown — check the orders table", order_id));
            } else {
                say(now, fmt::format("Change of order {} refused: {}", order_id, r.error()));
            }
        };
    };
    // A job that never ran takes the waiting change down with it, whereas a change the broker call
    // failed still lets the waiting one go.
    job.not_run = [=](std::string why) -> Outcome {
        return [=](App& now) {
            now.trading.changes_unanswered.erase(order_id);
            now.trading.changes_waiting.erase(order_id);
            now.trading.changes_in_flight.erase(order_id);
            say(now, fmt::format("Change of order {} {}", order_id, why));
        };
    };
    on_trading_lane(app, std::move(job));
}

// The change that waited for the one before it to be answered goes now.
void send_waiting_change(App& app, const std::string& order_id, const Say& say) {
    auto waiting = app.trading.changes_waiting.extract(order_id);
    if (waiting.empty()) return;
    const PackedOrder* order = app.state.session_orders.row(order_id);
    if (order == nullptr || is_terminal_status(order->get<&Order::status>())) {
        // The entry stood for the change that is now not sent, so it goes too.
        app.trading.changes_in_flight.erase(order_id);
        say(app, fmt::format("Order {} is no longer working — its next change was not sent", order_id));
        return;
    }
    send_modify(app, order_id, std::move(waiting.mapped()), say);
}

// Ends a replace once: if the deadline has already removed it, a cancel that fails later finds no
// entry and says nothing more.
void give_up_replace(App& app, const std::string& order_id, const std::string& why) {
    const auto it = app.trading.replaces.find(order_id);
    if (it == app.trading.replaces.end()) return;
    // Copied because the erase destroys the entry that holds it.
    const Say say = it->second.say;
    app.trading.replaces.erase(it);
    say(app, fmt::format("Replace of order {} {} — nothing placed", order_id, why));
}

// The old order is cancelled first; its confirmation, on the stream, places the new one.
void start_replace(App& app, const Order& working, const std::string& order_id, OrderRequest order, const Say& say) {
    Replace replace;
    replace.description = describe(order);
    replace.next = std::move(order);
    replace.filled_before = filled_of(working);
    replace.deadline = SteadyClock::now() + app.trading.safety.cancel_confirm_wait;
    replace.say = say;
    say(app, fmt::format("Replacing order {} with {}: cancelling it first…", order_id, replace.description));
    app.trading.replaces.insert_or_assign(order_id, std::move(replace));
    // The replace says how the old order ended.
    app.trading.followed_orders.erase(order_id);
    const std::string account = working.account.value_or(app.state.current_account_id().value_or(""));
    // A cancel key pressed meanwhile sends no second cancel.
    note_cancel_sent(app, order_id);
    on_cancel_lane(app, {[account, order_id](BrokerHandle& h) -> Outcome {
                             auto r = h.cancel_order(account, order_id);
                             return [order_id, r = std::move(r)](App& now) {
                                 if (!r) {
                                     note_cancel_ended(now, order_id);
                                     return give_up_replace(now, order_id, fmt::format("stopped: cancel failed: {}", r.error()));
                                 }
                                 // A cancel the broker accepted is not yet the order's end. This
                                 // places the replacement now only if the row already shows a
                                 // final status; otherwise the replace stays open for a later
                                 // pass.
                                 advance_replaces(now);
                             };
                         },
                         [order_id](std::string why) -> Outcome {
                             return [order_id, why](App& now) {
                                 note_cancel_ended(now, order_id);
                                 give_up_replace(now, order_id, fmt::format("stopped: cancel {}", why));
                             };
                         },
                         std::nullopt});
}

// What the old order's end means for its replace: the words of why nothing is placed, or none
// when the new order may go.
std::optional<std::string> replace_blocked(const Order& old, const Replace& replace) {
    const OrderStatus status = order_status(old.status);
    const double filled = filled_of(old);
    if (status == OrderStatus::Filled) return fmt::format("stopped: it filled ({}) before its cancel", order_end_words(old));
    // With 20 filled when the replace began and 50 at the end, 30 filled in between. The
    // replacement's size does not allow for those 30, so placing it could trade them twice.
    if (filled > replace.filled_before + 1e-9) {
        return fmt::format("stopped: {} of it filled before its cancel", shares(filled - replace.filled_before));
    }
    // Of the final statuses only a cancelled one lets the replacement go.
    if (status != OrderStatus::Cancelled) return fmt::format("stopped: it ended {}", status_word(old.status));
    return std::nullopt;
}

// A replacement that arrived takes the selection from the order it replaced: the next nudge
// moves it, not the cancelled one.
void follow_successors(App& app) {
    if (app.trading.successors.empty()) return;
    for (const auto& [key, order] : app.state.session_orders) {
        const auto ref = order.get<&Order::clientOrderId>();
        // successors is keyed by the new order's client reference and holds the id of the order it
        // replaced.
        const auto it = ref ? app.trading.successors.find(std::string(*ref)) : app.trading.successors.end();
        if (it == app.trading.successors.end()) continue;
        // A selection the trader has moved elsewhere is left alone, but the entry is erased either
        // way, as the replacement has arrived.
        if (app.screen.selected_order_key == it->second) app.screen.selected_order_key = key;
        app.trading.successors.erase(it);
        if (app.trading.successors.empty()) return;
    }
}

// A nudge: the stop (a stop-limit's limit with it), else the limit, `ticks` ticks on, on the tick.
void move_by_ticks(const App& app, OrderRequest& order, int ticks) {
    // One tick size, taken at the stop if there is one, serves both prices, so their distance
    // holds: with a tick of 0.01, three ticks take a stop of 190.00 and a limit of 189.50 to
    // 190.03 and 189.53.
    const double anchor = order.stop_price ? *order.stop_price : order.limit_price.value_or(0.0);
    const double tick = tick_for(app, order.symbol, anchor);
    if (order.stop_price) order.stop_price = round_to_tick(*order.stop_price + ticks * tick, tick);
    if (order.limit_price) order.limit_price = round_to_tick(*order.limit_price + ticks * tick, tick);
}

// A nudge while the old order's cancel is under way moves the replacement still to be placed.
void nudge_replacement(App& app, const std::string& id, int ticks) {
    // The replace must exist, since at() throws on a missing id; nudge_selected_order checks for
    // it before calling.
    Replace& replace = app.trading.replaces.at(id);
    OrderRequest& next = replace.next;
    if (next.type == OrderType::Market) {
        app.say(fmt::format("Order {}'s replacement has no price to move", id));
        return;
    }
    move_by_ticks(app, next, ticks);
    // Rebuilt because advance_replaces describes the order with these words when it places it.
    replace.description = describe(next);
    replace.say(app, fmt::format("Order {}'s replacement moved to {} (its cancel is under way)", id, replace.description));
}

}  // namespace

std::optional<OrderRequest> request_of(const Order& order) {
    const auto type = type_of(order.type);
    if (!type || !order.instrument || !order.side) return std::nullopt;
    OrderRequest r;
    r.account = order.account.value_or("");
    r.symbol = *order.instrument;
    r.side = order.side == "SELL" ? Side::Sell : Side::Buy;
    r.type = *type;
    // Asks only for what is still open: 100 with 30 filled gives 70, with 30 kept in
    // filled_before. It does not go below zero when the fills exceed the quantity.
    r.quantity = std::max(0.0, std::abs(order.quantity.value_or(0.0)) - filled_of(order));
    r.filled_before = filled_of(order);
    r.outside_regular_hours = order.outsideRegularHours;
    // Prices are copied only for the types that use them, so a price left on a market order's row
    // does not reach the request.
    if (r.type == OrderType::Limit || r.type == OrderType::StopLimit) r.limit_price = order.limitPrice;
    if (r.stop()) r.stop_price = order.stopPrice;
    r.time_in_force = time_in_force_of(order);
    r.client_ref = order.clientOrderId.value_or("");
    return r;
}

void submit_change(App& app, const Order& working, OrderRequest changed, OrderVoice voice) {
    voice.say = or_status(std::move(voice.say));
    const auto key = order_key(working);
    if (!key || is_terminal_status(working.status)) {
        voice.say(app, fmt::format("Order {} is no longer working", key.value_or("?")));
        return;
    }
    const std::string order_id = working.orderId.value_or(*key);
    // Tested before the cancel below, because start_replace also notes a cancel for the old order.
    // The other way round, an order being replaced would be reported as merely being cancelled.
    if (app.trading.replaces.contains(order_id)) {
        voice.say(app, fmt::format("Order {} is being replaced — wait for its replacement", order_id));
        return;
    }
    if (cancel_in_flight(app, order_id)) {
        voice.say(app, fmt::format("Order {} is being cancelled — nothing changed", order_id));
        return;
    }
    // Decided once and captured by the callback, so the client reference chosen next fits the
    // route taken later, even if the connection changes in between. With no broker handle the
    // route is a replace.
    const bool in_place = app.connection.handle() && app.connection.handle()->modifies_orders();
    // IB keeps the order's reference; a replace is a new order with its own.
    changed.client_ref = in_place ? working.clientOrderId.value_or("") : std::string();
    // The quantity asked for is what stays open on top of the fills seen (a nudge's came with them).
    if (!changed.filled_before) changed.filled_before = filled_of(working);
    // Captures the id and looks the row up when it runs, since the order may have ended while the
    // change waited.
    voice.send_instead = [order_id, in_place, say = voice.say](App& now, OrderRequest order) {
        const PackedOrder* still = now.state.session_orders.row(order_id);
        if (still == nullptr || is_terminal_status(still->get<&Order::status>())) {
            say(now, fmt::format("Order {} is no longer working — nothing changed", order_id));
        } else if (cancel_in_flight(now, order_id)) {
            // Cancelled by the trader while the change waited (for a fresh quote, a question):
            // a replacement would bring back what was cancelled.
            say(now, fmt::format("Order {} is being cancelled — nothing changed", order_id));
        } else if (in_place) {
            send_modify(now, order_id, std::move(order), say);
        } else {
            start_replace(now, still->unpack(), order_id, std::move(order), say);
        }
    };
    submit_order(app, std::move(changed), std::move(voice));
}

void nudge_selected_order(App& app, const SessionView& view, int ticks) {
    const std::optional<Order>& order = view.selected_order;
    if (app.screen.focus != Focus::Orders || !order) {
        app.say("No order selected — Tab to the orders table, ↑↓ to select");
        return;
    }
    const std::string id = order->orderId.value_or(order_key(*order).value_or(""));
    if (auto why = held_elsewhere(app, id)) {
        app.say(std::move(*why));
        return;
    }
    // Comes before the status check: until advance_replaces takes the entry out, a nudge belongs
    // to the replacement, even if the old row already shows its end.
    if (app.trading.replaces.contains(id)) return nudge_replacement(app, id, ticks);
    if (is_terminal_status(order->status)) {
        // Between the sending of a replacement and the arrival of its row, successors still names
        // the old order. That tells a replaced order from one that was simply cancelled.
        const bool replaced = std::ranges::any_of(app.trading.successors, [&](const auto& s) { return s.second == id; });
        app.say(replaced ? fmt::format("Order {} was replaced — its replacement is on its way", id)
                         : fmt::format("Order {} already {}", id, status_word(order->status)));
        return;
    }
    auto request = request_of(*order);
    // The row may lag behind, so the change in flight is the base. From the row alone, two quick
    // nudges up by 0.01 from 190.30 would both ask for 190.31.
    if (request && app.trading.changes_in_flight.contains(id)) request = app.trading.changes_in_flight.at(id);
    if (!request || request->type == OrderType::Market) {
        app.say(fmt::format("Order {} has no price to move", id));
        return;
    }
    move_by_ticks(app, *request, ticks);
    OrderVoice voice;
    voice.refused = fmt::format("Order {} not moved", id);
    submit_change(app, *order, std::move(*request), std::move(voice));
}

void advance_replaces(App& app) {
    settle_changes(app);
    // Ids are collected first because the second loop takes entries out of the map being walked
    // here. An order with no row is passed over and stays open until its deadline.
    std::vector<std::string> settled;
    for (const auto& [id, replace] : app.trading.replaces) {
        const PackedOrder* old = app.state.session_orders.row(id);
        if (old != nullptr && is_terminal_status(old->get<&Order::status>())) settled.push_back(id);
    }
    for (const std::string& id : settled) {
        // Taken out before anything is said or sent, so a later pass cannot place the same
        // replacement again. The node keeps the replace alive for the rest of the loop body.
        auto node = app.trading.replaces.extract(id);
        Replace& replace = node.mapped();
        const Order old = *app.state.session_orders.find(id);
        if (auto blocked = replace_blocked(old, replace)) {
            replace.say(app, fmt::format("Replace of order {} {} — nothing placed", id, *blocked));
            continue;
        }
        replace.say(app, fmt::format("Order {} cancelled — placing its replacement", id));
        if (app.connection.handle()) {
            replace.next.client_ref = app.connection.handle()->client_reference();
            // Recorded before the order is sent, so its row finds the entry however soon it
            // arrives.
            app.trading.successors.insert_or_assign(replace.next.client_ref, id);
        }
        // Copied before replace.next is moved away; the callback needs it after this loop has
        // ended.
        const std::string ref = replace.next.client_ref;
        send_decided_order(app, std::move(replace.next), fmt::format("{} (replacing order {})", replace.description, id),
                           replace.say, [ref](App& now, const std::optional<std::string>& taken_as) {
                               // An order that was not taken will bring no row to clear the entry,
                               // and the old order would go on being reported as having a
                               // replacement on its way.
                               if (!taken_as) now.trading.successors.erase(ref);
                           });
    }
    // Runs even when no replace was settled in this pass, to pick up replacements sent by earlier
    // ones.
    follow_successors(app);
}

bool expire_replaces(App& app, SteadyClock::time_point now) {
    std::vector<std::string> late;
    for (const auto& [id, replace] : app.trading.replaces) {
        if (now >= replace.deadline) late.push_back(id);
    }
    // With the entry gone, a cancel confirmed after this places nothing. The ids were collected
    // first because give_up_replace erases from the map.
    for (const std::string& id : late) give_up_replace(app, id, "stopped: its cancel was not confirmed (the order may still be working)");
    return !late.empty();
}

// The earliest deadline of the open replaces, or none when there are none.
std::optional<SteadyClock::time_point> next_replace_deadline(const TradingState& trading) {
    std::optional<SteadyClock::time_point> next;
    for (const auto& [id, replace] : trading.replaces) {
        if (!next || replace.deadline < *next) next = replace.deadline;
    }
    return next;
}

// Calls off only the placing: a cancel already sent is not taken back, so an old order may still
// end with nothing in its place.
void drop_replaces(App& app, const std::string& why) {
    std::vector<std::string> ids;
    for (const auto& [id, replace] : app.trading.replaces) ids.push_back(id);
    for (const std::string& id : ids) give_up_replace(app, id, fmt::format("dropped: {}", why));
}

}  // namespace kesmarin::tui
