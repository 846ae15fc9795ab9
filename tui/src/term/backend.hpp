#pragma once

#include <chrono>
#include <optional>

#include "buffer.hpp"
#include "keys.hpp"
#include "kesmarin/error.hpp"

namespace kesmarin::tui::term {

// What the main loop needs of a terminal. The ncurses session implements it; tests script it.
class Backend {
public:
    virtual ~Backend() = default;
    // The current size as a rectangle at (0, 0); a resize shows up here.
    virtual Result<Rect> size() = 0;
    // Shows the frame; only cells that differ from the screen are sent.
    virtual Result<> draw(const Buffer& frame) = 0;
    // Waits at most `timeout` for one key press; absent when none came (or the event was no key).
    virtual Result<std::optional<KeyEvent>> poll_key(std::chrono::milliseconds timeout) = 0;
};

}  // namespace kesmarin::tui::term
