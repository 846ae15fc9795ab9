/*
 * Decodes UTF-8 and measures, counts, slices and cuts text by characters or terminal columns. All
 * of these step through the text with next_code_point, so they agree on where a character starts,
 * even among malformed bytes. Widths come from char_width, which searches constant range tables.
 */
#include "unicode.hpp"

#include <algorithm>
#include <iterator>

namespace kesmarin::tui::term {

namespace {

// Both ends are included. A table of these must stay sorted and free of overlaps, because in()
// does a binary search.
struct Range {
    char32_t first, last;
};

// Combining marks and other zero-width characters (the common blocks).
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth characters, emoji presentation blocks.
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

bool in(const Range* begin, const Range* end, char32_t cp) {
    // Finds the first range starting after cp, so only the one before it can hold cp. For 0x0485
    // the search stops at 0x0591, and the check is against 0x0489.
    auto it = std::upper_bound(begin, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
    return it != begin && cp <= std::prev(it)->last;
}

}  // namespace

// Needs pos < s.size(). Every path moves pos forward by at least one byte, which is what ends the
// callers' loops.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(pos);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return U'\uFFFD';
    }
    // Drops the length bits of the lead byte: for three bytes the mask is 0xFF >> 4, leaving the
    // low four bits.
    char32_t cp = len == 1 ? c : (c & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
            // Skips the lead byte alone, so a good character after a broken sequence survives: C3
            // 41 gives U+FFFD, then 'A'.
            ++pos;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (byte(pos + k) & 0x3F);
    }
    pos += len;
    return cp;
}

int char_width(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
    if (cp < 0x300) return 1;  // Latin text, the most of every frame: no table to search
    if (in(std::begin(kZeroWidth), std::end(kZeroWidth), cp)) return 0;
    if (in(std::begin(kWide), std::end(kWide), cp)) return 2;
    return 1;
}

int text_width(std::string_view text) {
    int w = 0;
    for (std::size_t pos = 0; pos < text.size();) w += char_width(next_code_point(text, pos));
    return w;
}

}  // namespace kesmarin::tui::term

namespace kesmarin::tui::term {

std::string_view char_substr(std::string_view text, std::size_t first, std::size_t count) {
    // begin starts at the end of the text, so a first beyond the last character gives an empty
    // view. The result points into text and lives no longer than its storage.
    std::size_t pos = 0, index = 0, begin = text.size();
    while (pos < text.size() && index < first + count) {
        if (index == first) begin = pos;
        next_code_point(text, pos);
        ++index;
    }
    if (begin > text.size()) return {};
    return text.substr(begin, pos - std::min(pos, begin));
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
    return n;
}

std::string fit_width(std::string_view text, int width) {
    if (text_width(text) <= width) return std::string(text);
    if (width <= 0) return {};
    std::string out;
    int used = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const int w = std::max(char_width(next_code_point(text, pos)), 0);
        // One column is kept for the ellipsis. Three double-width characters cut to 5 columns keep
        // two (4 columns) plus the mark; cut to 4 they keep one, and the result is only 3 columns
        // wide.
        if (used + w > width - 1) break;
        out.append(text.substr(start, pos - start));
        used += w;
    }
    return out + "…";
}

}  // namespace kesmarin::tui::term
