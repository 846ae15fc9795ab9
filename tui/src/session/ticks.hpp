#pragma once

// The tick of each symbol the trader works with: from the instruments the broker pushed, else
// looked up once in the background when the symbol becomes active, else a fallback by price.

#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Looks up `symbol`'s tick on the data lane unless it is known or already asked for.
void request_tick(App& app, const std::string& symbol);

// The tick to round `price` of `symbol` to.
double tick_for(const App& app, const std::string& symbol, double price);

}  // namespace kesmarin::tui
