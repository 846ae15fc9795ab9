#pragma once

// The tick of each symbol the trader works with: from the instruments the broker pushed, else
// looked up once in the background when the symbol becomes active, else a fallback by price. The
// same look-up gives the symbol's regular hours; its lot comes from the pushed instruments.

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

// Whether `symbol` is in its regular session by the app's clock: by the hours its look-up gave
// (Interactive Brokers), else as a US equity (09:30 to 16:00 in New York on weekdays).
bool in_regular_session(const App& app, const std::string& symbol);

}  // namespace kesmarin::tui
