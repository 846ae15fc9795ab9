#pragma once

// The commands of normal mode and of the account picker.

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Normal mode, acting on the rows and symbol of `view`. Returns true when the program shall quit.
bool normal_key(App& app, const SessionView& view, const term::KeyEvent& key);

// Account picker mode.
void account_picker_key(App& app, const term::KeyEvent& key);

}  // namespace kesmarin::tui
