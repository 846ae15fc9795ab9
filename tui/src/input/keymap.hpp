#pragma once

// The keys of the normal screen in one table: which keys run which command, what the help line
// says of it, and in which connection states it is shown there. The key handler and the help
// line both read it, so a key cannot work without being told or be told without working.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "screen/session_view.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

// The connection states in which the help line shows a key (the key works in every state, and
// says why when it cannot act).
enum KeyShown : unsigned {
    kShownNever = 0,
    kShownConnected = 1,
    kShownConnecting = 2,
    kShownDisconnected = 4,
};

struct KeyCommand {
    std::vector<term::KeyCode> keys;
    // "b:buy" in the help line; empty for a key told together with another (↓ with ↑).
    std::string_view help;
    unsigned shown = kShownNever;
    // How the README's key table names the key.
    std::string_view readme;
    // Runs the command; true when the program shall quit.
    bool (*run)(App&, const SessionView&) = nullptr;
};

const std::vector<KeyCommand>& normal_keymap();

// The command `code` runs on the normal screen; null for a key that is none (a hotkey, maybe).
const KeyCommand* normal_command(const term::KeyCode& code);

// The help line for the connection state of `app`: " ↑↓/jk:select  Tab:focus  …".
std::string help_line(const App& app);

}  // namespace kesmarin::tui
