#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "kesmarin/channel.hpp"
#include "kesmarin/ibkr/account_summary.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/silence_watch.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/ibkr/link_health.hpp"
#include "kesmarin/ibkr/quotes.hpp"
#include "kesmarin/ibkr/day_orders.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/order_errors.hpp"
#include "kesmarin/ibkr/position_book.hpp"
#include "kesmarin/ibkr/tws_time.hpp"
#include "kesmarin/order_book.hpp"
#include "kesmarin/parse_integer.hpp"

namespace kesmarin::ibkr {

namespace {

// How long the position poller, at its end, waits for the two streams to end.
constexpr std::chrono::seconds kStreamEndWait{2};

// How long the P&L stream waits for the summary's first rows before it sends the P&L alone: the
// figures at connect stand meanwhile.
constexpr std::chrono::seconds kSummaryWait{2};

using Handle = std::shared_ptr<IbkrHandle>;

// A cancel TWS refused (order not found, cannot be cancelled): said, the order stays as it is.
BrokerEvent cancel_refused(const tws::ErrorMessage& error, const OrderErrorMeaning& meaning) {
    return BrokerEvent::Notice{fmt::format("Cancel of {} failed: {}", error.id, meaning.reason)};
}

// The order update or notice an order error makes; none for an informational notice.
std::optional<BrokerEvent> order_error_event(const tws::ErrorMessage& error, const tws::OpenOrder& known,
                                             bool cancel_requested, bool modify_requested, OrderTimes& times) {
    using Kind = OrderErrorMeaning::Kind;
    const OrderErrorMeaning meaning = order_error_meaning(error, cancel_requested);
    // A refused change leaves the order as it was; the change's own answer says why.
    if (modify_requested && meaning.kind == Kind::Rejected) return std::nullopt;
    Order o = order_from_ibkr(known, std::nullopt);
    times.stamp(known.order_id, o);
    switch (meaning.kind) {
        case Kind::Rejected: o.status = "REJECTED"; o.rejectReason = meaning.reason; break;
        case Kind::Cancelled: o.status = "CANCELLED"; break;
        case Kind::CancelledBySystem: o.status = "CANCELLED"; o.rejectReason = meaning.reason; break;
        case Kind::Warning: return BrokerEvent::Notice{fmt::format("Order {}: {}", error.id, meaning.reason)};
        case Kind::CancelRefused: return cancel_refused(error, meaning);
        case Kind::Informational: return std::nullopt;
    }
    return BrokerEvent::Orders{known.order.account, {std::move(o)}};
}

// How many orders not seen yet may have errors kept for them: the id field of an error also
// carries other requests' ids, so what is kept is bounded.
constexpr std::size_t kEarlyErrorsKept = 64;

// How many ended orders are kept whole for what TWS says of them after their end.
constexpr std::size_t kEndedOrdersKept = 64;

// An error that ends an order (a rejection, a cancel) may come before the order itself: it is
// kept, and applied when the order arrives.
void keep_early_error(std::map<int, std::vector<tws::ErrorMessage>>& early, const tws::ErrorMessage& error,
                      OrderErrorMeaning::Kind kind) {
    using Kind = OrderErrorMeaning::Kind;
    if (kind != Kind::Rejected && kind != Kind::Cancelled && kind != Kind::CancelledBySystem) return;
    early[error.id].push_back(error);
    if (early.size() > kEarlyErrorsKept) early.erase(early.begin());
}

// Turns TWS's order messages into order updates: an open order, its status and its fills each
// bring the order as now known; errors that end an order become its update.
class OrderUpdates {
public:
    OrderUpdates(Handle handle, Sender<BrokerEvent> tx) : handle_(std::move(handle)), tx_(std::move(tx)) {
        // Fill times without a zone are in TWS's own, which its handshake named.
        if (auto client = handle_->client()) connection_time_ = (*client)->connection_time();
    }

    // False once the receiver is gone.
    bool take(const tws::OrderUpdate& item) {
        if (const auto* error = std::get_if<tws::ErrorMessage>(&item)) return take_error(*error);
        int order_id = 0;
        if (const auto* open = std::get_if<tws::OpenOrder>(&item)) {
            open_orders_.insert_or_assign(open->order_id, *open);
            handle_->note_open_order(*open);
            order_id = open->order_id;
        } else if (const auto* status = std::get_if<tws::OrderStatus>(&item)) {
            statuses_.insert_or_assign(status->order_id, *status);
            handle_->note_order_status(status->order_id, status->status);
            order_id = status->order_id;
        } else if (const auto* fill = std::get_if<tws::ExecutionData>(&item)) {
            handle_->day_fills().note_fill(*fill);
            // The order's time is its last fill's, whether the fill came before its status or after.
            const auto at = iso_utc_from_tws_time(fill->time, connection_time_);
            if (!at) return true;
            times().filled_at(fill->order_id, *at);
            order_id = fill->order_id;
        } else if (const auto* report = std::get_if<tws::CommissionReport>(&item)) {
            return take_commission(*report);
        } else {
            return true;
        }
        return send_order(order_id);
    }

private:
    OrderTimes& times() { return handle_->order_times(); }

    // A commission goes out with its order at once: TWS sends it after the fill, at times after
    // the answer of the day's executions that brought the fill has ended.
    bool take_commission(const tws::CommissionReport& report) {
        auto applied = handle_->day_fills().note_commission(report);
        if (!applied) return true;
        const auto id = parse_integer<int>(applied->key);
        if (id && open_orders_.contains(*id)) return send_order(*id);
        if (!applied->rebuilt) return true;
        const std::string account = applied->rebuilt->account.value_or(handle_->account_id());
        return tx_.send(BrokerEvent::Orders{account, {std::move(*applied->rebuilt)}});
    }

    bool take_error(const tws::ErrorMessage& error) {
        // Only an order of this session: the same id field carries other requests' ids.
        const auto seen = open_orders_.find(error.id);
        auto known = seen != open_orders_.end() ? std::optional(seen->second) : handle_->placed_order(error.id);
        const bool asked = handle_->cancel_requested(error.id);
        if (!known) {
            // An order of an earlier session this client was asked to cancel, or one whose open
            // order is still to come.
            const auto meaning = order_error_meaning(error, asked);
            if (asked && meaning.kind == OrderErrorMeaning::Kind::CancelRefused && !tx_.send(cancel_refused(error, meaning))) {
                return false;
            }
            keep_early_error(early_errors_, error, meaning.kind);
            return true;
        }
        const auto kind = order_error_meaning(error, asked).kind;
        if (kind == OrderErrorMeaning::Kind::Cancelled || kind == OrderErrorMeaning::Kind::CancelledBySystem) {
            cancelled_.insert(error.id);
        }
        // A cancel refused ("not found") for an order TWS has said is cancelled is no failure: it
        // met a cancel already done, this client's own or TWS's.
        if (kind == OrderErrorMeaning::Kind::CancelRefused && said_cancelled(error.id)) {
            diag::debug("[ibkr] cancel of {} refused after its cancel: TWS {}", error.id, error.code);
            return true;
        }
        auto event = order_error_event(error, *known, asked, handle_->modify_requested(error.id), times());
        return !event || tx_.send(std::move(*event));
    }

    // Whether TWS said the order is cancelled: its "Order Canceled" notice or its status.
    bool said_cancelled(int order_id) const {
        if (cancelled_.contains(order_id)) return true;
        const auto s = statuses_.find(order_id);
        return s != statuses_.end() && normalize_order_status(s->second.status) == "CANCELLED";
    }

    bool send_order(int order_id) {
        const auto o = open_orders_.find(order_id);
        if (o == open_orders_.end()) return true;
        const auto s = statuses_.find(order_id);
        Order order = order_from_ibkr(o->second, s == statuses_.end() ? std::nullopt : std::optional(s->second));
        times().stamp(order_id, order);
        order.commission = handle_->day_fills().commission_of(std::to_string(order_id));
        if (is_terminal_status(order.status)) retire(order_id);
        // Each order is tagged with the account TWS reports for it: after a switch, the old
        // account's orders must not show as the new one's.
        const std::string& account = o->second.order.account;
        if (!tx_.send(BrokerEvent::Orders{account.empty() ? handle_->account_id() : account, {std::move(order)}})) return false;
        bool sent = true;
        if (auto early = early_errors_.extract(order_id)) {
            for (const tws::ErrorMessage& error : early.mapped()) {
                auto event = order_error_event(error, o->second, handle_->cancel_requested(order_id),
                                               handle_->modify_requested(order_id), times());
                if (event) sent = sent && tx_.send(std::move(*event));
            }
        }
        return sent;
    }

    // An order that ended is kept while the next few end, for the messages TWS sends after its
    // end (a late fill, a repeated status, its commission); then what is held for it goes, so a
    // long day holds only the orders still working.
    void retire(int order_id) {
        if (std::ranges::find(retired_, order_id) != retired_.end()) return;
        retired_.push_back(order_id);
        if (retired_.size() <= kEndedOrdersKept) return;
        const int oldest = retired_.front();
        retired_.pop_front();
        const auto s = statuses_.find(oldest);
        if (s != statuses_.end() && !is_terminal_status(normalize_order_status(s->second.status))) return;  // back at work
        open_orders_.erase(oldest);
        statuses_.erase(oldest);
        cancelled_.erase(oldest);
        handle_->forget_order(oldest);
    }

    Handle handle_;
    Sender<BrokerEvent> tx_;
    std::string connection_time_;
    std::deque<int> retired_;
    std::map<int, tws::OpenOrder> open_orders_;
    std::map<int, tws::OrderStatus> statuses_;
    std::map<int, std::vector<tws::ErrorMessage>> early_errors_;
    std::set<int> cancelled_;
};

void stream_order_updates(tws::Answer<tws::OrderUpdate> updates, Handle handle, Sender<BrokerEvent> tx,
                          ShutdownFlag shutdown, std::chrono::milliseconds idle_wait) {
    OrderUpdates stream(std::move(handle), std::move(tx));
    bool open = true;
    while (open && !shutdown->load()) {
        auto r = updates.poll(idle_wait);
        if (r.is_item()) {
            open = stream.take(*r.item);
        } else if (r.kind != tws::Received<tws::OrderUpdate>::Kind::empty) {
            // The connection is gone: an error does not end the stream, the shutdown does.
            std::this_thread::sleep_for(idle_wait);
        }
    }
    // What the connection delivered before the shutdown still goes out, for the journal.
    for (auto r = updates.try_next(); open && r.is_item(); r = updates.try_next()) open = stream.take(*r.item);
    diag::always("[ibkr] order stream thread exited");
}

// The account's figures as the summary last gave them, with the P&L fields of `update` when there
// is one.
AccountMetrics account_metrics(const SummaryFeed& summary, const std::string& account_id,
                               const std::optional<tws::PnlUpdate>& update) {
    AccountMetrics m = summary.metrics(account_id).value_or(AccountMetrics{});
    m.settledFunds.reset();
    m.dayOpenPl.reset();
    if (update) {
        m.openPl = update->unrealized;
        m.dayClosedPl = update->realized.value_or(0.0);
        m.dayNetPl = update->daily;
    }
    return m;
}

// Ends the old account's P&L subscription and starts the new one's; `updates` stays empty when
// TWS refuses it.
void resubscribe_pnl(const Handle& handle, std::optional<tws::Answer<tws::PnlUpdate>>& updates,
                     const std::string& account_id) {
    auto client = handle->client();
    if (!client) return;
    if (updates) {
        if (auto r = (*client)->cancel_pnl(updates->request_id()); !r) {
            diag::always("[ibkr] cancel P&L failed: {}", r.error());
        }
        updates.reset();
    }
    auto fresh = (*client)->pnl(account_id, "");
    if (!fresh) {
        diag::always("[ibkr] P&L of {} refused: {}", account_id, fresh.error());
        return;
    }
    updates.emplace(std::move(*fresh));
}

// P&L of the handle's account, with its summary: one summary subscription for the session (every
// account's rows, so a switch needs none), subscribed again only when TWS lost its data. On a
// switch the old P&L subscription is cancelled, the new account's figures are sent at once and
// its P&L subscribed; a renewal subscribes again the same way. A P&L update or a change of the
// summary sends the figures.
void stream_pnl(tws::Answer<tws::PnlUpdate> first, Handle handle, Sender<BrokerEvent> tx, ShutdownFlag shutdown,
                std::chrono::milliseconds idle_wait) {
    std::optional<tws::Answer<tws::PnlUpdate>> updates(std::move(first));
    IbkrHandle::Marks seen = handle->marks();
    std::string account_id = handle->account_id();
    SummaryFeed summary(handle);
    summary.open(kSummaryWait);
    std::optional<tws::PnlUpdate> last;
    while (!shutdown->load()) {
        if (const IbkrHandle::Marks now = handle->marks(); now != seen) {
            if (now.renewals != seen.renewals) summary.open(kSummaryWait);
            seen = now;
            account_id = handle->account_id();
            last.reset();
            resubscribe_pnl(handle, updates, account_id);
            if (!tx.send(BrokerEvent::Metrics{account_metrics(summary, account_id, std::nullopt), account_id})) break;
        }
        if (summary.take() && !tx.send(BrokerEvent::Metrics{account_metrics(summary, account_id, last), account_id})) break;
        if (!updates) {
            (void)handle->wait_for_change(seen, idle_wait);
            continue;
        }
        auto r = updates->poll(idle_wait);
        if (r.kind == tws::Received<tws::PnlUpdate>::Kind::empty) continue;
        if (!r.is_item()) break;
        last = r.item;
        if (!tx.send(BrokerEvent::Metrics{account_metrics(summary, account_id, last), account_id})) break;
    }
    diag::always("[ibkr] P&L stream thread exited");
}

// Sends what `fetch` got as the event `make` builds; a failed fetch sends nothing, so the last
// known list stays. False once the receiver is gone.
template <class Fetch, class Make>
bool send_snapshot(const Handle& handle, Sender<BrokerEvent>& tx, const char* what, Fetch fetch, Make make) {
    auto client = handle->client();
    if (!client) return true;
    const std::string account_id = handle->account_id();
    auto got = fetch(**client, account_id);
    client->reset();
    if (!got) {
        diag::always("[ibkr] {} kept as they were: {}", what, got.error());
        return true;
    }
    return tx.send(make(account_id, std::move(*got)));
}

// After a switch the open orders, for the screen asks for the new account's history itself;
// after TWS lost its data, the day's orders with them (what filled meanwhile).
bool send_open_orders(const Handle& handle, Sender<BrokerEvent>& tx, bool with_history) {
    auto fetch = [&handle, with_history](tws::Client& client, const std::string& account_id) {
        return with_history ? fetch_day_orders(client, account_id, handle->order_times(), handle->day_fills(), handle->history_wait)
                            : fetch_open_orders(client, account_id, handle->order_times());
    };
    return send_snapshot(handle, tx, "open orders", fetch, [](const std::string& id, std::vector<Order> o) {
        return BrokerEvent::Orders{id, std::move(o)};
    });
}

// The account's positions, subscribed once and kept: TWS streams each change, so a fill moves the
// position on screen (and what a close judges) at once. A switch (announced first) or a renewal
// subscribes again for the handle's account and sends its open orders.
class PositionStream {
public:
    PositionStream(Handle handle, Sender<BrokerEvent>& tx) : handle_(std::move(handle)), tx_(tx) {}
    ~PositionStream() { unsubscribe(); }
    PositionStream(const PositionStream&) = delete;
    PositionStream& operator=(const PositionStream&) = delete;

    void subscribe() {
        unsubscribe();
        book_.emplace(handle_->account_id());
        auto client = handle_->client();
        if (!client) return;
        auto answer = (*client)->position_updates(book_->account_id());
        if (!answer) {
            diag::always("[ibkr] positions of {} not followed: {}", book_->account_id(), answer.error());
            return;
        }
        updates_.emplace(std::move(*answer));
    }

    // Takes what arrived within `wait`; false once the receiver is gone.
    bool take(std::chrono::milliseconds wait) {
        if (!updates_) {
            std::this_thread::sleep_for(wait);
            return true;
        }
        bool changed = false;
        for (auto r = updates_->poll(wait); r.kind != tws::Received<tws::Client::PositionUpdate>::Kind::empty;
             r = updates_->try_next()) {
            if (!r.is_item()) {
                // The connection closed: the link watcher says so; nothing more comes here.
                updates_.reset();
                break;
            }
            if (const auto* row = std::get_if<tws::PositionRow>(&*r.item)) {
                book_->apply(*row);
            } else {
                book_->complete();
            }
            changed = true;
        }
        if (!changed || !book_->is_complete()) return true;
        auto positions = book_->positions();
        handle_->set_broker_positions(book_->account_id(), positions);
        return tx_.send(BrokerEvent::Positions{book_->account_id(), std::move(positions)});
    }

private:
    void unsubscribe() {
        if (!updates_) return;
        if (auto client = handle_->client()) (void)(*client)->cancel_positions(updates_->request_id());
        updates_.reset();
    }

    Handle handle_;
    Sender<BrokerEvent>& tx_;
    std::optional<PositionBook> book_;
    std::optional<tws::Answer<tws::Client::PositionUpdate>> updates_;
};

void stream_positions(Handle handle, Sender<BrokerEvent> tx, ShutdownFlag shutdown, StreamTimings timings) {
    IbkrHandle::Marks seen = handle->marks();
    PositionStream positions(handle, tx);
    positions.subscribe();
    for (bool running = true; running && !shutdown->load();) {
        if (const IbkrHandle::Marks now = handle->marks(); now != seen) {
            const bool switched = now.switches != seen.switches;
            if (switched) running = tx.send(BrokerEvent::AccountSwitched{handle->account_id()});
            seen = now;
            running = running && send_open_orders(handle, tx, !switched);
            positions.subscribe();
            continue;
        }
        if (!handle->client()) break;
        running = positions.take(timings.idle_sleep);
    }
    diag::always("[ibkr] position stream thread exited");
}

// The link's health: TWS's connection notices as they come, and TWS's clock asked for every
// `probe_every`, and at once when TWS has been silent for longer than its stream's rate allows
// (a quiet market's silence is then answered by the clock, a frozen TWS's is not). A closed
// connection, or no answer for `lost_after`, ends the session: the streams stop, and the loop
// sees the stream end.
void watch_link(tws::Answer<tws::ErrorMessage> notices, Handle handle, Sender<BrokerEvent> tx, ShutdownFlag shutdown,
                StreamTimings t) {
    using Clock = std::chrono::steady_clock;
    LinkHealth health;
    SilenceWatch quiet({t.silence_floor, t.probe_every + t.probe_deadline, t.missed_beats});
    auto last_answer = Clock::now();
    auto next_probe = last_answer + t.probe_every;
    std::optional<tws::Answer<tws::CurrentTime>> probe;
    Clock::time_point asked_at;
    std::string lost;
    auto send = [&](std::optional<BrokerEvent> e) { return !e || tx.send(std::move(*e)); };
    while (!shutdown->load() && lost.empty()) {
        auto n = notices.poll(t.idle_sleep);
        if (n.kind == tws::Received<tws::ErrorMessage>::Kind::failed) {
            lost = n.error;
            break;
        }
        if (n.is_item()) {
            auto outcome = health.on_notice(*n.item);
            if (outcome.renew) handle->renew();
            for (BrokerEvent& e : outcome.events) {
                if (!tx.send(std::move(e))) return;
            }
        }
        auto client = handle->client();
        if (!client) break;
        const auto now = Clock::now();
        quiet.heard((*client)->last_heard());
        const bool too_quiet = quiet.too_quiet(now);
        if (!probe && (now >= next_probe || too_quiet)) {
            auto asked = (*client)->request_current_time();
            if (!asked) {
                // A connection that just closed says why through the notices a moment later.
                auto closed = notices.poll(t.idle_sleep);
                lost = closed.kind == tws::Received<tws::ErrorMessage>::Kind::failed ? closed.error : asked.error();
                break;
            }
            probe.emplace(std::move(*asked));
            asked_at = now;
        }
        if (!probe) continue;
        auto r = probe->poll(std::chrono::milliseconds(0));
        if (r.is_item()) {
            probe.reset();
            last_answer = Clock::now();
            next_probe = last_answer + t.probe_every;
            if (!send(health.on_probe_answered())) return;
        } else if (r.kind == tws::Received<tws::CurrentTime>::Kind::failed) {
            lost = r.error;
        } else if (now - asked_at >= t.probe_deadline || (too_quiet && now - asked_at >= t.silence_grace)) {
            // Still waiting: a stopped TWS answers the asks it has once it runs again.
            if (!send(health.on_probe_overdue(
                         std::max(quiet.silence(now), std::chrono::duration_cast<std::chrono::milliseconds>(now - asked_at))))) return;
            const auto unanswered = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_answer);
            if (unanswered >= t.lost_after) lost = fmt::format("no answer from TWS for {} s", unanswered.count() / 1000);
        }
    }
    if (!lost.empty() && !shutdown->load()) {
        diag::always("[ibkr] link lost: {}", lost);
        (void)tx.send(BrokerEvent::Link{BrokerEvent::Link::State::Lost, lost});
        // The other streams end with the flag; the connection goes with the handle.
        shutdown->store(true);
        if (auto client = handle->client()) (*client)->close();
    }
    diag::always("[ibkr] link watch thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Answer<tws::OrderUpdate> order_updates, tws::Answer<tws::PnlUpdate> pnl_updates,
                           tws::Answer<tws::ErrorMessage> connection_notices, tws::Answer<tws::MarketDataUpdate> quotes,
                           std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      connection_notices_(std::move(connection_notices)),
      quotes_(std::move(quotes)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

Result<EventStream> IbkrStreamer::start() && {
    auto [tx, rx] = channel<BrokerEvent>();
    if (const auto& notice = handle_->given_up_notice()) (void)tx.send(BrokerEvent::Notice{*notice});
    auto main = start_thread("ibkr-positions", [orders = std::move(*order_updates_), pnl = std::move(*pnl_updates_),
                                                notices = std::move(*connection_notices_),
                                                quotes = std::move(*quotes_), handle = handle_,
                                                shutdown = shutdown_, timings = timings,
                                                tx = std::move(tx)]() mutable {
        auto order_thread = start_thread("ibkr-orders", [=, orders = std::move(orders)]() mutable {
            stream_order_updates(std::move(orders), handle, tx, shutdown, timings.idle_sleep);
        });
        auto pnl_thread = start_thread("ibkr-pnl", [=, pnl = std::move(pnl)]() mutable {
            stream_pnl(std::move(pnl), handle, tx, shutdown, timings.idle_sleep);
        });
        auto link_thread = start_thread("ibkr-link", [=, notices = std::move(notices)]() mutable {
            watch_link(std::move(notices), handle, tx, shutdown, timings);
        });
        auto quote_thread = start_thread("ibkr-quotes", [=, quotes = std::move(quotes)]() mutable {
            stream_quotes(std::move(quotes), handle, tx, shutdown, timings.idle_sleep);
        });
        for (const auto* started : {&order_thread, &pnl_thread, &link_thread, &quote_thread}) {
            if (!*started) diag::always("[ibkr] could not start a streaming thread: {}", started->error().message());
        }
        stream_positions(std::move(handle), std::move(tx), std::move(shutdown), timings);
        // The streams end with the closed connection; a short wait lets them finish first.
        for (auto* started : {&order_thread, &pnl_thread, &link_thread, &quote_thread}) {
            if (*started) (void)(*started)->join_for(kStreamEndWait);
        }
    });
    if (!main) return fail(Error::broker(fmt::format("Failed to start the IBKR streams: {}", main.error().message())));
    return EventStream{std::move(rx), std::move(*main)};
}

}  // namespace kesmarin::ibkr
