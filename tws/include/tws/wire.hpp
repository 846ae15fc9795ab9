#pragma once

// The TWS socket API's framing: every message is a 4-byte big-endian length followed by that many
// bytes of NUL-terminated text fields. The connection opens with "API\0" and one framed text
// naming the range of server versions the client speaks ("v145..176").

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tws {

// Messages larger than this are a protocol error (the real limit is far smaller).
inline constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

// One message: its fields, each without the terminating NUL.
using Fields = std::vector<std::string>;

// A framed message from fields.
std::string encode_message(const Fields& fields);

// The client's opening bytes: "API\0" and the framed version range.
std::string encode_handshake(int min_version, int max_version);

// Collects bytes from the socket and hands out whole messages, in order.
class FrameReader {
public:
    // Adds received bytes. A length prefix beyond kMaxMessageSize is an error; the reader is
    // unusable afterwards.
    std::expected<void, std::string> feed(std::string_view bytes);
    // The next complete message, if one has arrived.
    std::optional<Fields> next();
    std::size_t buffered() const { return buffer_.size() - offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
    std::deque<Fields> ready_;
    bool failed_ = false;
};

// Splits a message body (without the length prefix) into its fields. A trailing part without
// its NUL is kept as a last field.
Fields split_fields(std::string_view body);

// Typed reading of a message's fields, front to back. Reading past the end gives empty texts,
// which read as absent numbers: older servers send fewer fields.
class FieldReader {
public:
    explicit FieldReader(const Fields& fields) : fields_(fields) {}

    std::string text();
    // Absent for an empty field, for text that is not a number, and for the API's "unset" value.
    std::optional<std::int64_t> integer();
    std::optional<double> decimal();
    bool flag();  // "1" or "true"
    std::size_t remaining() const { return pos_ < fields_.size() ? fields_.size() - pos_ : 0; }
    void skip(std::size_t n = 1) { pos_ += n; }

private:
    const Fields& fields_;
    std::size_t pos_ = 0;
};

}  // namespace tws
