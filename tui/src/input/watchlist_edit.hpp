#pragma once

// The watchlist as the trader edits it: symbols added (from the symbol prompt, or the active one)
// and removed, the configuration file saved at each change; and its symbols streaming while the
// panel shows.

#include <cstddef>
#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// "NVDA added to the watchlist", "NVDA is already on the watchlist".
void add_to_watchlist(App& app, const std::string& symbol);
// Removes the row's symbol: "NVDA removed from the watchlist".
void remove_from_watchlist(App& app, std::size_t row);

// While the panel shows, every watchlist symbol is wanted ("watchlist") in the subscription
// registry, which keeps within the broker's budget; hidden, none is.
void follow_watchlist(App& app);

}  // namespace kesmarin::tui
