#include <map>

#include "kesmarin/channel.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/ibkr/ibkr.hpp"
#include "kesmarin/ibkr/mapping.hpp"
#include "kesmarin/ibkr/order_errors.hpp"

namespace kesmarin::ibkr {

namespace {

// How long the position poller, at its end, waits for the two streams to end.
constexpr std::chrono::seconds kStreamEndWait{2};

using Handle = std::shared_ptr<IbkrHandle>;

// The order update or notice an order error makes; none for a refused cancel (the cancel says
// so) or an informational notice.
std::optional<BrokerEvent> order_error_event(const tws::ErrorMessage& error, const tws::OpenOrder& known,
                                             bool cancel_requested) {
    using Kind = OrderErrorMeaning::Kind;
    const OrderErrorMeaning meaning = order_error_meaning(error, cancel_requested);
    Order o = order_from_ibkr(known, std::nullopt);
    switch (meaning.kind) {
        case Kind::Rejected: o.status = "REJECTED"; o.rejectReason = meaning.reason; break;
        case Kind::Cancelled: o.status = "CANCELLED"; break;
        case Kind::CancelledBySystem: o.status = "CANCELLED"; o.rejectReason = meaning.reason; break;
        case Kind::Warning: return BrokerEvent::Notice{fmt::format("Order {}: {}", error.id, meaning.reason)};
        case Kind::CancelRefused:
        case Kind::Informational: return std::nullopt;
    }
    return BrokerEvent::Orders{known.order.account, {std::move(o)}};
}

void stream_order_updates(tws::Answer<tws::OrderUpdate> updates, Handle handle, Sender<BrokerEvent> tx,
                          ShutdownFlag shutdown, std::chrono::milliseconds idle_sleep) {
    std::map<int, tws::OpenOrder> open_orders;
    std::map<int, tws::OrderStatus> statuses;
    while (!shutdown->load()) {
        auto r = updates.try_next();
        if (!r.is_item()) {
            // Nothing new, or the connection is gone: an error does not end the stream.
            std::this_thread::sleep_for(idle_sleep);
            continue;
        }
        std::string account_id;
        std::optional<Order> order;
        // Each order is tagged with the account TWS reports for it: after a switch, the old
        // account's orders must not show as the new one's.
        if (const auto* open = std::get_if<tws::OpenOrder>(&*r.item)) {
            open_orders.insert_or_assign(open->order_id, *open);
            const auto s = statuses.find(open->order_id);
            order = order_from_ibkr(*open, s == statuses.end() ? std::nullopt : std::optional(s->second));
            account_id = open->order.account;
        } else if (const auto* status = std::get_if<tws::OrderStatus>(&*r.item)) {
            statuses.insert_or_assign(status->order_id, *status);
            if (const auto o = open_orders.find(status->order_id); o != open_orders.end()) {
                order = order_from_ibkr(o->second, *status);
                account_id = o->second.order.account;
            }
        } else if (const auto* error = std::get_if<tws::ErrorMessage>(&*r.item)) {
            // Only an order of this session: the same id field carries other requests' ids.
            const auto seen = open_orders.find(error->id);
            auto known = seen != open_orders.end() ? std::optional(seen->second) : handle->placed_order(error->id);
            if (!known) continue;
            auto event = order_error_event(*error, *known, handle->cancel_requested(error->id));
            if (event && !tx.send(std::move(*event))) break;
            continue;
        }
        if (account_id.empty()) account_id = handle->account_id();
        if (order && !tx.send(BrokerEvent::Orders{account_id, {std::move(*order)}})) break;
    }
    diag::always("[ibkr] order stream thread exited");
}

// The account summary of `account_id` with the P&L fields of `update`, when there is one.
std::optional<AccountMetrics> account_metrics(const Handle& handle, const std::string& account_id,
                                              const std::optional<tws::PnlUpdate>& update) {
    auto client = handle->client();
    if (!client) return std::nullopt;
    AccountMetrics m = fetch_account_summary(**client, account_id).value_or(AccountMetrics{});
    client->reset();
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

// P&L of the handle's account: on a switch, the old subscription is cancelled, the new account's
// summary is sent at once and its P&L subscribed.
void stream_pnl(tws::Answer<tws::PnlUpdate> first, Handle handle, Sender<BrokerEvent> tx, ShutdownFlag shutdown,
                std::chrono::milliseconds idle_wait) {
    std::optional<tws::Answer<tws::PnlUpdate>> updates(std::move(first));
    std::uint64_t seen = handle->switches();
    std::string account_id = handle->account_id();
    while (!shutdown->load()) {
        if (const std::uint64_t now = handle->switches(); now != seen) {
            seen = now;
            account_id = handle->account_id();
            resubscribe_pnl(handle, updates, account_id);
            auto snapshot = account_metrics(handle, account_id, std::nullopt);
            if (!snapshot || !tx.send(BrokerEvent::Metrics{std::move(*snapshot), account_id})) break;
        }
        if (!updates) {
            (void)handle->wait_for_switch(seen, idle_wait);
            continue;
        }
        auto r = updates->poll(idle_wait);
        if (r.kind == tws::Received<tws::PnlUpdate>::Kind::empty) continue;
        if (!r.is_item()) break;
        auto m = account_metrics(handle, account_id, r.item);
        if (!m || !tx.send(BrokerEvent::Metrics{std::move(*m), account_id})) break;
    }
    diag::always("[ibkr] P&L stream thread exited");
}

// Positions every `ticks_per_poll` ticks, and at once after a switch, which it announces first.
void poll_positions(Handle handle, Sender<BrokerEvent> tx, ShutdownFlag shutdown, StreamTimings timings) {
    int ticks = 0;
    std::uint64_t seen = handle->switches();
    for (;;) {
        if (ticks < timings.ticks_per_poll) {
            if (shutdown->load()) break;
            if (const std::uint64_t now = handle->wait_for_switch(seen, timings.poll_tick); now != seen) {
                seen = now;
                const std::string account_id = handle->account_id();
                if (!tx.send(BrokerEvent::AccountSwitched{account_id})) break;
                auto client = handle->client();
                if (!client) break;
                auto orders = fetch_open_orders(**client, account_id);
                client->reset();
                if (!tx.send(BrokerEvent::Orders{account_id, std::move(orders)})) break;
                ticks = timings.ticks_per_poll;
            } else {
                ++ticks;
            }
            continue;
        }
        auto client = handle->client();
        if (!client) break;
        const std::string account_id = handle->account_id();
        auto positions = fetch_positions(**client, account_id);
        client->reset();
        if (!tx.send(BrokerEvent::Positions{account_id, std::move(positions)})) break;
        ticks = 0;
    }
    diag::always("[ibkr] position polling thread exited");
}

}  // namespace

IbkrStreamer::IbkrStreamer(tws::Answer<tws::OrderUpdate> order_updates, tws::Answer<tws::PnlUpdate> pnl_updates,
                           std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown)
    : order_updates_(std::move(order_updates)),
      pnl_updates_(std::move(pnl_updates)),
      handle_(std::move(handle)),
      shutdown_(std::move(shutdown)) {}

Result<EventStream> IbkrStreamer::start() && {
    auto [tx, rx] = channel<BrokerEvent>();
    auto main = start_thread("ibkr-positions", [orders = std::move(*order_updates_), pnl = std::move(*pnl_updates_),
                                                handle = handle_, shutdown = shutdown_, timings = timings,
                                                tx = std::move(tx)]() mutable {
        auto order_thread = start_thread("ibkr-orders", [=, orders = std::move(orders)]() mutable {
            stream_order_updates(std::move(orders), handle, tx, shutdown, timings.idle_sleep);
        });
        auto pnl_thread = start_thread("ibkr-pnl", [=, pnl = std::move(pnl)]() mutable {
            stream_pnl(std::move(pnl), handle, tx, shutdown, timings.idle_sleep);
        });
        for (const auto* started : {&order_thread, &pnl_thread}) {
            if (!*started) diag::always("[ibkr] could not start a streaming thread: {}", started->error().message());
        }
        poll_positions(std::move(handle), std::move(tx), std::move(shutdown), timings);
        // Both streams end with the closed connection; a short wait lets them finish first.
        for (auto* started : {&order_thread, &pnl_thread}) {
            if (*started) (void)(*started)->join_for(kStreamEndWait);
        }
    });
    if (!main) return fail(Error::config(fmt::format("Failed to start the IBKR streams: {}", main.error().message())));
    return EventStream{std::move(rx), std::move(*main)};
}

}  // namespace kesmarin::ibkr
