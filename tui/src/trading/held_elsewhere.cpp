/*
 * Asks the broker handle about an order; with no handle, nothing counts as held elsewhere.
 */
#include "trading/held_elsewhere.hpp"

namespace kesmarin::tui {

std::optional<std::string> held_elsewhere(const App& app, const std::string& key) {
    const SharedBrokerHandle& handle = app.connection.handle();
    return handle ? handle->not_managed_here(key) : std::nullopt;
}

}  // namespace kesmarin::tui
