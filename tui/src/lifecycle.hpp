#pragma once

// Connecting on a background thread, taking over a session, draining its events, disconnecting,
// and switching accounts.

#include "app.hpp"

namespace kesmarin::tui {

// Starts a connection attempt (the caller checks that none is running or connected).
void start_connect(App& app);

// Takes a pending connection result, if one has arrived; true when one did.
bool poll_connection(App& app);

// Applies every queued broker event, handing orders events to the journal first; true when
// anything that can change the screen arrived (an event other than Idle, or the stream's end).
bool drain_events(App& app);

// Ends the session and resets the session part of the app. Broker calls still waiting are
// reported not sent; those running, and the journal's last rows, share `grace` (quitting gives
// them a moment, "d" none).
void do_disconnect(App& app, std::chrono::milliseconds grace = std::chrono::milliseconds(0));

// Switches to the account at the picker index, under the live-account rule, on the data lane.
void switch_to_picked_account(App& app);

}  // namespace kesmarin::tui
