#pragma once

// Changing a working order: its type, prices, quantity or time in force, from the order dialog or
// a price nudge. A broker that changes orders where they stand (Interactive Brokers) gets the
// change under the order's own id. Any other gets a *replace*: the order is cancelled, and only
// once the cancel is confirmed on the stream is the new order placed; an order that filled
// meanwhile (even in part), a refused cancel or a cancel never confirmed places nothing. The two
// orders never work at once.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "trading/order_sending.hpp"

namespace kesmarin::tui {

// The request a working order stands for now: its symbol, side, type, prices, the quantity still
// open on top of what filled, its time in force and outside-hours choice; absent for an order of a
// kind the dialog cannot show.
std::optional<OrderRequest> request_of(const Order& order);

// Sends `changed` in place of `working`, after the checks every order passes. `voice` says where
// the lines go.
void submit_change(App& app, const Order& working, OrderRequest changed, OrderVoice voice = {});

// `+` / `-`: moves the selected working order's limit (a stop's stop, a stop-limit's both) by one
// tick up or down, through the same change.
void nudge_selected_order(App& app, const SessionView& view, int ticks);

// Goes on with the changes under way after an orders update: a change in place is over once the
// order shows it; a replace places the new order once its old one is cancelled, or says why
// nothing is placed.
void advance_replaces(App& app);

// Gives up the replaces whose cancel was not confirmed in time; true when it said so.
bool expire_replaces(App& app, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
std::optional<std::chrono::steady_clock::time_point> next_replace_deadline(const TradingState& trading);

// Drops every replace under way (the session or the account ended): nothing is placed, and the
// line says so.
void drop_replaces(App& app, const std::string& why);

}  // namespace kesmarin::tui
