#pragma once

// Where a popup sits and its frame: every popup is drawn over the screen in the same way.

#include <string>

#include "term/buffer.hpp"
#include "term/geometry.hpp"

namespace kesmarin::tui {

// A rectangle of the given size, clipped to `area` and centred in it.
term::Rect popup_rect(int width, int height, term::Rect area);

// Clears `rect`, draws its border with `title`, and returns the inside.
term::Rect open_popup(term::Rect rect, std::string title, term::Buffer& buf);

}  // namespace kesmarin::tui
