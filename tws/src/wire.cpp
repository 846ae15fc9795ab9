/*
 * Converts between field lists and a length-prefixed stream of NUL-terminated fields. Outgoing
 * fields are joined into one framed string; incoming bytes go to FrameReader::feed, which queues
 * each complete message for next() to hand out in arrival order. FieldReader walks a message by
 * position, so reads must follow the protocol's field order.
 */
#include "tws/wire.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace tws {

namespace {

void put_length(std::string& out, std::size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

std::size_t get_length(std::string_view four) {
    std::size_t n = 0;
    // Unsigned bytes keep values from 0x80 up from sign-extending; 00 00 01 02 gives 258.
    for (unsigned char c : four) n = (n << 8) | c;
    return n;
}

}  // namespace

std::string encode_message(const Fields& fields) {
    std::string body;
    for (const std::string& f : fields) {
        body += f;
        body.push_back('\0');
    }
    std::string out;
    out.reserve(body.size() + 4);
    put_length(out, body.size());
    out += body;
    return out;
}

std::string encode_handshake(int min_version, int max_version) {
    const std::string range = fmt::format("v{}..{}", min_version, max_version);
    // The explicit size 4 keeps the NUL after API; the length written next counts only the range
    // text.
    std::string out("API\0", 4);
    put_length(out, range.size());
    out += range;
    return out;
}

// A NUL ends a field rather than separating two, so "5", NUL, NUL gives "5" and one empty field.
// An unterminated tail becomes the last field.
Fields split_fields(std::string_view body) {
    Fields out;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t nul = body.find('\0', start);
        if (nul == std::string_view::npos) {
            out.emplace_back(body.substr(start));
            break;
        }
        out.emplace_back(body.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// Chunks may be cut anywhere: a partial message stays buffered until later bytes complete it.
// After an oversized length every call fails, but messages already queued can still be taken with
// next().
std::expected<void, std::string> FrameReader::feed(std::string_view bytes) {
    if (failed_) return std::unexpected("the stream was already broken");
    buffer_.append(bytes);
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(offset_);
        if (rest.size() < 4) break;
        const std::size_t size = get_length(rest.substr(0, 4));
        // Checked before the body arrives, so a huge length is refused without buffering towards
        // it.
        if (size > kMaxMessageSize) {
            failed_ = true;
            return std::unexpected("message of " + std::to_string(size) + " bytes is too large");
        }
        if (rest.size() < 4 + size) break;
        ready_.push_back(split_fields(rest.substr(4, size)));
        offset_ += 4 + size;
    }
    // Drop what has been consumed once it is worth the copy.
    if (offset_ > 0 && offset_ * 2 >= buffer_.size()) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return {};
}

std::optional<Fields> FrameReader::next() {
    if (ready_.empty()) return std::nullopt;
    Fields f = std::move(ready_.front());
    ready_.pop_front();
    return f;
}

// Reading past the end still advances and gives an empty string, so missing trailing fields come
// out as unset or false.
std::string FieldReader::text() { return pos_ < fields_.size() ? fields_[pos_++] : (++pos_, std::string()); }

std::optional<std::int64_t> FieldReader::integer() {
    const std::string t = text();
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The end check rejects partly numeric text such as "12x".
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    // The API writes an unset integer as the largest 32-bit value, an unset long as the largest
    // 64-bit one.
    if (v == std::numeric_limits<std::int32_t>::max() || v == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> FieldReader::decimal() {
    const std::string t = text();
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    // The API writes an unset double as the largest double; a size (a decimal since version 163)
    // may also come as the largest 32- or 64-bit integer, which mean unset too.
    if (v >= std::numeric_limits<double>::max() || t == "2147483647" || t == "9223372036854775807") {
        return std::nullopt;
    }
    return v;
}

bool FieldReader::flag() {
    const std::string t = text();
    return t == "1" || t == "true";
}

}  // namespace tws
