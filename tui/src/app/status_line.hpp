#pragma once

// The status line's text, the message log that keeps every line said, and the troubles drawn
// above the line while they last.

#include <cstdint>
#include <map>
#include <string>

#include "app/message_log.hpp"

namespace kesmarin::tui {

struct StatusLine {
    std::string text;
    MessageLog log;
    // How many lines were said (see ScreenState::said_at_popup).
    std::uint64_t said = 0;
    // Troubles that last until they end: "journal" (it cannot write), "credentials" (the
    // configuration still holds the password).
    std::map<std::string, std::string> warnings;
};

}  // namespace kesmarin::tui
