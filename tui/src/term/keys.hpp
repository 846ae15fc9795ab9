#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kesmarin::tui::term {

enum class NamedKey {
    Enter, Esc, Tab, BackTab, Backspace, Delete, Insert,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, F,
};

// A key: either a character or a named key (`function` holds the number of a function key).
struct KeyCode {
    std::optional<char32_t> ch;
    NamedKey named = NamedKey::Esc;
    int function = 0;

    static KeyCode character(char32_t c) { return {c, NamedKey::Esc, 0}; }
    static KeyCode key(NamedKey k) { return {std::nullopt, k, 0}; }
    static KeyCode f(int n) { return {std::nullopt, NamedKey::F, n}; }

    bool is_char(char32_t c) const { return ch == c; }
    bool is(NamedKey k) const { return !ch && named == k; }

    friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;

    bool none() const { return !shift && !ctrl && !alt; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// One key press (terminals report no releases or repeats).
struct KeyEvent {
    KeyCode code;
    Modifiers mods;

    static KeyEvent of(char32_t c, Modifiers m = {}) { return {KeyCode::character(c), m}; }
    static KeyEvent of(NamedKey k, Modifiers m = {}) { return {KeyCode::key(k), m}; }
};

// Held with Control or Alt: never the plain key's command nor typed text.
inline bool is_chord(const KeyEvent& key) { return key.mods.ctrl || key.mods.alt; }

// Key code (from wget_wch) and whether it was a function-key code, with a flag for a preceding
// Escape, turned into a key event. Absent for codes that are not keys (resize, mouse).
std::optional<KeyEvent> decode_key(std::uint32_t code, bool is_function_key, bool after_escape);

// UTF-8 text of a character key.
std::string to_utf8(char32_t c);

}  // namespace kesmarin::tui::term
