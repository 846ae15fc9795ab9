#pragma once

#include <chrono>

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/backend.hpp"

namespace kesmarin::tui {

// Takes a pending connection result and every queued broker event; true when anything arrived
// that can change the screen.
bool take_arrivals(App& app);

// Merges the session orders, keeps the selections valid, builds the session view and follows the
// cursor's symbol with the quote subscription.
SessionView settle(App& app);

// Both of the above: one iteration's state, and its view.
SessionView update(App& app);

// Keeps the account picker's index within the accounts.
void clamp_picker(App& app);
// Makes the cursor's symbol the active one and subscribes its quotes when it changed.
void follow_cursor(App& app, const SessionView& view);

// Hands a key press to the current mode's handler; true means quit. `view` is the session view
// the key acts on: the one on screen, or a fresh one after an earlier key changed the session.
bool handle_key(App& app, const SessionView& view, const term::KeyEvent& key);

// When what the screen shows next changes with the clock alone (the active quote's age, shown by
// the second from 2 s; the reconnect countdown): a frame is due then, and not before. Nothing when
// the screen shows nothing of the kind. `wall` is the wall-clock time read no later than the frame
// on screen read it.
std::optional<std::chrono::steady_clock::time_point> next_clock_change(const App& app,
                                                                        std::chrono::steady_clock::time_point now,
                                                                        std::chrono::system_clock::time_point wall);

struct LoopTimings {
    // Frames never come closer together than this: a burst of events becomes one frame.
    std::chrono::milliseconds min_frame_interval{4};
};

// Waits on the terminal, the app's wake-up (events, connection results) and the frame timer
// together, handles every key and event that arrived, and draws when something changed. Runs
// until the normal-mode handler reports quit (success) or the terminal fails.
Result<> run_loop(App& app, term::Backend& backend, const LoopTimings& timings = {});

// The whole program's terminal session around `run_loop`.
Result<> run_tui(App& app);

}  // namespace kesmarin::tui
