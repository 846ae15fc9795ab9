#pragma once

#include <string>

namespace kesmarin::tui {

// "0.9.144 (<short source revision>)".
std::string version_text();

}  // namespace kesmarin::tui
