/*
 * Centres a popup in the screen, then clears and frames it, returning the inside to draw in.
 */
#include "popups/popup_frame.hpp"

#include <algorithm>

#include "screen/styles.hpp"
#include "term/widgets.hpp"

namespace kesmarin::tui {

term::Rect popup_rect(int width, int height, term::Rect area) {
    // A popup too large shrinks to fit: 86 columns wanted in 80 gives 80, at offset 0.
    const int w = std::clamp(width, 0, std::max(0, area.width));
    const int h = std::clamp(height, 0, std::max(0, area.height));
    return {area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
}

term::Rect open_popup(term::Rect rect, std::string title, term::Buffer& buf) {
    term::Clear{}.render(rect, buf);
    term::Block{term::Line(std::move(title)), styles::popup_border}.render(rect, buf);
    return rect.inner();
}

}  // namespace kesmarin::tui
