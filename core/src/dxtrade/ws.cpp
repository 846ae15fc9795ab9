// The push channel's handshake, its drain into the first state, and the reader thread.


#include <thread>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/ws.hpp"

namespace kesmarin::dxtrade::ws {

using Clock = std::chrono::steady_clock;

void apply_message(AppState& state, DxTradeMessage message) {
    for (BrokerEvent& event : std::move(message).into_broker_events()) state.apply(std::move(event));
}

namespace {

enum class TrackingRule { Replace, OnlyWhenEmpty };

// Reads frames until `end`, folding their messages into `state`. Returns true when the channel
// closed or failed; `saw_accounts` tells whether an accounts message came (the read stops there).
bool drain_until(Channel& channel, AppState& state, std::string& tracking_id, Clock::time_point end,
                 TrackingRule rule, bool stop_at_accounts, bool& saw_accounts) {
    while (Clock::now() < end) {
        Frame frame = channel.read();
        switch (frame.kind) {
            case Frame::Kind::Timeout:
            case Frame::Kind::Other: continue;
            case Frame::Kind::Close:
            case Frame::Kind::Error: return true;
            case Frame::Kind::Text: break;
        }
        AtmosphereFrame parsed = parse_atmosphere_frame(frame.text);
        if (parsed.tracking_id && (rule == TrackingRule::Replace || tracking_id.empty())) {
            tracking_id = std::move(*parsed.tracking_id);
        }
        for (DxTradeMessage& message : parsed.messages) {
            if (message.get_if<DxTradeMessage::Accounts>() != nullptr) saw_accounts = true;
            apply_message(state, std::move(message));
        }
        if (stop_at_accounts && saw_accounts) return false;
    }
    return false;
}

}  // namespace

Result<Handshake> handshake(std::string_view base, const std::string& cookie, const Timings& timings) {
    auto channel = open(base, cookie);
    if (!channel) return fail(channel.error());
    Handshake h{std::move(*channel), AppState(), {}};
    set_read_timeout(*h.channel, timings.handshake_read_timeout);

    bool saw_accounts = false;
    bool ended = drain_until(*h.channel, h.state, h.tracking_id, Clock::now() + timings.accounts_wait,
                             TrackingRule::Replace, true, saw_accounts);
    if (!ended && saw_accounts) {
        drain_until(*h.channel, h.state, h.tracking_id, Clock::now() + timings.after_accounts_drain,
                    TrackingRule::OnlyWhenEmpty, false, saw_accounts);
    }
    h.state.connected = true;
    h.state.status = "Connected";
    return h;
}

void stream(std::unique_ptr<Channel> channel, Sender<BrokerEvent> events) {
    for (bool running = true; running;) {
        Frame frame = channel->read();
        switch (frame.kind) {
            case Frame::Kind::Text:
                for (DxTradeMessage& message : parse_atmosphere_frame(frame.text).messages) {
                    for (BrokerEvent& event : std::move(message).into_broker_events()) {
                        if (!events.send(std::move(event))) running = false;
                        if (!running) break;
                    }
                    if (!running) break;
                }
                break;
            case Frame::Kind::Timeout: running = events.send(BrokerEvent::Idle{}); break;
            case Frame::Kind::Other: break;
            case Frame::Kind::Close:
            case Frame::Kind::Error: running = false; break;
        }
    }
    channel->close();
}

}  // namespace kesmarin::dxtrade::ws

namespace kesmarin::dxtrade {

Result<EventStream> DxTradeStreamer::start() && {
    ws::set_read_timeout(*channel_, read_timeout_);
    auto [tx, rx] = channel<BrokerEvent>();
    auto reader = start_thread("dxtrade-push", [channel = std::move(channel_), tx = std::move(tx)]() mutable {
        ws::stream(std::move(channel), std::move(tx));
    });
    if (!reader) return fail(Error::websocket(fmt::format("Failed to start the push reader: {}", reader.error().message())));
    return EventStream{std::move(rx), std::move(*reader)};
}

}  // namespace kesmarin::dxtrade
