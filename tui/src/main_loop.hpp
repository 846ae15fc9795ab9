#pragma once

#include "app.hpp"
#include "term/backend.hpp"

namespace kesmarin::tui {

// Steps 1 to 5 of an iteration: connection result, events, session orders, selections, and the
// quote subscription that follows the cursor.
void update(App& app);

void clamp_selections(App& app);
void follow_cursor(App& app);

// Hands a key press to the current mode's handler; true means quit.
bool handle_key(App& app, const term::KeyEvent& key);

// Runs iterations until the normal-mode handler reports quit (success) or the terminal fails.
Result<> run_loop(App& app, term::Backend& backend);

// The whole program's terminal session around `run_loop`.
Result<> run_tui(App& app);

}  // namespace kesmarin::tui
