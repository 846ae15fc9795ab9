#include "kesmarin/dxtrade/atmosphere.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "kesmarin/diag.hpp"

namespace kesmarin::dxtrade {

namespace {

// A length prefix has at most this many digits (a message of up to a billion units).
constexpr std::size_t kMaxPrefixDigits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Where one message may end: at the text's end, before a delimiter, or before the next prefix.
bool at_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] == '|') return true;
    const std::size_t bar = text.find('|', at);
    return bar != std::string_view::npos && bar - at <= kMaxPrefixDigits && all_digits(text.substr(at, bar - at));
}

// The text of a server that does not track sizes: its parts between the delimiters.
void split_at_bars(std::string_view text, std::vector<std::string_view>& out) {
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t bar = std::min(text.find('|', start), text.size());
        if (bar > start) out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
}

// Bytes in the UTF-8 sequence that `lead` starts, and the UTF-16 units its code point takes.
std::pair<std::size_t, std::size_t> sequence_of(unsigned char lead) {
    if (lead < 0x80) return {1, 1};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 1};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, 1};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, 2};
    return {1, 1};
}

bool is_tracking_id(std::string_view part) {
    return part.size() == 36 && std::all_of(part.begin(), part.end(), [](char c) {
               return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The heartbeat of "INTERVAL" and "PADDING"; none for an interval of 0 or one that is not a
// number. A few milliseconds at least, so a server cannot make the client write without pause.
std::optional<AtmosphereHeartbeat> heartbeat_of(std::string_view interval, std::string_view padding) {
    constexpr long long kShortest = 100;
    long long ms = 0;
    if (!all_digits(interval) || interval.size() > 9 ||
        std::from_chars(interval.data(), interval.data() + interval.size(), ms).ec != std::errc() || ms == 0) {
        return std::nullopt;
    }
    AtmosphereHeartbeat beat{std::chrono::milliseconds(std::max(ms, kShortest)), std::string(padding)};
    if (beat.padding.empty() || beat.padding.find('{') != std::string::npos) beat.padding = "X";
    return beat;
}

}  // namespace

std::optional<AtmosphereHandshake> read_handshake(const std::vector<std::string_view>& parts, std::size_t at,
                                                  std::size_t& used) {
    used = 0;
    if (at >= parts.size()) return std::nullopt;
    // Every message of a frame is asked: look at its first 36 characters before splitting it.
    const std::string_view part = parts[at];
    if (part.size() < 36 || (part.size() > 36 && part[36] != '|') || !is_tracking_id(part.substr(0, 36))) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    split_at_bars(part, fields);
    used = 1;
    if (fields.size() == 1) {
        // The interval and padding, when sent, are the next parts.
        for (std::size_t i = at + 1; i < parts.size() && i <= at + 2 && fields.size() < 3; ++i) {
            if (fields.size() == 1 && !all_digits(parts[i])) break;
            if (fields.size() == 2 && parts[i].find('{') != std::string_view::npos) break;
            fields.push_back(parts[i]);
            ++used;
        }
    }
    AtmosphereHandshake h{std::string(fields[0]), std::nullopt};
    if (fields.size() >= 2) h.heartbeat = heartbeat_of(fields[1], fields.size() >= 3 ? fields[2] : "X");
    return h;
}

namespace {

// `n` bytes (a multiple of eight) all below 0x80.
bool ascii(const char* bytes, std::size_t n) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        any |= word;
    }
    return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t advance_utf16(std::string_view text, std::size_t start, std::size_t units) {
    std::size_t at = start;
    while (units > 0) {
        // Bytes of ASCII are as many units: the usual text, and the loop's cost. Thirty-two at
        // once, then eight.
        if (units >= 32 && at + 32 <= text.size() && ascii(text.data() + at, 32)) {
            at += 32;
            units -= 32;
            continue;
        }
        if (units >= 8 && at + 8 <= text.size() && ascii(text.data() + at, 8)) {
            at += 8;
            units -= 8;
            continue;
        }
        if (at >= text.size()) return std::string_view::npos;
        const auto [bytes, width] = sequence_of(static_cast<unsigned char>(text[at]));
        if (at + bytes > text.size()) return std::string_view::npos;
        at += bytes;
        units -= std::min(units, width);
    }
    return at;
}

std::vector<std::string_view> AtmosphereReader::feed(std::string_view frame) {
    std::string_view text = frame;
    if (!remainder_.empty()) {
        joined_.assign(remainder_).append(frame);
        remainder_.clear();
        text = joined_;
    }
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '|') {
            ++pos;
            continue;
        }
        const std::size_t bar = text.find('|', pos);
        const std::string_view digits = text.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
        if (bar == std::string_view::npos && digits.size() <= kMaxPrefixDigits && all_digits(digits)) {
            remainder_.assign(digits);  // a prefix cut by the frame's end
            break;
        }
        std::size_t length = 0;
        const bool prefixed = bar != std::string_view::npos && digits.size() <= kMaxPrefixDigits && all_digits(digits) &&
                              std::from_chars(digits.data(), digits.data() + digits.size(), length).ec == std::errc();
        const std::size_t end = prefixed ? advance_utf16(text, bar + 1, length) : std::string_view::npos;
        if (prefixed && end == std::string_view::npos) {
            if (text.size() - pos <= kMaxRemainder) {
                remainder_.assign(text.substr(pos));
            } else {
                diag::debug("[ws] Dropped an unfinished message of {} bytes", text.size() - pos);
            }
            break;
        }
        if (!prefixed || !at_boundary(text, end)) {
            split_at_bars(text.substr(pos), out);
            break;
        }
        out.push_back(text.substr(bar + 1, end - bar - 1));
        pos = end;
    }
    return out;
}

}  // namespace kesmarin::dxtrade
