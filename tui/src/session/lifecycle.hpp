#pragma once

// Connecting on a background thread, taking over a session, draining its events, disconnecting,
// and switching accounts.

#include "app/app.hpp"

namespace kesmarin::tui {

// Starts a connection attempt (the caller checks that none is running or connected).
void start_connect(App& app);

// Takes a pending connection result, if one has arrived; true when one did.
bool poll_connection(App& app);

// Applies every queued broker event, handing orders events to the journal first; true when
// anything that can change the screen arrived (an event other than Idle, or the stream's end).
bool drain_events(App& app);

// Takes an orders update as the stream's are taken: journaled, followed, confirming rows being
// checked, merged into the session orders.
void take_orders(App& app, BrokerEvent::Orders orders);

// Asks (on the data lane) for the current account's orders of today, and takes the answer.
void ask_order_history(App& app);
// The answer to a request for the day's orders of `account`: what it lists is taken as an orders
// update; `listed` when the broker answers with its list rather than on its stream.
void take_history(App& app, const std::string& account, bool listed, Result<std::vector<Order>> answer);

// Ends the session and resets the session part of the app. Broker calls still waiting are
// reported not sent; those running and the stream's close share `grace` (quitting gives them a
// moment, "d" none). The journal goes on writing in the background.
void do_disconnect(App& app, std::chrono::milliseconds grace = std::chrono::milliseconds(0));

// At the end of the program: waits up to `budget` for the journal to write what it was given.
// Says what could not be written, if anything.
std::optional<std::string> finish_journal(App& app, std::chrono::milliseconds budget);

// Switches to the account at the picker index, under the live-account rule, on the data lane.
void switch_to_picked_account(App& app);

// A switch whose picture (positions, orders, figures) a pushing broker did not send within the
// wait: the session is opened again on the new account, as a connect does after its own switch,
// and the line says what was missing. True when it did.
bool reopen_for_missing_picture(App& app, std::chrono::steady_clock::time_point now);

}  // namespace kesmarin::tui
