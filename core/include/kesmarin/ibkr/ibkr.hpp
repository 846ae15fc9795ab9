#pragma once

// The Interactive Brokers connector: a session with TWS / IB Gateway through the TWS socket API.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/config.hpp"
#include "kesmarin/ibkr/day_fills.hpp"
#include "kesmarin/ibkr/order_times.hpp"
#include "kesmarin/state.hpp"
#include "tws/client.hpp"

namespace kesmarin::ibkr {

using ShutdownFlag = std::shared_ptr<std::atomic<bool>>;

class IbkrHandle final : public BrokerHandle {
public:
    // `managed` are the login's accounts; a switch goes only to one of them, and to a live one only
    // when `allow_live`.
    IbkrHandle(ShutdownFlag shutdown, std::shared_ptr<tws::Client> client, std::string account_id,
               std::vector<std::string> managed, bool allow_live,
               std::shared_ptr<OrderTimes> times = std::make_shared<OrderTimes>(),
               std::shared_ptr<DayFills> fills = std::make_shared<DayFills>());

    // A clone of the client reference; fails once `disconnect` took the client out.
    Result<std::shared_ptr<tws::Client>> client() const;
    std::string account_id() const;
    // What the streams follow at once: the accepted switches, and the renewals asked for when TWS
    // restored its connection having lost its data (1101), each counted.
    struct Marks {
        std::uint64_t switches = 0;
        std::uint64_t renewals = 0;
        friend bool operator==(const Marks&, const Marks&) = default;
    };
    Marks marks() const;
    // Waits up to `timeout` for marks other than `seen`; returns them then.
    Marks wait_for_change(Marks seen, std::chrono::milliseconds timeout) const;
    // Asks the streams to request their subscriptions and snapshots again.
    void renew();
    const ShutdownFlag& shutdown_flag() const { return shutdown_; }

    // Sends the order to the account it names; LMT, MKT, STP (the stop as the aux price) and
    // STP LMT, its client reference as the order's orderRef.
    Result<std::string> place_order(const OrderRequest& order) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override;
    // TWS changes a working order placed again under its own id, and takes what is sent as the
    // whole order: the change repeats what TWS holds of it (its total, fills included, its parent
    // and OCA group). A bracket entry's new total goes to its working children in the same call.
    // The entry's refusal fails the call.
    bool modifies_orders() const override { return true; }
    Result<std::string> modify_order(const std::string& order_id, const OrderRequest& order) override;
    // The entry, then a take-profit limit and a stop-loss stop as its children in one OCA group
    // where a fill of one, even in part, takes its shares off the other (OCA type 2), only the
    // last transmitting: TWS starts all three at once.
    bool places_brackets() const override { return true; }
    Result<std::string> place_bracket(const BracketRequest& bracket) override;
    // An opposite order for the whole position: a market order in the contract's regular trading
    // hours; outside them (TWS fills no market order there), or when the hours cannot be told, a
    // limit at the reference price moved by the collar towards the market, allowed to fill
    // outside regular hours.
    Result<CloseSent> close_position(const CloseRequest& request) override;
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<> switch_account(const std::string& account_id) override;
    Result<std::vector<Position>> get_positions() override;
    // The account's open orders.
    Result<std::vector<Order>> get_orders() override;
    // The account's orders that ended today: those that filled rebuilt from the day's executions,
    // keyed by their order id, then TWS's records of those that ended with nothing filled, named
    // only by their permanent id and client reference. Each answer is waited for `history_wait`
    // a message: a TWS that does not send the executions fails it ("TWS did not answer").
    Result<std::vector<Order>> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
    std::chrono::milliseconds history_wait{std::chrono::seconds(3)};
    // Market data for each symbol (asked for again when already streaming: after TWS lost its
    // data the old request streams nothing), and its end.
    Result<> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<> unsubscribe_quotes(const std::vector<std::string>& symbols) override;
    // The symbol a market-data request of this handle streams; absent once it was cancelled.
    std::optional<std::string> quote_symbol(int request_id) const;
    // Forgets a request TWS refused, so it is not cancelled later.
    void quote_refused(int request_id);
    // Books (market depth) and trades (tick by tick, "AllLast") of symbols: requested for what
    // is added, cancelled for what is removed.
    Result<> subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
    Result<> subscribe_timeandsale(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
    // Today's one-minute bars (reqHistoricalData kept up to date), within TWS's pacing of
    // historical data: a symbol's bars at most once in `bar_pacing.same_symbol`, at most
    // `bar_pacing.per_window` requests in `bar_pacing.window`. A request beyond it is refused here,
    // in words, and never sent.
    Result<> subscribe_bars(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
    struct BarPacing {
        std::chrono::milliseconds same_symbol{std::chrono::seconds(15)};
        std::chrono::milliseconds window{std::chrono::minutes(10)};
        std::size_t per_window = 60;
    } bar_pacing;
    // The bars cover regular trading hours only (the configuration's choice, taken at connect).
    bool bars_regular_hours = false;
    enum class Level2 { Book, Trades, Bars };
    struct Level2Request {
        Level2 kind = Level2::Book;
        std::string symbol;
    };
    // What a book or trades request of this handle streams; absent once cancelled or refused.
    std::optional<Level2Request> level2_request(int request_id) const;
    void level2_refused(int request_id);
    bool fetches_snapshots() const override { return true; }
    std::string broker_name() const override { return "ibkr"; }
    // TWS streams at most the account's market-data lines (100 unless a refusal says fewer),
    // takes at most 50 messages a second, three market-depth requests at once, and one prints
    // request per symbol in 15 s.
    SubscriptionRegistry::Budget stream_limits() const override {
        return {100, 50, std::chrono::seconds(15), 3};
    }
    void disconnect() override;

    // An order this client placed, as TWS would describe it (for an error about an order TWS
    // never reported); whether this client asked to cancel `order_id`.
    std::optional<tws::OpenOrder> placed_order(int order_id) const;
    bool cancel_requested(int order_id) const;
    // Whether this client asked to change `order_id`: TWS's refusal of a change is not the
    // order's rejection.
    bool modify_requested(int order_id) const;
    // The client ids from `from` up to (not including) `used` were given up because TWS held
    // them: their orders are TWS's to cancel or change, not this session's. `notice`, when given,
    // says so once the session streams.
    void set_given_up_ids(std::int32_t from, std::int32_t used, std::optional<std::string> notice);
    const std::optional<std::string>& given_up_notice() const { return given_up_notice_; }
    std::optional<std::string> not_managed_here(const std::string& order_id) const override;
    // Lets go of what this client kept about an order that ended some time ago.
    void forget_order(int order_id);
    // What TWS last said of an order (its open order, then the status of its order status): what
    // a change of it repeats, and where a bracket entry's children are found.
    void note_open_order(const tws::OpenOrder& open);
    void note_order_status(int order_id, const std::string& status);

    // The positions TWS holds for `account_id`, as the positions stream last heard them; and the
    // signed quantity in `symbol` (0 when none), absent while the stream has not heard the
    // account's whole list.
    void set_broker_positions(const std::string& account_id, const std::vector<Position>& positions);
    std::optional<double> broker_quantity(const std::string& account_id, const std::string& symbol) const;

    // How long an order or close waits for TWS's first word about it before its outcome is
    // unknown.
    std::chrono::milliseconds ack_wait{std::chrono::seconds(3)};
    // The wall clock that tells regular trading hours and stamps orders first seen.
    void set_clock(const Clock& clock);
    OrderTimes& order_times() const { return *times_; }
    DayFills& day_fills() const { return *fills_; }

private:
    // Sends `order` for `symbol` under a new order id, remembered as placed; returns the id. Not
    // sent once the session is shut down or `deadline` has passed (`waited_for` names what the
    // call waited for before); with a `turn`, written in it.
    Result<int> send_new_order(const std::string& symbol, tws::Order order, Deadline deadline,
                               std::string_view waited_for, const std::shared_ptr<SendTurn>& turn);
    static Result<tws::Order> tws_order(const OrderRequest& order);
    Result<std::shared_ptr<tws::Client>> client_for_order(const std::string& account, Deadline deadline,
                                                          std::string_view waited_for) const;
    Result<tws::Answer<tws::OrderAck>> send_order_bytes(tws::Client& client, int order_id, const std::string& symbol,
                                                        const tws::Order& order);
    // TWS's first word about an order; without one in `ack_wait` the outcome is unknown.
    Result<tws::OrderAck> await_ack(tws::Answer<tws::OrderAck>& answer, int order_id) const;
    // A change sent under `order_id` and TWS's first word about it: its refusal fails.
    Result<> send_change(tws::Client& client, int order_id, const std::string& symbol, const tws::Order& order);
    // The order as TWS holds it (else as this client placed it); the working children of `parent`.
    std::optional<tws::OpenOrder> held_order(int order_id) const;
    std::vector<tws::OpenOrder> working_children(int parent) const;
    // A bracket entry's children made `total` shares; says what became of them.
    std::string resize_children(tws::Client& client, int parent, double total);

    ShutdownFlag shutdown_;
    std::shared_ptr<OrderTimes> times_;
    std::shared_ptr<DayFills> fills_;
    std::atomic<const Clock*> clock_{&system_clock()};
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::Client> client_;
    mutable std::shared_mutex account_mutex_;
    mutable std::condition_variable_any switched_;
    std::string account_id_;
    Marks marks_;
    const std::vector<std::string> managed_;
    const bool allow_live_;
    std::int32_t given_up_from_ = 0;
    std::int32_t given_up_to_ = 0;  // not included: the id in use
    std::optional<std::string> given_up_notice_;
    // Held from taking a new order id to its bytes written: ids reach TWS rising, whatever the
    // accounts of orders sent at once (an order's turn orders only those of its account).
    std::mutex new_ids_mutex_;
    mutable std::mutex orders_mutex_;
    std::map<int, tws::OpenOrder> placed_;
    std::map<int, tws::OpenOrder> held_;  // as TWS last described them
    std::set<int> cancels_;
    std::set<int> modifies_;
    mutable std::mutex quotes_mutex_;
    std::map<std::string, int> quote_requests_;  // symbol → request id
    std::map<int, std::string> quote_symbols_;   // request id → symbol
    std::map<int, Level2Request> level2_requests_;  // request id → what it streams
    // When bars were last asked for, by symbol, and every bar request within the pacing window.
    std::map<std::string, std::chrono::steady_clock::time_point> bars_asked_;
    std::deque<std::chrono::steady_clock::time_point> bar_requests_;
    mutable std::mutex positions_mutex_;
    std::optional<std::string> positions_account_;
    std::map<std::string, double> broker_positions_;  // symbol → signed quantity

    Result<> change_level2(Level2 kind, const std::vector<std::string>& add, const std::vector<std::string>& remove);
    // Why TWS's pacing does not allow `symbol`'s bars now; empty when it does (and then counts them).
    std::string bar_pacing_refusal(const std::string& symbol);
};

// Cadences of the streaming threads; tests shorten them.
struct StreamTimings {
    std::chrono::milliseconds idle_sleep{100};
    // The liveness probe: TWS's clock asked for every `probe_every`; the link is stale while an
    // answer is later than `probe_deadline`, and given up when none came for `lost_after`.
    std::chrono::milliseconds probe_every{5'000};
    std::chrono::milliseconds probe_deadline{5'000};
    std::chrono::milliseconds lost_after{20'000};
    // Silence is judged against the rate TWS's messages come at: after `missed_beats` of its
    // usual gaps (never under `silence_floor`, never over a probe's interval and deadline) the
    // clock is asked at once, and the link is stale when it has not answered in `silence_grace`.
    std::chrono::milliseconds silence_floor{2'000};
    std::chrono::milliseconds silence_grace{1'000};
    int missed_beats = 4;
};

class IbkrStreamer final : public BrokerStreamer {
public:
    IbkrStreamer(tws::Answer<tws::OrderUpdate> order_updates, tws::Answer<tws::PnlUpdate> pnl_updates,
                 tws::Answer<tws::ErrorMessage> connection_notices, tws::Answer<tws::MarketDataUpdate> quotes,
                 std::shared_ptr<IbkrHandle> handle, ShutdownFlag shutdown);
    Result<EventStream> start() && override;

    StreamTimings timings;

private:
    std::optional<tws::Answer<tws::OrderUpdate>> order_updates_;
    std::optional<tws::Answer<tws::PnlUpdate>> pnl_updates_;
    std::optional<tws::Answer<tws::ErrorMessage>> connection_notices_;
    std::optional<tws::Answer<tws::MarketDataUpdate>> quotes_;
    std::shared_ptr<IbkrHandle> handle_;
    ShutdownFlag shutdown_;
};

// How long a client id that TWS says is in use (326) is tried again before the next one is taken.
struct ClientIdTimings {
    std::chrono::milliseconds in_use_retry_for{std::chrono::seconds(30)};
    std::chrono::milliseconds in_use_retry_every{std::chrono::seconds(1)};
};

// Opens the session with the configured TWS / IB Gateway (blocking).
Result<BrokerSession> connect(const Config& config, const ClientIdTimings& ids = {},
                             const ConnectProgress& progress = {});

// Fails unless `account_id` is one of the login's `managed` accounts.
Result<> check_managed(const std::vector<std::string>& managed, const std::string& account_id);

// "Failed to connect ..." with a hint chosen by what the client library said.
std::string connection_error_text(const std::string& address, int client_id, const std::string& error);

}  // namespace kesmarin::ibkr
