#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "kesmarin/types.hpp"

namespace kesmarin {

// Realised profit and loss of the orders that reduced a position, by order key, from the session
// orders sorted newest first (their fills so far, partial ones included) and the positions now.
// Each instrument's fills are walked oldest first from the position held before them (the
// position now less the session's fills, at its cost basis): a fill that reduces the position
// is matched first-in first-out against what was bought or sold before. Whichever broker, and
// whatever the order says of its effect. An order that closed anything of unknown cost has none.
std::unordered_map<std::string, double> realized_pnl(const std::vector<const Order*>& newest_first,
                                                     const std::vector<Position>& positions = {});

}  // namespace kesmarin
