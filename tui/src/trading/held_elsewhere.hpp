#pragma once

// Orders the broker keeps for another session of the trader's (an IB order placed under a client
// id that TWS still held when this session took another): listed, but never cancelled or changed
// from here, and not counted by cancel-all or a flatten.

#include <optional>
#include <string>

#include "app/app.hpp"

namespace kesmarin::tui {

// Why the order with key `key` may not be cancelled or changed from this session; absent when it may.
std::optional<std::string> held_elsewhere(const App& app, const std::string& key);

}  // namespace kesmarin::tui
