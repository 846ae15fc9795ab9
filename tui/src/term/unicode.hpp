#pragma once

#include <cstddef>
#include <string_view>

namespace kesmarin::tui::term {

// Decodes the UTF-8 code point at `pos` and advances `pos`; malformed bytes give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Columns a code point takes on a terminal: 0 for combining marks and controls, 2 for East Asian
// wide and fullwidth characters, 1 otherwise. Independent of the process locale.
int char_width(char32_t cp);

// Columns of a whole text (controls count 0).
int text_width(std::string_view text);

}  // namespace kesmarin::tui::term

namespace kesmarin::tui::term {

// Characters (code points) `first` .. `first + count - 1` of `text`, and the number of characters.
std::string_view char_substr(std::string_view text, std::size_t first, std::size_t count);
std::size_t char_count(std::string_view text);
// `text` within `width` columns: whole when it fits, else cut and ended with "…".
std::string fit_width(std::string_view text, int width);

}  // namespace kesmarin::tui::term
