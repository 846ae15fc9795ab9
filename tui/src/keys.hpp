#pragma once

#include "app.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// Normal mode. Returns true when the program shall quit.
bool normal_key(App& app, const term::KeyEvent& key);

// Account picker mode.
void account_picker_key(App& app, const term::KeyEvent& key);

}  // namespace kesmarin::tui
