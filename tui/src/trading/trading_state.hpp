#pragma once

// What the safety rules follow of the orders sent this session: their ends still to be said,
// cancels not yet confirmed, placements of unknown outcome, closes in flight, the flatten under
// way and the rows being checked again after a reconnect.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesmarin/order_book.hpp"
#include "kesmarin/order_request.hpp"

namespace kesmarin::tui {

struct App;

// A close sent and not yet seen through: the position's quantity when it was sent, whether the
// broker has answered the close, and the order it said closes it. A second close of the same
// position is refused until its outcome is known. A close whose outcome is unknown is looked for
// by its client reference until `unknown_until`: it may still be on its way, or working.
struct CloseInFlight {
    std::optional<double> quantity;
    bool answered = false;
    std::optional<std::string> order_id;
    std::string client_ref;
    std::optional<std::chrono::steady_clock::time_point> unknown_until;
};

// A flatten between its cancels and its closes, or a cancel-all (`closes` false) waiting for its
// confirmations: the cancels sent and not yet confirmed (order key to symbol), the symbols whose
// cancel failed, and when the wait for confirmations ends. With `symbol`, the close of that one
// position (or of half of it) waiting for the cancels of the orders that would reduce it too.
struct Flatten {
    std::string account;
    std::string shown_as;  // the account as the header named it
    std::unordered_map<std::string, std::string> pending;
    std::vector<std::string> failed_symbols;
    std::size_t cancels_sent = 0;
    std::chrono::steady_clock::time_point deadline;
    bool closes = true;
    std::optional<std::string> symbol;
    bool half = false;
    // Every order whose cancel it sent, confirmed or not: an order listed later is cancelled too.
    std::set<std::string> cancelled;
};

// The waits of the safety rules; tests shorten them.
struct SafetyTimings {
    // How long a flatten waits for its cancels to be confirmed before closing what it may.
    std::chrono::milliseconds flatten_wait{std::chrono::seconds(5)};
    // How long a cancel sent waits for the broker to confirm it before the line says it was not.
    std::chrono::milliseconds cancel_confirm_wait{std::chrono::seconds(10)};
    // How long an order the broker took is waited for on its stream: a close of its position waits
    // as long, as only a listed order can be cancelled before the close.
    std::chrono::milliseconds listing_wait{std::chrono::seconds(10)};
    // How long a placement whose outcome is unknown is looked for among the orders that arrive.
    std::chrono::milliseconds unknown_outcome_check{std::chrono::seconds(15)};
    // How long rows being checked wait for a broker that pushes the day's orders on its stream,
    // from the answer to the request for them.
    std::chrono::milliseconds history_wait{std::chrono::seconds(5)};
    // How long quitting waits for the broker calls in flight.
    std::chrono::milliseconds quit_grace{std::chrono::seconds(2)};
};

// A placement whose answer never came: looked for by its client reference among the orders that
// arrive. Until `deadline` the check runs; after it the order is still said when it shows up,
// with how late it came.
struct UnknownOutcome {
    std::string description;
    std::string client_ref;
    std::chrono::steady_clock::time_point keyed;  // when it was handed to the lane
    std::chrono::steady_clock::time_point deadline;
    bool given_up = false;
    std::function<void(App&, std::string)> say;
};

// The rows of an earlier picture (before a reconnect or refresh) the broker has not listed again:
// `checking` until the broker's record of the day answered (and `ends`), `unknown` after.
struct OrderRecheck {
    std::string since;
    std::set<std::string> checking;
    std::set<std::string> unknown;
    std::optional<std::chrono::steady_clock::time_point> ends;
};

// A replace under way: the new order waits for the old one's cancel to be confirmed.
struct Replace {
    OrderRequest next;
    std::string description;  // the new order, as said
    // The old order's filled quantity when the change was sent: more at its end means it filled
    // meanwhile, and nothing is placed.
    double filled_before = 0;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(App&, std::string)> say;
};

// An order handed to the trading lane and not listed by the broker yet: the id it was taken
// under and when, once the broker answered.
struct UnlistedOrder {
    std::string account;
    std::string symbol;
    Side side = Side::Buy;
    std::string client_ref;
    std::optional<std::string> order_id;
    std::optional<std::chrono::steady_clock::time_point> answered;
    double quantity = 0;
};

// How an order's wait for a fresh quote ended: one came, none came by its time, or an open
// question held the wait well past its time (the order would go long after its key).
enum class QuoteWaitEnd { Fresh, TimeUp, Overdue };

// An order whose quote was too old to price or judge it, waiting for a fresh one until `until`;
// `resume` runs once, told how the wait ended.
struct QuoteWait {
    std::string symbol;
    Side side = Side::Buy;
    std::chrono::steady_clock::time_point until;
    std::function<void(App&, QuoteWaitEnd)> resume;
};

// What the ends of orders are said with: the placements not answered yet (their answer says the
// end that came before it), and the roles of the orders sent beside the trader's own (a close's,
// by client reference and by id: "close of AAPL"), and the orders of each account left as they
// were when it was left. Kept across an account switch: an order of the account left still ends,
// and is said.
struct OrderEnds {
    std::set<std::string> unanswered_refs;
    std::unordered_map<std::string, std::string> roles;
    // The orders (by key) whose end was said.
    std::set<std::string> said;
    std::unordered_map<std::string, OrderBook> accounts_left;
};

struct TradingState {
    // Orders sent this session whose end is still to be said (order id → description).
    std::unordered_map<std::string, std::string> followed_orders;
    OrderEnds ends;
    // Single cancels sent and not yet confirmed (order id → when the wait for them ends).
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> unconfirmed_cancels;
    // Every cancel in flight, single or of the panic keys (order id → when it is no longer held
    // to be): one at a time per order.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> cancels_in_flight;
    // The placements whose outcome is being checked.
    std::vector<UnknownOutcome> unknown_outcomes;
    // Closes sent, by position identity; the flatten in progress.
    std::unordered_map<std::string, CloseInFlight> closes_in_flight;
    std::optional<Flatten> flatten;
    OrderRecheck recheck;
    // Replaces under way, by the old order's id.
    std::unordered_map<std::string, Replace> replaces;
    // Changes sent in place and not answered yet (order id → what the order is to become): a
    // nudge moves on from there, not from the price the table still shows.
    std::unordered_map<std::string, OrderRequest> changes_in_flight;
    // One change of an order on the wire at a time (the trading lane is wide: two could overtake
    // each other): the orders whose change is unanswered, and the newest change waiting for it.
    std::set<std::string> changes_unanswered;
    std::unordered_map<std::string, OrderRequest> changes_waiting;
    // Replacements placed and not seen yet (client reference → the order they replace): the
    // selection moves on to them when they arrive.
    std::unordered_map<std::string, std::string> successors;
    // Orders on their way to the broker or not listed yet, by the order they were sent in.
    std::map<std::uint64_t, UnlistedOrder> unlisted_orders;
    std::uint64_t orders_sent = 0;
    // Short locates whose accept or decline is on its way (one answer per offer).
    std::set<std::string> locate_answers;
    // Orders waiting for a fresh quote, in the order of their keys.
    std::vector<QuoteWait> quote_waits;
    SafetyTimings safety;

    // Another account became current: what was followed of the old one's orders goes.
    void forget_orders() {
        followed_orders.clear();
        unconfirmed_cancels.clear();
        cancels_in_flight.clear();
        unknown_outcomes.clear();
        recheck = {};
        replaces.clear();
        changes_in_flight.clear();
        changes_unanswered.clear();
        changes_waiting.clear();
        successors.clear();
        unlisted_orders.clear();
    }
    // The session ended: everything but the timings goes.
    void forget_session() {
        forget_orders();
        closes_in_flight.clear();
        flatten.reset();
        locate_answers.clear();
        ends = {};
    }
};

}  // namespace kesmarin::tui
