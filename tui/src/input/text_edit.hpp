#pragma once

// Editing the text fields of the popups.

#include <string>
#include <string_view>

namespace kesmarin::tui {

// Without leading and trailing blanks (space, tab, CR, LF).
std::string_view trim(std::string_view text);

// Removes the last whole UTF-8 character, if any.
void pop_last_character(std::string& text);

}  // namespace kesmarin::tui
