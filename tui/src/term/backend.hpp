#pragma once

#include <optional>
#include <vector>

#include "buffer.hpp"
#include "keys.hpp"
#include "kesmarin/error.hpp"

namespace kesmarin::tui::term {

// What the terminal had waiting: every key press in order, whether its size changed, and
// whether a stop was asked from outside (SIGTSTP: taken as Ctrl+Z is).
struct Input {
    std::vector<KeyEvent> keys;
    bool resized = false;
    bool suspend = false;
};

// What the main loop needs of a terminal. The ncurses session implements it; tests script it.
// The loop waits on `input_fds` itself (together with its other sources) and then reads.
class Backend {
public:
    virtual ~Backend() = default;
    // The current size as a rectangle at (0, 0); a resize shows up here.
    virtual Result<Rect> size() = 0;
    // Shows the frame; only cells that differ from the screen are sent.
    virtual Result<> draw(const Buffer& frame) = 0;
    // Descriptors that turn readable when input may be waiting (key bytes, a resize).
    virtual std::vector<int> input_fds() const = 0;
    // Everything waiting, without blocking (a lone Esc is told from Alt+key by the short escape
    // delay). Called after a wake-up on `input_fds`, or any time: empty when nothing waits.
    virtual Result<Input> read_input() = 0;
    // Hands the terminal back and stops the process (Ctrl+Z); returns once it is resumed, with
    // the next frame drawn whole.
    virtual Result<> suspend() = 0;
    // The terminal's bell (or its visual flash, as the terminal is set up).
    virtual void bell() {}
};

}  // namespace kesmarin::tui::term
