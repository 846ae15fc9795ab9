/*
 * Turns curses input codes into key events, and characters back into UTF-8 text. decode_key picks
 * one of two mappings by the function-key flag, since the number alone does not tell a curses key
 * from a character, then adds Alt if an Escape came just before. Nothing is remembered between
 * calls, so the caller has to notice that Escape and pass it in.
 */
#include "keys.hpp"

#include <curses.h>

namespace kesmarin::tui::term {

namespace {

std::optional<KeyEvent> function_key(std::uint32_t code) {
    switch (code) {
        case KEY_UP: return KeyEvent::of(NamedKey::Up);
        case KEY_DOWN: return KeyEvent::of(NamedKey::Down);
        case KEY_LEFT: return KeyEvent::of(NamedKey::Left);
        case KEY_RIGHT: return KeyEvent::of(NamedKey::Right);
        case KEY_HOME: return KeyEvent::of(NamedKey::Home);
        case KEY_END: return KeyEvent::of(NamedKey::End);
        case KEY_PPAGE: return KeyEvent::of(NamedKey::PageUp);
        case KEY_NPAGE: return KeyEvent::of(NamedKey::PageDown);
        case KEY_DC: return KeyEvent::of(NamedKey::Delete);
        case KEY_IC: return KeyEvent::of(NamedKey::Insert);
        case KEY_BACKSPACE: return KeyEvent::of(NamedKey::Backspace);
        case KEY_ENTER: return KeyEvent::of(NamedKey::Enter);
        case KEY_BTAB: return KeyEvent{KeyCode::key(NamedKey::BackTab), {.shift = true}};
        case KEY_SLEFT: return KeyEvent{KeyCode::key(NamedKey::Left), {.shift = true}};
        case KEY_SRIGHT: return KeyEvent{KeyCode::key(NamedKey::Right), {.shift = true}};
        default: break;
    }
    // KEY_F(n) is KEY_F(0) + n, so the subtraction recovers the number: KEY_F(5) gives 5. Function
    // keys above 12 yield no event.
    if (code >= static_cast<std::uint32_t>(KEY_F(1)) && code <= static_cast<std::uint32_t>(KEY_F(12))) {
        return KeyEvent{KeyCode::f(static_cast<int>(code - KEY_F(0))), {}};
    }
    return std::nullopt;  // KEY_RESIZE, KEY_MOUSE and the rest
}

KeyEvent character_key(std::uint32_t code) {
    switch (code) {
        case '\r':
        case '\n': return KeyEvent::of(NamedKey::Enter);
        case '\t': return KeyEvent::of(NamedKey::Tab);
        case 27: return KeyEvent::of(NamedKey::Esc);
        case 8:
        case 127: return KeyEvent::of(NamedKey::Backspace);
        default: break;
    }
    // Code 3 gives 'a' + 2, that is 'c' with ctrl set.
    if (code >= 1 && code <= 26) return KeyEvent::of(static_cast<char32_t>('a' + code - 1), {.ctrl = true});
    if (code == 0) return KeyEvent::of(U' ', {.ctrl = true});
    const char32_t c = static_cast<char32_t>(code);
    // Upper-case letters arrive with Shift, as terminals with key reporting say.
    return KeyEvent::of(c, {.shift = c >= 'A' && c <= 'Z'});
}

}  // namespace

std::optional<KeyEvent> decode_key(std::uint32_t code, bool is_function_key, bool after_escape) {
    std::optional<KeyEvent> ev = is_function_key ? function_key(code) : std::optional(character_key(code));
    // Added to the modifiers already set, so Shift+Left after an Escape carries both.
    if (ev && after_escape) ev->mods.alt = true;
    return ev;
}

std::string to_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: 4 bits in the lead byte, then 6 and 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace kesmarin::tui::term
