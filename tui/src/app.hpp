#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kesmarin/config.hpp"

namespace kesmarin::tui {

enum class Mode { Normal, OrderEntry, AccountPicker, ConfigEditor };

// Everything the main loop owns for the whole run.
struct App {
    explicit App(Config cfg) : config(std::move(cfg)), refresh_ms(config.tui.refresh_ms) {}

    Config config;
    std::uint64_t refresh_ms;
    std::string status;
    std::string broker_name;
    std::size_t account_picker_index = 0;
    bool connecting = false;
    bool orders_focused = false;
    Mode mode = Mode::Normal;
};

}  // namespace kesmarin::tui
