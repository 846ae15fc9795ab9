#pragma once

// The tick of each symbol the trader works with: from the instruments the broker pushed, else
// looked up once in the background when the symbol becomes active, else a fallback by price. Its
// lot comes from the pushed instruments.

#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Looks up `symbol`'s tick on the data lane unless it is known or already asked for.
void request_tick(App& app, const std::string& symbol);

// The tick to round `price` of `symbol` to.
double tick_for(const App& app, const std::string& symbol, double price);

// The step `symbol`'s quantities go in: the instrument's quantity increment or lot where the
// broker gives one (DXtrade), else 1 (whole shares).
double lot_for(const App& app, const std::string& symbol);

}  // namespace kesmarin::tui
