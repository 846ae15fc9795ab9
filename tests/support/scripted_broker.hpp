/*
 * Stands in for a broker connection: a test fills in the replies and errors, lets the program make
 * its calls, then reads back the recorded arguments. Calls may run on another thread than the
 * test's, so the recording ones append under one mutex. The streamer is the other half, giving the
 * program the receiving end of a channel into which the test can send events.
 */
#pragma once

// A broker for tests: a handle that records what it was asked, and a streamer that hands over a
// prepared event channel (or fails to start).

#include <atomic>
#include <future>
#include <mutex>

#include "kesmarin/state.hpp"

namespace kesmarin::testing {

class ScriptedHandle final : public BrokerHandle {
public:
    // place_order fills this by position, so the order of the members matters: swapping `limit`
    // and `stop`, or two neighbouring strings, would still compile.
    struct PlacedOrder {
        std::string symbol, side;
        double quantity;
        std::string type;
        std::optional<double> limit, stop;
        std::string tif;
        std::string account, effect, client_ref;
    };
    Result<std::string> place_order(const OrderRequest& o) override {
        std::lock_guard lock(mutex);
        placed.push_back({o.symbol, std::string(to_string(o.side)), o.quantity, std::string(to_string(o.type)),
                          o.limit_price, o.stop_price, std::string(to_string(o.time_in_force)), o.account,
                          std::string(to_string(o.position_effect)), o.client_ref});
        // The order is recorded before this check, so a refused one shows up in `placed` too. The
        // other calls that record and can fail do the same.
        if (place_error) return fail(*place_error);
        // Every accepted order gets this same id, so two placed orders can't be told apart by it.
        return "ORD-1";
    }
    Result<std::string> cancel_order(const std::string& account, const std::string& id) override {
        std::lock_guard lock(mutex);
        cancelled.emplace_back(account, id);
        if (cancel_error) return fail(*cancel_error);
        return cancel_reply.value_or("Cancel of order " + id + " requested");
    }
    Result<CloseSent> close_position(const CloseRequest& r) override {
        std::lock_guard lock(mutex);
        // Short pairs for simple comparisons, next to the whole request for tests that look at its
        // other fields.
        closed.emplace_back(r.position_code, r.symbol);
        close_requests.push_back(r);
        if (close_error) return fail(*close_error);
        return close_reply;
    }
    bool fetches_snapshots() const override { return fetches; }
    Result<std::vector<Position>> get_positions() override {
        if (positions_error) return fail(*positions_error);
        return refreshed_positions;
    }
    Result<std::vector<Order>> get_orders() override { return refreshed_orders; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string& id) override {
        // Waits before taking the mutex, so other calls still get through while a switch hangs;
        // `switched` gets its entry only once the gate opens. A default-made future isn't valid
        // and means no wait.
        if (switch_gate.valid()) switch_gate.wait();
        std::lock_guard lock(mutex);
        switched.push_back(id);
        if (switch_error) return fail(*switch_error);
        return {};
    }
    Result<> subscribe_quotes(const std::vector<std::string>& symbols) override {
        std::lock_guard lock(mutex);
        subscriptions.push_back(symbols);
        return {};
    }
    Result<std::vector<Order>> request_order_history(std::int64_t from, std::int64_t to) override {
        std::lock_guard lock(mutex);
        history_requests.emplace_back(from, to);
        // The same orders whatever the range asked for; nothing is filtered by `from` and `to`.
        return history_orders;
    }
    std::string broker_name() const override { return "dxtrade"; }
    void disconnect() override { disconnected = true; }

    // A test that reads the records while calls may still be running must hold this as well.
    std::mutex mutex;
    std::vector<PlacedOrder> placed;
    std::vector<std::pair<std::string, std::string>> cancelled, closed;
    std::vector<CloseRequest> close_requests;
    CloseSent close_reply{"77", "order 77"};
    // An error set here stays: each later call of its kind fails until the test resets it.
    std::optional<Error> place_error, positions_error, close_error, cancel_error;
    // What a cancel's answer says ("Order W1 cancelled": DXtrade carried it out at once).
    std::optional<std::string> cancel_reply;
    std::vector<Position> refreshed_positions;
    std::vector<Order> refreshed_orders;
    // What the history hands back (a broker that answers with its finished orders).
    std::vector<Order> history_orders;
    // Atomic because it is read without the mutex, so a test can flip it in mid-run.
    std::atomic<bool> fetches{false};
    std::vector<std::vector<std::string>> subscriptions;
    std::vector<std::string> switched;
    std::vector<std::pair<std::int64_t, std::int64_t>> history_requests;
    std::optional<Error> switch_error;
    // When set, a switch answers once it is ready (a slow broker).
    std::shared_future<void> switch_gate;
    std::atomic<bool> disconnected{false};
};

class ScriptedStreamer final : public BrokerStreamer {
public:
    explicit ScriptedStreamer(std::optional<Receiver<BrokerEvent>> events) : events_(std::move(events)) {}
    // Callable on an rvalue only, since starting moves the receiver out: a streamer is good for
    // one start.
    Result<EventStream> start() && override {
        if (!events_) return fail(Error::websocket("stream refused"));
        return EventStream{std::move(*events_), {}};
    }

private:
    std::optional<Receiver<BrokerEvent>> events_;
};

}  // namespace kesmarin::testing
