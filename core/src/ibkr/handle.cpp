/*
 * Turns the application's requests into TWS calls on one shared client, and keeps the records by
 * which later answers are understood. A new order is built, checked against its account, session,
 * deadline and turn, recorded, written, and then waited on for TWS's first word. Market data
 * requests are recorded under their ids before they go and taken out again when refused. Orders,
 * quotes, positions, the account and the client each have their own mutex, released before
 * anything is written; only new_ids_mutex_ is held across a write. Account switches and renewals
 * raise counters that waiting threads watch.
 */
#include <cmath>
#include <limits>

#include <fmt/ranges.h>

#include "kesmarin/account_guard.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/ibkr/day_orders.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/order_errors.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/order_check.hpp"
#include "kesmarin/parse_integer.hpp"
#include "kesmarin/send_turn.hpp"

namespace kesmarin::ibkr {

namespace {

// Why an order whose turn never came was not sent: the one keyed before it stalled on its way out.
constexpr std::string_view kBehindEarlierOrder = "its time to reach TWS passed behind an earlier order";

// TWS separates trading-hours entries with ";".
std::optional<std::string> joined_trading_hours(const std::string& hours) {
    // Empty entries are dropped, so "a;;b;" becomes "a; b", and text with no entry at all gives
    // nothing.
    std::string out;
    std::size_t start = 0;
    while (start <= hours.size()) {
        // The last entry has no separator: find returns npos, min brings it down to the size, and
        // the next start lies past the end, which stops the loop.
        const std::size_t end = std::min(hours.find(';', start), hours.size());
        if (end > start) {
            if (!out.empty()) out += "; ";
            out.append(hours, start, end - start);
        }
        start = end + 1;
    }
    return out.empty() ? std::nullopt : std::optional(out);
}

std::optional<std::string> non_empty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional(text);
}

// The limit that closes at once outside regular hours: the reference price moved by the collar
// towards the market, rounded to the tick back inside the collar.
double marketable_limit(double reference, bool buy, double collar_percent, double tick) {
    // With a reference of 10.03, a collar of 1 percent and a tick of 0.01, a buy gets 10.1303 and
    // is cut to 10.13; a sell gets 9.9297 and is raised to 9.93. Both stay within the collar.
    const double raw = reference * (1 + (buy ? collar_percent : -collar_percent) / 100);
    // Written as a negation so that NaN takes the fallback as well as zero and negative ticks.
    if (!(tick > 0)) tick = fallback_tick(raw);
    const double ticks = raw / tick;
    // The small allowance absorbs division error: a price that is 1013 ticks but computes as
    // 1012.9999999999 would otherwise lose a whole tick on a buy.
    const double inside = buy ? std::floor(ticks + 1e-9) : std::ceil(ticks - 1e-9);
    return round_to_tick(inside * tick, tick);
}

}  // namespace

IbkrHandle::IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account_id,
                       std::vector<std::string> managed, bool allow_live, std::shared_ptr<OrderTimes> times,
                       std::shared_ptr<DayFills> fills)
    : shutdown_(std::move(shutdown)),
      times_(std::move(times)),
      fills_(std::move(fills)),
      client_(std::move(client)),
      account_id_(std::move(account_id)),
      managed_(std::move(managed)),
      allow_live_(allow_live) {}

// Hands out a shared copy, so a caller can go on using the client after the lock is released, even
// if disconnect clears client_ meanwhile. Each operation should take it once and keep that copy.
Result<std::shared_ptr<tws::Client>> IbkrHandle::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(Error::broker("IBKR client disconnected"));
    return client_;
}

std::string IbkrHandle::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

// Builds the TWS form of a request without sending anything or taking an id, so a request that
// fails here leaves no trace. New orders, brackets and changes all start from it.
Result<tws::Order> IbkrHandle::tws_order(const OrderRequest& r) {
    tws::Order order;
    order.action = std::string(to_string(r.side));
    const bool needs_limit = r.type == OrderType::Limit || r.type == OrderType::StopLimit;
    const bool needs_stop = r.stop();
    // Checked before the prices are copied, so a limit or stop order cannot leave here without the
    // price it needs.
    if (needs_limit && !r.limit_price) return fail(Error::broker("Limit price required for LIMIT orders"));
    if (needs_stop && !r.stop_price) return fail(Error::broker("Stop price required for STOP orders"));
    switch (r.type) {
        case OrderType::Market: order.order_type = "MKT"; break;
        case OrderType::Limit: order.order_type = "LMT"; break;
        case OrderType::StopMarket: order.order_type = "STP"; break;
        case OrderType::StopLimit: order.order_type = "STP LMT"; break;
    }
    if (needs_limit) order.limit_price = r.limit_price;
    if (needs_stop) order.aux_price = r.stop_price;
    // A new market or plain stop order drops the flag silently; it takes effect only where there
    // is a limit price.
    order.outside_rth = r.outside_regular_hours && needs_limit;
    order.tif = std::string(to_string(r.time_in_force));
    order.total_quantity = r.quantity;
    order.account = r.account;
    order.order_ref = r.client_ref;
    return order;
}

// Returns the order id once TWS has said something about the order, even if that word is a
// rejection. The errors differ in meaning: one made by not_sent says nothing went out, one made by
// outcome_unknown says the order may be live.
Result<std::string> IbkrHandle::place_order(const OrderRequest& r) {
    auto order = tws_order(r);
    if (!order) return fail(order.error());
    auto id = send_new_order(r.symbol, std::move(*order), r.deadline, "", r.turn);
    if (!id) return fail(id.error());
    return std::to_string(*id);
}

// The gate an order passes before it is written. It has to come after any slow question to TWS,
// because the deadline is compared with the time at this call; waited_for only words the refusal,
// naming what used the time up.
Result<std::shared_ptr<tws::Client>> IbkrHandle::client_for_order(const std::string& account, Deadline deadline,
                                                                 std::string_view waited_for) const {
    if (account.empty()) return fail(Error::not_sent("no account was named for it"));
    auto client = this->client();
    // A missing client and a raised shutdown flag are refused alike: disconnect raises the flag
    // before it drops the client, so either may be seen first.
    if (!client || shutdown_->load()) return fail(Error::not_sent("the session ended first"));
    // The last moment before its bytes go: an order must not go out late, nor on a session given up.
    if (std::chrono::steady_clock::now() > deadline) {
        return fail(Error::not_sent(waited_for.empty() ? std::string("its time to reach TWS passed")
                                                       : fmt::format("TWS took too long ({})", waited_for)));
    }
    return client;
}

Result<tws::Answer<tws::OrderAck>> IbkrHandle::send_order_bytes(tws::Client& client, int order_id,
                                                                const std::string& symbol, const tws::Order& order) {
    {
        std::lock_guard lock(orders_mutex_);
        // Recorded before the write, so placed_order knows the order even if word of it arrives
        // before place_order returns. For a change, the new contents replace those sent earlier.
        placed_.insert_or_assign(order_id, tws::OpenOrder{order_id, tws::stock(symbol), order, {"PendingSubmit"}});
    }
    auto sent = client.place_order(order_id, tws::stock(symbol), order);
    if (!sent) return fail(Error::broker("Failed to place order: " + sent.error()));
    return std::move(*sent);
}

// Waits for the first word about an order already written. That word is handed on as it is, a
// refusal included, and the caller decides what it means.
Result<tws::OrderAck> IbkrHandle::await_ack(tws::Answer<tws::OrderAck>& answer, int order_id) const {
    auto ack = answer.next(ack_wait);
    if (ack.is_item()) return std::move(*ack.item);
    // A closed link and a silent TWS both end as an unknown outcome, not as a failure: the bytes
    // are out and the order may be working, so a caller that simply sent it again could double it.
    // A wait of 1500 ms reads as "1.5 s".
    const std::string why = ack.kind == tws::Received<tws::OrderAck>::Kind::failed
                                ? std::string("the link closed before TWS answered")
                                : fmt::format("no word from TWS within {} s", ack_wait.count() / 1000.0);
    return fail(Error::outcome_unknown(Error::broker(fmt::format("order {} sent: {}", order_id, why))));
}

Result<int> IbkrHandle::send_new_order(const std::string& symbol, tws::Order order, Deadline deadline,
                                       std::string_view waited_for, const std::shared_ptr<SendTurn>& turn) {
    auto client = client_for_order(order.account, deadline, waited_for);
    if (!client) return fail(client.error());
    // The id is taken in the order's turn too: TWS wants ids to rise in the order they arrive.
    if (!start_turn(turn)) return fail(Error::not_sent(std::string(kBehindEarlierOrder)));
    // Held from taking the id until the order is written. Were it released in between, another
    // thread could take the next id and write first, and TWS would see the higher id before the
    // lower.
    std::unique_lock new_id(new_ids_mutex_);
    const int order_id = (*client)->take_order_id();
    auto answer = send_order_bytes(**client, order_id, symbol, order);
    // Released before the wait for TWS, so a slow acknowledgement of this order does not hold back
    // the next one.
    new_id.unlock();
    turn_written(turn);
    if (!answer) return fail(answer.error());
    // Written is not taken: only TWS's word about the order says it has it. Its rejection, if
    // that is the word, comes through the order stream.
    if (auto ack = await_ack(*answer, order_id); !ack) return fail(ack.error());
    return order_id;
}

// Sends an order again under its own id, which TWS takes as a change. The text returned is empty
// unless a bracket's children were to follow the new size; then it says what became of each.
// Failure to resize a child is told in that text, not as an error, since the entry's change
// already stands.
Result<std::string> IbkrHandle::modify_order(const std::string& order_id, const OrderRequest& r) {
    const auto id = parse_integer<std::int32_t>(order_id);
    if (!id) return fail(Error::broker("Invalid order ID: " + order_id));
    auto order = tws_order(r);
    if (!order) return fail(order.error());
    // TWS reads the quantity as the order's new total: a partly filled order keeps its fills.
    order->total_quantity = r.quantity + r.filled_before.value_or(0.0);
    // Wider than the rule tws_order applies to a new order: here a plain stop keeps the flag and
    // only a market order loses it.
    order->outside_rth = r.outside_regular_hours && r.type != OrderType::Market;
    // Taken before the send, which overwrites the entry in placed_: afterwards the old total might
    // be gone and a change of size could not be seen.
    const auto held = held_order(*id);
    if (held) {
        // A bracket's child stays in its family, whichever session placed it.
        order->parent_id = held->order.parent_id;
        order->oca_group = held->order.oca_group;
        order->oca_type = held->order.oca_type;
    }
    auto client = client_for_order(order->account, r.deadline, "");
    if (!client) return fail(client.error());
    {
        std::lock_guard lock(orders_mutex_);
        // Marked before the bytes go, so that whoever reads a refusal from the stream already
        // finds modify_requested true.
        modifies_.insert(*id);
    }
    if (auto sent = send_change(**client, *id, r.symbol, *order); !sent) return fail(sent.error());
    // Totals are doubles, so a difference within 1e-9 counts as the same size. An order unknown to
    // this session has no old total to compare and leaves its children alone.
    const bool resized = held && std::abs(held->order.total_quantity - order->total_quantity) > 1e-9;
    // A child's own change stops here: only a parent's new size is passed on.
    if (!resized || order->parent_id != 0) return std::string();
    // The children follow at once, past the entry's deadline too: a bracket at two sizes leaves
    // shares unprotected, or protects shares never bought.
    return resize_children(**client, *id, order->total_quantity);
}

// Unlike a new order, whose rejection is left to the stream, a change waits for TWS's word and
// turns a refusal into an error for the caller. Success therefore means that TWS answered with
// something other than a refusal.
Result<> IbkrHandle::send_change(tws::Client& client, int order_id, const std::string& symbol, const tws::Order& order) {
    auto answer = send_order_bytes(client, order_id, symbol, order);
    if (!answer) return fail(answer.error());
    auto ack = await_ack(*answer, order_id);
    if (!ack) return fail(ack.error());
    // A refusal leaves the order as it was (the stream does not take it for the order's rejection).
    if (const auto* error = std::get_if<tws::ErrorMessage>(&*ack)) {
        const auto meaning = order_error_meaning(*error, false);
        // Warnings and informational messages arrive as errors too, but the change stands, so they
        // must not be reported as a refusal.
        if (meaning.kind != OrderErrorMeaning::Kind::Warning && meaning.kind != OrderErrorMeaning::Kind::Informational) {
            return fail(Error::broker(meaning.reason));
        }
    }
    return {};
}

namespace {

// A bracket's child by what it does, as the bracket's dialog names it: the limit takes the
// profit, the stop limits the loss.
std::string child_name(const tws::OpenOrder& child) {
    const std::string& type = child.order.order_type;
    // A child of type LMT with id 1002 is "TP 1002", a stop of either kind "SL 1002", and a market
    // child "order 1002".
    const std::string role = type == "LMT" ? "TP" : type == "STP" || type == "STP LMT" ? "SL" : "order";
    return fmt::format("{} {}", role, child.order_id);
}

}  // namespace

// Gives each working child the parent's new total, one after another, waiting for TWS's word on
// each. A child that fails is written down with its reason and the loop goes on, so one refusal
// does not keep the others at the old size.
std::string IbkrHandle::resize_children(tws::Client& client, int parent, double total) {
    std::vector<std::string> resized;
    std::vector<std::string> kept;
    // Each child is a copy, so editing it leaves held_ as TWS last reported it, and orders_mutex_
    // is free while the sends wait for answers.
    for (tws::OpenOrder child : working_children(parent)) {
        tws::Order& o = child.order;
        const std::string type = o.order_type;
        const std::string name = child_name(child);
        // Sent again, an order keeps only the fields this client writes: one of another type
        // (a trailing stop) would lose what makes it.
        if (type != "LMT" && type != "STP" && type != "STP LMT" && type != "MKT") {
            kept.push_back(fmt::format("{} ({}) kept {}: change it in TWS", name, type, o.total_quantity));
            continue;
        }
        // Kept for the message: the copy's own quantity is overwritten next, and a child that
        // could not be changed still stands at this one.
        const double before = o.total_quantity;
        o.total_quantity = total;
        // Without it TWS would hold the change instead of acting on it.
        o.transmit = true;
        // TWS reports 0 as the price an order type has none of.
        if (type != "LMT" && type != "STP LMT") o.limit_price.reset();
        if (type != "STP" && type != "STP LMT") o.aux_price.reset();
        {
            std::lock_guard lock(orders_mutex_);
            // Each child needs its own mark, since a refusal names the child's id and not the
            // parent's.
            modifies_.insert(child.order_id);
        }
        if (auto sent = send_change(client, child.order_id, child.contract.symbol, o); sent) {
            resized.push_back(name);
        } else {
            kept.push_back(fmt::format("{} kept {}: {}", name, before, sent.error().message()));
        }
    }
    // " (TP 1002, SL 1003 now 8)"; a child not resized says why: " (TP 1002 now 8; SL 1003 kept 5: …)".
    if (resized.empty() && kept.empty()) return "";
    // The resized children share one entry at the front. With TP 1002 resized to 8 and SL 1003
    // refused, kept holds two entries, which the last line joins with a semicolon.
    if (!resized.empty()) kept.insert(kept.begin(), fmt::format("{} now {}", fmt::join(resized, ", "), total));
    return fmt::format(" ({})", fmt::join(kept, "; "));
}

// Looks up an order's last known contents, or nothing if neither map has the id.
std::optional<tws::OpenOrder> IbkrHandle::held_order(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    // What was reported through note_open_order comes before what this client sent, as TWS's view
    // may hold changes made elsewhere. placed_ covers an order not yet reported.
    if (const auto it = held_.find(order_id); it != held_.end()) return it->second;
    if (const auto it = placed_.find(order_id); it != placed_.end()) return it->second;
    return std::nullopt;
}

// Searches held_ alone, because only there is the status kept up to date. A filled or cancelled
// child is left out: sending it again with a new size would be pointless at best.
std::vector<tws::OpenOrder> IbkrHandle::working_children(int parent) const {
    std::lock_guard lock(orders_mutex_);
    std::vector<tws::OpenOrder> out;
    for (const auto& [id, o] : held_) {
        if (o.order.parent_id == parent && !is_terminal_status(normalize_order_status(o.state.status))) out.push_back(o);
    }
    return out;
}

// Replaces the whole entry, so parent, group, prices and status stay from one and the same report.
void IbkrHandle::note_open_order(const tws::OpenOrder& open) {
    std::lock_guard lock(orders_mutex_);
    held_.insert_or_assign(open.order_id, open);
}

void IbkrHandle::note_order_status(int order_id, const std::string& status) {
    std::lock_guard lock(orders_mutex_);
    // Only the status changes, and a status for an order not yet reported is dropped. A terminal
    // one takes the order out of working_children while its entry stays.
    if (const auto it = held_.find(order_id); it != held_.end()) it->second.state.status = status;
}

// Sends an entry with its take-profit and stop-loss as one family. The gate and the turn are those
// of a single new order, passed once for all three, and the id returned is the entry's.
Result<std::string> IbkrHandle::place_bracket(const BracketRequest& b) {
    auto entry = tws_order(b.entry);
    if (!entry) return fail(entry.error());
    auto client = client_for_order(entry->account, b.entry.deadline, "");
    if (!client) return fail(client.error());
    if (!start_turn(b.entry.turn)) return fail(Error::not_sent(std::string(kBehindEarlierOrder)));
    // One hold covers all three ids and all three writes, so no other new order comes between
    // them. With 1001 as the next id, the entry takes 1001 and the children 1002 and 1003, and the
    // entry arrives before the children that name it as parent.
    std::unique_lock new_ids(new_ids_mutex_);
    const int parent_id = (*client)->take_order_id();
    const int take_profit_id = (*client)->take_order_id();
    const int stop_loss_id = (*client)->take_order_id();
    // The children: the other side, the entry's quantity and time in force, one OCA group.
    tws::Order child;
    child.action = b.entry.side == Side::Buy ? "SELL" : "BUY";
    child.total_quantity = entry->total_quantity;
    child.tif = entry->tif;
    child.account = entry->account;
    child.parent_id = parent_id;
    // The parent's id is part of the name, so two brackets with the same client reference do not
    // share a group and cancel each other's exits.
    child.oca_group = fmt::format("bracket {} {}", parent_id, b.entry.client_ref);
    // A partial fill of one takes its shares off the other: the rest of the position stays covered.
    child.oca_type = 2;
    tws::Order take_profit = child;
    take_profit.order_type = "LMT";
    take_profit.limit_price = b.take_profit;
    // The take-profit follows the entry's choice on trading outside regular hours; the stop is not
    // given it.
    take_profit.outside_rth = entry->outside_rth;
    take_profit.order_ref = b.entry.client_ref + "-tp";
    // Sent second, the take-profit must wait like the entry: transmitting it would release the
    // family before its stop exists. The stop leaves this field at its default.
    take_profit.transmit = false;
    tws::Order stop_loss = child;
    stop_loss.order_type = "STP";
    stop_loss.aux_price = b.stop_loss;
    stop_loss.order_ref = b.entry.client_ref + "-sl";
    // Nothing is transmitted before the last child: the entry never works unprotected.
    entry->transmit = false;
    auto answer = send_order_bytes(**client, parent_id, b.entry.symbol, *entry);
    // A failed write of the entry ends the bracket before either child is sent.
    if (!answer) return fail(answer.error());
    for (const auto& [id, order] : {std::pair{take_profit_id, &take_profit}, std::pair{stop_loss_id, &stop_loss}}) {
        if (auto sent = send_order_bytes(**client, id, b.entry.symbol, *order); !sent) {
            // The entry is already with TWS by now, and perhaps one child too, so the outcome is
            // unknown rather than failed.
            return fail(Error::outcome_unknown(Error::broker(fmt::format("bracket {} sent in part: {}", parent_id, sent.error()))));
        }
    }
    new_ids.unlock();
    turn_written(b.entry.turn);
    // Only the entry's acknowledgement is waited for; what TWS says of the children comes through
    // the order stream.
    if (auto ack = await_ack(*answer, parent_id); !ack) return fail(ack.error());
    return std::to_string(parent_id);
}

// Success means the request was written, not that the order is gone.
Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/, const std::string& order_id) {
    const auto id = parse_integer<std::int32_t>(order_id);
    if (!id) return fail(Error::broker("Invalid order ID: " + order_id));
    auto client = this->client();
    if (!client) return fail(client.error());
    {
        std::lock_guard lock(orders_mutex_);
        // Marked first, so a confirmation or refusal that comes at once already finds
        // cancel_requested true.
        cancels_.insert(*id);
    }
    // Not waited for: cancels go out together however slowly TWS confirms them. The confirmation
    // (the order's status) or the refusal (its error) comes through the order stream.
    if (auto sent = (*client)->cancel_order(*id); !sent) {
        return fail(Error::broker("Failed to cancel order: " + sent.error()));
    }
    return fmt::format("Cancel of order {} sent", *id);
}

// Closes a position with one order for the other side. The order of steps matters: the contract
// details may take long, so the position is compared after them, and send_new_order checks the
// deadline last of all. A changed position or a passed deadline ends as not sent.
Result<CloseSent> IbkrHandle::close_position(const CloseRequest& request) {
    const double quantity = std::abs(request.quantity);
    // Infinity and NaN are refused along with zero, before any of them can become an order's size.
    if (!std::isfinite(quantity) || quantity == 0) {
        return fail(Error::broker(fmt::format("No position in {} to close", request.symbol)));
    }
    auto client = this->client();
    if (!client) return fail(client.error());
    // The sign carries the side: -50 is a short position, closed by buying 50.
    const bool buy = request.quantity < 0;
    tws::Order order;
    order.action = buy ? "BUY" : "SELL";
    order.total_quantity = quantity;
    order.tif = "DAY";
    order.account = request.account;
    order.order_ref = request.client_ref;
    // The hours decide the form; without them the limit form is the one that fills either way.
    auto details = (*client)->contract_details(tws::stock(request.symbol), kAnswerTimeout);
    // A failed or empty answer is no reason to give up the close: it leaves no details, and the
    // limit form is used.
    const tws::ContractDetails* d = details && !details->empty() ? &details->front() : nullptr;
    // Only a definite yes allows a market order; unknown hours count as outside the session.
    const bool regular = d != nullptr && in_session(d->liquid_hours, d->time_zone_id, clock_.load()->now()) == true;
    // The position closed is the one TWS holds now: after a fill the screen's may be behind, and
    // closing it again would open the other way.
    if (auto held = broker_quantity(request.account, request.symbol); held && std::abs(*held - request.quantity) > 1e-9) {
        return fail(Error::not_sent(fmt::format("{} changed since the question (TWS holds {})", request.symbol, *held)));
    }
    if (regular) {
        order.order_type = "MKT";
    } else {
        // The negated comparison also refuses NaN, which would otherwise become the limit price.
        if (!request.reference_price || !(*request.reference_price > 0)) {
            return fail(Error::broker(fmt::format(
                "no quote for {} to price the close outside regular trading hours — wait for a quote", request.symbol)));
        }
        order.order_type = "LMT";
        // Without contract details the tick is passed as 0, and marketable_limit picks one by the
        // price.
        order.limit_price =
            marketable_limit(*request.reference_price, buy, request.collar_percent, d != nullptr ? d->min_tick : 0);
        order.outside_rth = true;
    }
    // Copied out because the order is moved into the send, and the text returned still needs the
    // price. It is set on every path that is not regular.
    const std::optional<double> limit = order.limit_price;
    auto id = send_new_order(request.symbol, std::move(order), request.deadline, "contract details", request.turn);
    if (!id) return fail(id.error());
    const std::string order_id = std::to_string(*id);
    if (regular) return CloseSent{order_id, fmt::format("market order {}", *id)};
    return CloseSent{order_id, fmt::format("limit order {} at {} outside RTH", *id, *limit)};
}

Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto found = (*client)->matching_symbols(query, kAnswerTimeout);
    if (!found) return fail(Error::broker("Symbol search failed: " + found.error()));
    std::vector<SymbolSuggest> out;
    for (const auto& d : *found) {
        SymbolSuggest s;
        s.id = std::to_string(d.contract.con_id);
        s.name = d.contract.symbol;
        // An empty text from TWS becomes an absent field, so a reader can tell missing from given.
        s.description = non_empty(d.contract.description);
        s.type = sec_type_name(d.contract.sec_type);
        s.exchange = non_empty(d.contract.primary_exchange);
        out.push_back(std::move(s));
    }
    return out;
}

Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto details = (*client)->contract_details(tws::stock(symbol), kAnswerTimeout);
    if (!details) return fail(Error::broker("Contract details failed: " + details.error()));
    if (details->empty()) return fail(Error::broker("No contract found for " + symbol));
    // If several contracts match the symbol, the first one answers for all.
    const tws::ContractDetails& d = details->front();
    Instrument i;
    i.id = std::to_string(d.contract.con_id);
    i.symbol = d.contract.symbol;
    // The contract's own description comes first and the long name fills in for an empty one.
    i.description = d.contract.description.empty() ? d.long_name : d.contract.description;
    i.type = sec_type_name(d.contract.sec_type);
    i.currency = d.contract.currency;
    // A tick of zero or less means none was given; the field stays unset so that nobody divides by
    // it.
    if (d.min_tick > 0) i.priceIncrement = d.min_tick;
    i.multiplier = parse_number(d.contract.multiplier);
    i.tradingHours = joined_trading_hours(d.trading_hours);
    // The regular hours decide whether an order may fill outside them; the record has no field
    // of its own for them.
    if (!d.liquid_hours.empty()) {
        i.additionalFields = std::map<std::string, std::string>{{"liquidHours", d.liquid_hours}, {"timeZoneId", d.time_zone_id}};
    }
    return i;
}

// TWS has no switch of its own: the handle's account is what every order carries, so it changes
// only to an account of this login that the live-account guard allows. The streams follow it:
// the switch event, the new account's positions, summary and P&L subscription.
Result<> IbkrHandle::switch_account(const std::string& account_id) {
    // Both checks come before the account is touched, so a refused switch leaves the account and
    // the counters as they were.
    if (auto r = check_managed(managed_, account_id); !r) return fail(r.error());
    if (auto r = guard_account(account_from_ibkr(account_id), allow_live_); !r) return fail(r.error());
    {
        std::unique_lock lock(account_mutex_);
        account_id_ = account_id;
        // Raised under the same lock as the account changes, so whoever sees the new count also
        // reads the new account. A switch to the account already in use raises it too.
        ++marks_.switches;
    }
    switched_.notify_all();
    return {};
}

IbkrHandle::Marks IbkrHandle::marks() const {
    std::shared_lock lock(account_mutex_);
    return marks_;
}

// Sleeps until the counters differ from those the caller last saw, or the time is up, and returns
// the current ones. A change made between the caller's look and this call is noticed at once,
// because the condition is tested before sleeping. The caller must compare the result: after a
// timeout it equals seen.
IbkrHandle::Marks IbkrHandle::wait_for_change(Marks seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(account_mutex_);
    switched_.wait_for(lock, timeout, [&] { return marks_ != seen; });
    return marks_;
}

// Wakes the same waiters as a switch but leaves the account alone; the separate counter lets them
// tell the two apart.
void IbkrHandle::renew() {
    {
        std::unique_lock lock(account_mutex_);
        ++marks_.renewals;
    }
    switched_.notify_all();
}

Result<std::vector<Position>> IbkrHandle::get_positions() {
    auto client = this->client();
    if (!client) return fail(client.error());
    return fetch_positions(**client, account_id());
}

Result<std::vector<Order>> IbkrHandle::get_orders() {
    auto client = this->client();
    if (!client) return fail(client.error());
    return fetch_open_orders(**client, account_id(), *times_);
}

Result<std::vector<Order>> IbkrHandle::request_order_history(std::int64_t, std::int64_t) {
    auto client = this->client();
    if (!client) return fail(client.error());
    auto history = fetch_day_history(**client, account_id(), *times_, *fills_, history_wait);
    if (!history) return history;
    // This client's own orders are the stream's: one that filled between the open orders' answer
    // and the executions' would be taken for ended.
    std::erase_if(*history, [this](const Order& o) {
        const auto id = o.orderId ? parse_integer<int>(*o.orderId) : std::nullopt;
        return id && placed_order(*id);
    });
    return history;
}

void IbkrHandle::set_clock(const Clock& clock) {
    // Only the address is stored, so the clock must outlive this handle or be replaced before it
    // goes.
    clock_.store(&clock);
    times_->set_clock(clock);
}

Result<> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
    auto client = this->client();
    if (!client) return fail(client.error());
    // An earlier request for the symbol is dropped before the new one, and its result is ignored.
    // Otherwise the old id would stay in quote_symbols_ and its stream go on with nothing left to
    // cancel it by. The loop ends at the first failure, and the symbols before it stay subscribed.
    for (const std::string& symbol : symbols) {
        (void)unsubscribe_quotes({symbol});
        // Recorded before it goes: TWS's refusal may come before the send returns, and must find
        // its symbol.
        const int id = (*client)->new_request_id();
        {
            // The two maps mirror each other, symbol to id and id to symbol, and must change under
            // one lock.
            std::lock_guard lock(quotes_mutex_);
            quote_requests_[symbol] = id;
            quote_symbols_[id] = symbol;
        }
        if (auto sent = (*client)->request_market_data(id, tws::stock(symbol)); !sent) {
            // Takes the record back, as nothing will ever answer this id.
            quote_refused(id);
            return fail(Error::broker(fmt::format("Market data for {}: {}", symbol, sent.error())));
        }
    }
    return {};
}

// Forgets the symbols first and cancels afterwards, outside the lock. Data still arriving for an
// old id then finds no symbol. Unknown and repeated symbols are skipped.
Result<> IbkrHandle::unsubscribe_quotes(const std::vector<std::string>& symbols) {
    std::vector<int> ids;
    {
        std::lock_guard lock(quotes_mutex_);
        for (const std::string& symbol : symbols) {
            const auto it = quote_requests_.find(symbol);
            if (it == quote_requests_.end()) continue;
            ids.push_back(it->second);
            quote_symbols_.erase(it->second);
            quote_requests_.erase(it);
        }
    }
    // Nothing to cancel is a success even without a client.
    if (ids.empty()) return {};
    auto client = this->client();
    if (!client) return fail(client.error());
    for (int id : ids) {
        if (auto r = (*client)->cancel_market_data(id); !r) return fail(Error::broker(r.error()));
    }
    return {};
}

std::optional<std::string> IbkrHandle::quote_symbol(int request_id) const {
    std::lock_guard lock(quotes_mutex_);
    const auto it = quote_symbols_.find(request_id);
    return it == quote_symbols_.end() ? std::nullopt : std::optional(it->second);
}

void IbkrHandle::quote_refused(int request_id) {
    std::lock_guard lock(quotes_mutex_);
    const auto it = quote_symbols_.find(request_id);
    // The id may be gone already, for instance when the refusal was handled on the stream and the
    // failed send calls here as well.
    if (it == quote_symbols_.end()) return;
    // The symbol is read from the second map's entry, so that entry has to go last.
    quote_requests_.erase(it->second);
    quote_symbols_.erase(it);
}

Result<> IbkrHandle::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    return change_level2(Level2::Book, add, remove);
}

Result<> IbkrHandle::subscribe_timeandsale(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    return change_level2(Level2::Trades, add, remove);
}

// Asks for what the pacing rules allow and does every removal, even when some symbols are held
// back. The refusal is returned only after that work is done, so an error here does not mean that
// nothing was requested.
Result<> IbkrHandle::subscribe_bars(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    std::vector<std::string> allowed;
    std::string refused;
    for (const std::string& symbol : add) {
        if (std::string why = bar_pacing_refusal(symbol); !why.empty()) {
            // With several symbols held back, the last reason is the one reported; a failed send
            // takes precedence over it.
            refused = std::move(why);
        } else {
            allowed.push_back(symbol);
        }
    }
    if (auto r = change_level2(Level2::Bars, allowed, remove); !r) return r;
    if (!refused.empty()) return fail(Error::broker(refused));
    return {};
}

// An empty answer means the request may go, and it is counted at that moment, so this must be
// called once for each request really meant. Times are added in rising order, which is why
// dropping old ones from the front is enough to keep the window.
std::string IbkrHandle::bar_pacing_refusal(const std::string& symbol) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(quotes_mutex_);
    while (!bar_requests_.empty() && now - bar_requests_.front() >= bar_pacing.window) bar_requests_.pop_front();
    // Measured from the last allowed request: a refused attempt is not recorded and does not
    // lengthen the wait.
    if (const auto last = bars_asked_.find(symbol); last != bars_asked_.end() && now - last->second < bar_pacing.same_symbol) {
        return fmt::format("Bars of {} not asked for: TWS allows a symbol's bars once in {} s — the chart builds them "
                           "from its trades meanwhile",
                           symbol, std::chrono::duration_cast<std::chrono::seconds>(bar_pacing.same_symbol).count());
    }
    if (bar_requests_.size() >= bar_pacing.per_window) {
        return fmt::format("Bars of {} not asked for: TWS allows {} bar requests in {} min — the chart builds them from "
                           "its trades meanwhile",
                           symbol, bar_pacing.per_window,
                           std::chrono::duration_cast<std::chrono::minutes>(bar_pacing.window).count());
    }
    // Recorded before the request is sent, so one that then fails to go out still uses up its
    // place in the window.
    bars_asked_[symbol] = now;
    bar_requests_.push_back(now);
    return {};
}

// Serves books, trades and bars alike. Old requests are taken out under the lock, then cancelled,
// and only then are the new ones sent. The first failed send ends the call, leaving what was done
// before it in place.
Result<> IbkrHandle::change_level2(Level2 kind, const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    auto client = this->client();
    if (!client) return fail(client.error());
    std::vector<int> gone;
    {
        // A symbol asked for again (everything is, once TWS lost its data) has its request before
        // cancelled first: TWS may still stream it, and two prints requests of one symbol double
        // its tape and hold a slot TWS never gives back that day.
        const auto listed = [](const std::vector<std::string>& in, const std::string& symbol) {
            return std::find(in.begin(), in.end(), symbol) != in.end();
        };
        std::lock_guard lock(quotes_mutex_);
        for (auto it = level2_requests_.begin(); it != level2_requests_.end();) {
            // Only requests of the same kind match: asking for a symbol's book again leaves its
            // trades and bars running.
            const bool removed = it->second.kind == kind &&
                                 (listed(remove, it->second.symbol) || listed(add, it->second.symbol));
            // The id is saved before the erase, since it is needed for the cancel once the lock is
            // released.
            if (removed) gone.push_back(it->first);
            it = removed ? level2_requests_.erase(it) : std::next(it);
        }
    }
    // Cancels first: TWS counts the books streaming at once.
    for (int id : gone) {
        auto sent = kind == Level2::Book     ? (*client)->cancel_market_depth(id)
                    : kind == Level2::Trades ? (*client)->cancel_trades(id)
                                             : (*client)->cancel_historical_data(id);
        if (!sent) return fail(Error::broker(sent.error()));
    }
    for (const std::string& symbol : add) {
        // Recorded before it goes: TWS's refusal may come first.
        const int id = (*client)->new_request_id();
        {
            std::lock_guard lock(quotes_mutex_);
            level2_requests_[id] = {kind, symbol};
        }
        auto sent = kind == Level2::Book     ? (*client)->request_market_depth(id, tws::stock(symbol))
                    : kind == Level2::Trades ? (*client)->request_trades(id, tws::stock(symbol))
                                             : (*client)->request_historical_bars(id, tws::stock(symbol), bars_regular_hours);
        if (!sent) {
            level2_refused(id);
            // Indexed by the enum's value, so these words must stand in the order of Level2's
            // members.
            static constexpr std::string_view kWhat[] = {"Book", "Trades", "Bars"};
            return fail(Error::broker(fmt::format("{} for {}: {}", kWhat[static_cast<int>(kind)], symbol, sent.error())));
        }
    }
    return {};
}

// Returns a copy, or nothing for an id cancelled or refused, so late data of an old request can be
// told from live data.
std::optional<IbkrHandle::Level2Request> IbkrHandle::level2_request(int request_id) const {
    std::lock_guard lock(quotes_mutex_);
    const auto it = level2_requests_.find(request_id);
    return it == level2_requests_.end() ? std::nullopt : std::optional(it->second);
}

void IbkrHandle::level2_refused(int request_id) {
    std::lock_guard lock(quotes_mutex_);
    level2_requests_.erase(request_id);
}

// Replaces the whole picture at once, so a position missing from the new list is forgotten. The
// account is stored with it, because quantities of one account must not answer for another after a
// switch.
void IbkrHandle::set_broker_positions(const std::string& account_id, const std::vector<Position>& positions) {
    std::lock_guard lock(positions_mutex_);
    positions_account_ = account_id;
    broker_positions_.clear();
    for (const Position& p : positions) {
        // A position without a quantity is recorded as 0, and one without a symbol cannot be
        // looked up and is skipped.
        if (p.symbol) broker_positions_[*p.symbol] = p.quantity.value_or(0.0);
    }
}

// Nothing means the positions on record belong to another account; 0 means this account has no
// such position. close_position depends on the difference.
std::optional<double> IbkrHandle::broker_quantity(const std::string& account_id, const std::string& symbol) const {
    std::lock_guard lock(positions_mutex_);
    if (positions_account_ != account_id) return std::nullopt;
    const auto it = broker_positions_.find(symbol);
    return it == broker_positions_.end() ? 0.0 : it->second;
}

// Knows only orders sent through this handle, unlike held_order, which also knows those TWS
// reported.
std::optional<tws::OpenOrder> IbkrHandle::placed_order(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    const auto it = placed_.find(order_id);
    return it == placed_.end() ? std::nullopt : std::optional(it->second);
}

bool IbkrHandle::cancel_requested(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    return cancels_.contains(order_id);
}

bool IbkrHandle::modify_requested(int order_id) const {
    std::lock_guard lock(orders_mutex_);
    return modifies_.contains(order_id);
}

// The ids form a range that excludes its end: from 5 with used 8 covers 5, 6 and 7. Equal values
// mean that none were given up.
void IbkrHandle::set_given_up_ids(std::int32_t from, std::int32_t used, std::optional<std::string> notice) {
    given_up_from_ = from;
    given_up_to_ = used;
    given_up_notice_ = std::move(notice);
}

// Returns a message only when the order is known to come from a client id in the given-up range.
// Whenever that cannot be established, it returns nothing and the caller goes on as usual.
std::optional<std::string> IbkrHandle::not_managed_here(const std::string& order_id) const {
    if (given_up_from_ == given_up_to_) return std::nullopt;
    const auto id = parse_integer<int>(order_id);
    auto client = this->client();
    if (!id || !client) return std::nullopt;
    const auto placed_by = (*client)->order_client(*id);
    if (!placed_by || *placed_by < given_up_from_ || *placed_by >= given_up_to_) return std::nullopt;
    return fmt::format("Order {} belongs to client id {}, held by TWS — cancel or change it in TWS",
                       order_id, *placed_by);
}

// Drops every record of an order together, so no mark of an old cancel or change is left to be
// read against a later use of the id.
void IbkrHandle::forget_order(int order_id) {
    std::lock_guard lock(orders_mutex_);
    placed_.erase(order_id);
    held_.erase(order_id);
    cancels_.erase(order_id);
    modifies_.erase(order_id);
    times_->forget(order_id);
    // The key is the id as text, the form under which note_fill files an order's executions.
    fills_->forget(std::to_string(order_id));
}

void IbkrHandle::disconnect() {
    diag::always("[ibkr] disconnect: setting shutdown flag");
    // Raised before the client is dropped, so an order already holding a copy of the client is
    // still stopped if it has yet to pass client_for_order.
    shutdown_->store(true);
    std::shared_ptr<tws::Client> taken;
    {
        std::lock_guard lock(client_mutex_);
        // Moved out under the lock but released after it, so closing the connection does not keep
        // other threads waiting in client(). A second call finds nothing here and only logs.
        taken = std::move(client_);
        client_.reset();
    }
    if (taken) {
        // The connection closes when the last clone goes: a request in progress on another thread
        // finishes first. Its close ends both subscriptions.
        taken.reset();
        diag::always("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        diag::always("[ibkr] disconnect: client already gone");
    }
}

}  // namespace kesmarin::ibkr
