#pragma once

// The popups over the normal screen, one row each: how it draws itself and how it takes keys.
// While one is open it takes every key (Ctrl+C and Ctrl+Z aside); the loop and the renderer ask
// this table rather than naming the popups.

#include "app/app.hpp"
#include "term/buffer.hpp"
#include "term/keys.hpp"

namespace kesmarin::tui {

struct Popup {
    Mode mode = Mode::Normal;
    // Draws the popup over the whole screen `area` (it places itself).
    void (*draw)(const App&, term::Rect area, term::Buffer&) = nullptr;
    void (*key)(App&, const term::KeyEvent&) = nullptr;
};

// The popup open in `app`; null on the normal screen.
const Popup* current_popup(const App& app);

}  // namespace kesmarin::tui
