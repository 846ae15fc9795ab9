#pragma once

// The short-locate desk's state: the request being written (for the active symbol) and the row
// of the requests' table under the cursor.

#include <cstddef>
#include <optional>
#include <string>

namespace kesmarin::tui {

struct LocateDesk {
    // The symbol a new request is for: the active one when the desk opened.
    std::optional<std::string> symbol;
    // The shares to ask for, as typed.
    std::string quantity;
    // The quantity was filled in, not typed: the first digit typed replaces it.
    bool prefilled = false;
    // The request under the cursor, by id (the table is newest first and rows come and go).
    std::optional<std::string> selected;
    std::string message;
};

}  // namespace kesmarin::tui
