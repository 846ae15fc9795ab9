#pragma once

// The symbol prompt's state: the text typed, the broker's suggestions for it, and when the text
// settles enough to be asked about.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin::tui {

struct SymbolSearch {
    std::string text;
    // The broker's answer, and the text it answers.
    std::vector<SymbolSuggest> suggestions;
    std::optional<std::string> answered_for;
    std::size_t selected = 0;
    // When the text has settled and is asked about; absent while nothing is to be asked.
    std::optional<std::chrono::steady_clock::time_point> due;
    // A request is out (one at a time: the text typed meanwhile is asked once it answers), and
    // which one: an answer to an older one is dropped.
    bool asking = false;
    std::uint64_t asked = 0;
    // Enter came before the answer to the text: the answer's exact match is taken.
    bool enter_pending = false;
    std::string message;
    // How long the text must stay unchanged before it is asked about.
    std::chrono::milliseconds settle{150};
};

}  // namespace kesmarin::tui
