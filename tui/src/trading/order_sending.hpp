#pragma once

// An order on its way: on the wire within 1 s of its key, or not at all; its outcome
// said in one plain line ("BUY 1 AAPL @ 190.25 → order 9001 accepted"), then followed on the
// event stream ("Order 9001 filled 1 @ 190.25"). A placement whose answer never came may have
// reached the server: it is "outcome unknown — checking" until the order shows up or the check
// gives up, never an error.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace kesmarin::tui {

// "BUY 1 AAPL @ 190.25", "SELL 2.5 AAPL at market".
std::string describe(const OrderRequest& order);
// Its price alone: "190.25", "market", "stop 170.50", "stop 170.50 limit 170.60".
std::string price_words(const OrderRequest& order);

// Where an order's lines go; the status line when empty.
// How long after its key (or the last yes) an order's or a close's bytes may still go out: later,
// the market the trader acted on has moved.
inline constexpr std::chrono::seconds kSendWithin{1};

using Say = std::function<void(App&, std::string)>;
// `say`, or the status line when it is empty.
Say or_status(Say say);
// Learns the id the broker took the order under; none when it did not take it or the outcome is
// unknown.
using Done = std::function<void(App&, const std::optional<std::string>& taken_as)>;

// How one caller's orders are spoken of and asked about.
struct OrderVoice {
    Say say;
    // Before the reason of a refused check: "Buy refused: …" on the status line, "Refused: …" in
    // the order dialog.
    std::string refused = "Refused";
    // Where the questions come back to.
    Mode back_to = Mode::Normal;
    // The trader confirmed this order already (a close's question named the account and a
    // delayed quote): no live-account or delayed-quote question on top. A quote too old to price
    // it is still asked about once no fresh one came.
    bool confirmed = false;
    // A close (of part of) a position: it reduces risk, so a stale link does not hold it back and
    // the size limits do not apply.
    bool closes = false;
    // How the order's price follows the quote it was taken from (a hotkey's, a half-close's, the
    // dialog's own default), given that quote's price on the order's side; empty for a price of
    // the trader's own. An order that waited for a fresh quote is priced off the fresh one.
    std::function<void(OrderRequest&, double reference)> reprice;
    // The trader was told how old the quote is and said yes: the checks judge against it.
    bool old_quote_accepted = false;
    // Runs as the order is handed to the trading lane (the dialog clears its quantity).
    std::function<void(App&)> on_send;
    // Takes the order, checked and confirmed, instead of the send (a change of a working order).
    std::function<void(App&, OrderRequest)> send_instead;
    // How the order reaches the broker when not as a single order (a bracket), and what is said
    // after the order's own words (" with SL 189.00, TP 192.00").
    std::function<Result<std::string>(BrokerHandle&, const OrderRequest&)> place;
    std::string also;
};

// The one path to the wire for every order, from a hotkey, the dialog or a half-close: the link,
// a fresh quote (one older than [risk] max_quote_age_ms is waited on up to that long, then asked
// about: "AAPL's quote is 41 s old: send at 171.02?"), the prices on the tick, the order checks
// against that quote, the questions (no quote to judge a limit by, a delayed quote, a market
// order or a stop outside the regular session, a short sale of a symbol shown not shortable or
// past the locates the server asks for, a live account) and the send. The order goes to the
// current account as it is now, and must be on the wire within 1 s of the last yes (or of the
// fresh quote it waited for).
void submit_order(App& app, OrderRequest order, OrderVoice voice = {}, Done done = {});

// Sends an order decided earlier (a replace's new order, once the old one is cancelled): checked
// again against the quote of now, said as `description`, never asked about.
void send_decided_order(App& app, OrderRequest order, std::string description, Say say, Done done = {});

// Follows an orders update of the account traded: says what it ends of the orders this session
// knows, and what became of the placements whose outcome was being checked.
void follow_order_updates(App& app, const std::vector<Order>& orders);

// Gives up the checks of unknown outcomes that are over their time; true when it said so.
bool expire_unknown_outcomes(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// When the loop must wake to give up a check, if one runs.
std::optional<std::chrono::steady_clock::time_point> next_unknown_outcome_deadline(const TradingState& trading);

// Says "Cancel of 902 not confirmed" for each single cancel whose order still works when its wait
// is over; true when it said anything. A confirmed cancel says "Order 902 cancelled" instead.
bool expire_unconfirmed_cancels(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
std::optional<std::chrono::steady_clock::time_point> next_cancel_deadline(const TradingState& trading);

// How an order ended: "filled 1 @ 190.25", "cancelled", "rejected: reason", "expired"; empty for
// one that has not ended.
std::string order_end_words(const Order& order);

// The one line for an order update: "Order 9001 filled 1 @ 190.25", "Order 503 cancelled", …;
// empty for an update that ends nothing.
std::string order_update_line(const Order& order);

}  // namespace kesmarin::tui
