/*
 * Trims by returning a view into the caller's buffer, which must outlive it, and deletes by UTF-8
 * character.
 */
#include "input/text_edit.hpp"

namespace kesmarin::tui {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

void pop_last_character(std::string& text) {
    if (text.empty()) return;
    // For "é" (C3 A9) the cut moves back from A9 to C3.
    std::size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // continuation bytes
    text.erase(cut);
}

}  // namespace kesmarin::tui
