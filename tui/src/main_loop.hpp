#pragma once

#include "app.hpp"
#include "session_view.hpp"
#include "term/backend.hpp"

namespace kesmarin::tui {

// Steps 1 to 5 of an iteration: connection result, events, session orders, selections, and the
// quote subscription that follows the cursor. Returns the iteration's session view.
SessionView update(App& app);

void clamp_selections(App& app);
// Makes the cursor's symbol the active one and subscribes its quotes when it changed.
void follow_cursor(App& app, const SessionView& view);

// Hands a key press to the current mode's handler; true means quit. `view` is the session view
// the trader saw when pressing it.
bool handle_key(App& app, const SessionView& view, const term::KeyEvent& key);

// Runs iterations until the normal-mode handler reports quit (success) or the terminal fails.
Result<> run_loop(App& app, term::Backend& backend);

// The whole program's terminal session around `run_loop`.
Result<> run_tui(App& app);

}  // namespace kesmarin::tui
