#pragma once

// Atmosphere's tracked message sizes: the server writes each message as "LEN|MESSAGE", where LEN
// counts the UTF-16 code units of MESSAGE (the length of the Java string, as the browser client's
// JavaScript counts it too), and a WebSocket frame may hold several messages or part of one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesmarin::dxtrade {

class AtmosphereReader {
public:
    // The most a message spread over frames may hold before it is given up.
    static constexpr std::size_t kMaxRemainder = std::size_t{8} << 20;

    // The whole messages that `frame` completes, in order; the start of a message it does not
    // finish is kept for the next frame. Where a length prefix does not check out (no digits, or
    // a message that does not end where the next one begins), the rest of the text is split at
    // every "|" instead, as a server that does not track sizes writes it. The messages are views
    // into `frame` or into the reader's own copy of a message spread over frames: valid until the
    // next feed and while `frame` lives.
    std::vector<std::string_view> feed(std::string_view frame);

    // The start of a message still waiting for its end.
    const std::string& remainder() const { return remainder_; }

private:
    std::string remainder_;
    std::string joined_;  // the remainder and the frame that continues it
};

// The heartbeat a server's handshake asks the client for: `padding` written every `interval`.
struct AtmosphereHeartbeat {
    std::chrono::milliseconds interval{0};
    std::string padding = "X";
    bool operator==(const AtmosphereHeartbeat&) const = default;
};

// What the server's first message says: the connection's tracking id and, in the framework's
// default form "ID|INTERVAL|PADDING|", the heartbeat (none for an interval of 0).
struct AtmosphereHandshake {
    std::string tracking_id;
    std::optional<AtmosphereHeartbeat> heartbeat;
    bool operator==(const AtmosphereHandshake&) const = default;
};

// The handshake that the messages `parts` (as a reader gives them) begin with: either one message
// "ID|INTERVAL|PADDING|" (sizes tracked) or "ID" alone, then the interval and padding as the
// following parts (a server that does not track sizes). `used` is how many parts it took.
std::optional<AtmosphereHandshake> read_handshake(const std::vector<std::string_view>& parts, std::size_t at,
                                                  std::size_t& used);

// The byte offset in `text` after `units` UTF-16 code units from `start`; npos when the text ends
// first. A byte that starts no valid UTF-8 sequence counts as one unit, as a decoder's
// replacement character does.
std::size_t advance_utf16(std::string_view text, std::size_t start, std::size_t units);

}  // namespace kesmarin::dxtrade
