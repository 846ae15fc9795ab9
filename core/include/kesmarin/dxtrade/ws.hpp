#pragma once

// The DXtrade push channel: one WebSocket (TLS for https) speaking Atmosphere. The handshake folds
// the first messages into a state while connect runs; the streamer's reader thread then turns
// every frame into broker events.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kesmarin/broker.hpp"
#include "kesmarin/dxtrade/types.hpp"
#include "kesmarin/state.hpp"

namespace kesmarin::dxtrade {

// The waits of connect and of the push channel; tests shorten them.
struct Timings {
    std::chrono::milliseconds handshake_read_timeout{15'000};
    std::chrono::milliseconds accounts_wait{12'000};
    std::chrono::milliseconds after_accounts_drain{3'000};
    std::chrono::milliseconds switch_wait{2'000};
    std::chrono::milliseconds switch_drain_read_timeout{500};
    std::chrono::milliseconds switch_drain{2'000};
    std::chrono::milliseconds restored_read_timeout{15'000};
    std::chrono::milliseconds settings_wait{500};
    std::chrono::milliseconds stream_read_timeout{5'000};
    // How long one HTTP request may take.
    std::chrono::milliseconds http_timeout{30'000};
};

namespace ws {

// One frame read from the channel, or why none was.
struct Frame {
    enum class Kind { Text, Close, Other, Timeout, Error };
    Kind kind = Kind::Timeout;
    std::string text;   // the payload of a text frame
    std::string error;  // the description of a read error
};

class Channel {
public:
    virtual ~Channel() = default;
    // Waits at most the read timeout. A timeout leaves the read running, so a frame that was
    // partly received when it struck is returned whole by a later call.
    virtual Frame read() = 0;
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
    // One text frame; failures are WebSocketErrors.
    virtual Result<> write_text(std::string_view text) = 0;
    // A close frame without code; failures are ignored.
    virtual void close() = 0;
};

// "{ws base}/client/connector?X-Atmosphere-tracking-id=0&..." with https -> wss, http -> ws.
std::string channel_url(std::string_view base);

// Opens the channel with the upgrade header set (Host from `base`, `cookie`, Origin = `base`).
Result<std::unique_ptr<Channel>> open(std::string_view base, const std::string& cookie);

void set_read_timeout(Channel& channel, std::chrono::milliseconds timeout);

// Turns `message` into broker events and folds them into `state` in order.
void apply_message(AppState& state, DxTradeMessage message);

struct Handshake {
    std::unique_ptr<Channel> channel;
    AppState state;
    std::string tracking_id;
};

// Opens the channel and drains its first messages into a fresh state: until the accounts message
// (at most `accounts_wait`), then `after_accounts_drain` more.
Result<Handshake> handshake(std::string_view base, const std::string& cookie, const Timings& timings = {});

}  // namespace ws

// Owns the open channel until `start` hands it to the reader thread.
class DxTradeStreamer final : public BrokerStreamer {
public:
    DxTradeStreamer(std::unique_ptr<ws::Channel> channel, std::chrono::milliseconds read_timeout)
        : channel_(std::move(channel)), read_timeout_(read_timeout) {}
    Result<EventStream> start() && override;

private:
    std::unique_ptr<ws::Channel> channel_;
    std::chrono::milliseconds read_timeout_;
};

namespace ws {
// The reader thread's body: frames to events until the server closes, the connection fails or
// the receiver is gone; then a close frame.
void stream(std::unique_ptr<Channel> channel, Sender<BrokerEvent> events);
}  // namespace ws

}  // namespace kesmarin::dxtrade
