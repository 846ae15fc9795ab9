#pragma once

// The styles the screen and its popups share, by what they mean.

#include "term/style.hpp"

namespace kesmarin::tui::styles {

using term::Color;
using term::Style;

inline const Style label = Style::fg_only(Color::Gray);
inline const Style dim = Style::fg_only(Color::DarkGray);
inline const Style value = Style::fg_only(Color::White);
inline const Style positive = Style::fg_only(Color::Green);
inline const Style negative = Style::fg_only(Color::Red);
inline const Style symbol = Style::fg_only(Color::Cyan);
inline const Style selected_row = Style::colors(Color::White, Color::Blue).with_bold();
inline const Style header_row = Style::fg_only(Color::Yellow).with_bold();
inline const Style focused_border = Style::fg_only(Color::Cyan);
inline const Style unfocused_border = Style::fg_only(Color::Gray);
inline const Style popup_border = Style::fg_only(Color::Cyan);
// What is shown but no longer live: the last known figures, a stale quote.
inline const Style stale = Style::fg_only(Color::Yellow).with_bold();
// A text field that has the focus, with its cursor.
inline const Style editing = Style::colors(Color::Black, Color::White).with_bold();

// A chosen option of a popup's toggle, in its own colour.
inline Style chosen(Color colour) { return Style::colors(Color::Black, colour).with_bold(); }

// Green for zero or more, red below zero.
inline Style sign(double v) { return v >= 0 ? positive : negative; }

}  // namespace kesmarin::tui::styles
