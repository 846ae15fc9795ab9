#pragma once

#include <optional>

namespace kesmarin::tui::term {

// The 16 standard terminal colours and the terminal's own default.
enum class Color {
    Default,
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray,
    DarkGray, LightRed, LightGreen, LightYellow, LightBlue, LightMagenta, LightCyan, White,
};

// Parts left absent keep what is underneath when a style is laid over a cell.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    bool bold = false;

    static Style plain() { return {}; }
    static Style fg_only(Color c) { return {c, std::nullopt, false}; }
    static Style colors(Color f, Color b) { return {f, b, false}; }
    Style with_bold() const {
        Style s = *this;
        s.bold = true;
        return s;
    }
    Style with_bold(bool on) const { return on ? with_bold() : *this; }
    Style patched(const Style& over) const {
        return {over.fg ? over.fg : fg, over.bg ? over.bg : bg, bold || over.bold};
    }

    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace kesmarin::tui::term
