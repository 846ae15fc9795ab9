#pragma once

// The DXtrade push channel: one WebSocket (TLS for https) speaking Atmosphere. The handshake folds
// the first messages into a state while connect runs; the streamer's reader thread then turns
// every frame into broker events.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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
    // How long the reader waits for a frame before it looks at the link's health and sends Idle.
    std::chrono::milliseconds stream_read_timeout{1'000};
    // The push channel's liveness: a ping after half of `idle_timeout` without a frame, the
    // channel given up after all of it; the link counts as stale once nothing (not even the
    // ping's answer) arrived for `stale_after`.
    std::chrono::milliseconds idle_timeout{20'000};
    std::chrono::milliseconds stale_after{13'000};
    // Silence is judged against the channel's own rate: after `missed_beats` of its usual gaps
    // between frames (never under `silence_floor`, never over `stale_after`) a ping asks whether
    // the server is there, and the link is stale when nothing answered it in `silence_grace`.
    std::chrono::milliseconds silence_floor{2'000};
    std::chrono::milliseconds silence_grace{1'000};
    int missed_beats = 4;
    // How long one HTTP request may take, and how long the push channel's connect (TCP, TLS and
    // the upgrade) may.
    std::chrono::milliseconds http_timeout{30'000};
    // How long an order or close, once sent, waits for its answer before its outcome is unknown.
    std::chrono::milliseconds order_answer_timeout{5'000};
    std::chrono::milliseconds connect_timeout{30'000};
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
    // A normal close (1000), waiting briefly for the server's answer; failures are ignored.
    virtual void close() = 0;
    // Pings the server after half of `idle_timeout` without a frame; a read fails once nothing
    // arrived for all of it.
    virtual void keep_alive(std::chrono::milliseconds idle_timeout) = 0;
    // When the last frame of any kind (a ping's answer too) arrived.
    virtual std::chrono::steady_clock::time_point last_heard() const = 0;
    // Pings the server now (unless a ping is out): its answer counts as being heard.
    virtual void ping_now() {}
    // A function any thread may call to make a read in progress return at once, as a timeout.
    // It must not be called once the channel is gone.
    virtual std::function<void()> interrupter() = 0;
};

// Lets the handle ask the reader thread to close the channel now, from any thread.
class StreamStop {
public:
    void request();
    bool requested() const;
    // The reader's side: `interrupt` is called on a request while it is attached.
    void attach(std::function<void()> interrupt);
    void detach();

private:
    mutable std::mutex mutex_;
    bool requested_ = false;
    std::function<void()> interrupt_;
};

// "{ws base}/client/connector?X-Atmosphere-tracking-id=0&..." with https -> wss, http -> ws.
std::string channel_url(std::string_view base);

// Opens the channel with the upgrade header set (Host from `base`, `cookie`, Origin = `base`).
// `connect_timeout` bounds the TCP connect, the TLS handshake and the upgrade together.
Result<std::unique_ptr<Channel>> open(std::string_view base, const std::string& cookie,
                                      std::chrono::milliseconds connect_timeout = std::chrono::seconds(30));

void set_read_timeout(Channel& channel, std::chrono::milliseconds timeout);

struct Handshake {
    std::unique_ptr<Channel> channel;
    AppState state;
    std::string tracking_id;
    // What the channel's frames have begun and not finished; the stream reads on from it.
    AtmosphereReader reader;
    // What the server's handshake asked the client to write to keep the channel alive.
    std::optional<AtmosphereHeartbeat> heartbeat;
    // Every orders list the server sent while the session was set up, in the order it came: the
    // state keeps only each order's last version, and the journal wants all of them.
    std::vector<BrokerEvent::Orders> orders_seen;

    // Folds an event into the state, keeping a copy of an orders list.
    void take(BrokerEvent event);
};

// Opens the channel and drains its first messages into a fresh state: until the accounts message
// (at most `accounts_wait`), then `after_accounts_drain` more.
// `opened` is told once the channel is open, before the drain.
Result<Handshake> handshake(std::string_view base, const std::string& cookie, const Timings& timings = {},
                            const std::function<void()>& opened = {});

}  // namespace ws

// Owns the open channel until `start` hands it to the reader thread.
class DxTradeStreamer final : public BrokerStreamer {
public:
    DxTradeStreamer(std::unique_ptr<ws::Channel> channel, AtmosphereReader atmosphere, const Timings& timings,
                    std::shared_ptr<ws::StreamStop> stop, std::optional<AtmosphereHeartbeat> heartbeat = std::nullopt)
        : channel_(std::move(channel)),
          atmosphere_(std::move(atmosphere)),
          timings_(timings),
          stop_(std::move(stop)),
          heartbeat_(std::move(heartbeat)) {}
    Result<EventStream> start() && override;

private:
    std::unique_ptr<ws::Channel> channel_;
    AtmosphereReader atmosphere_;
    Timings timings_;
    std::shared_ptr<ws::StreamStop> stop_;
    std::optional<AtmosphereHeartbeat> heartbeat_;
};

namespace ws {
// The reader thread's body: frames to events, and the link's health as Link events (stale after
// a silence longer than the channel's rate allows, at most `timings.stale_after`; live again when something arrives), until the server closes,
// the connection fails or goes quiet for the idle timeout, the receiver is gone or `stop` is
// requested; then a normal close. The `heartbeat` the server asked for is written on its interval.
void stream(std::unique_ptr<Channel> channel, AtmosphereReader reader, Sender<BrokerEvent> events, const Timings& timings,
            StreamStop& stop, std::optional<AtmosphereHeartbeat> heartbeat = std::nullopt);
}  // namespace ws

}  // namespace kesmarin::dxtrade
