// The push channel's handshake, its drain into the first state, and the reader thread.


#include <algorithm>
#include <thread>

#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/ws.hpp"
#include "kesmarin/silence_watch.hpp"

namespace kesmarin::dxtrade::ws {

using Clock = std::chrono::steady_clock;

namespace {

// Replace takes each new tracking id; OnlyWhenEmpty keeps the one already held.
enum class TrackingRule { Replace, OnlyWhenEmpty };

// Reads frames until `end`, folding their messages into `state`. Returns true when the channel
// closed or failed; `saw_accounts` tells whether an accounts message came (the read stops there).
bool drain_until(Channel& channel, Handshake& h, Clock::time_point end, TrackingRule rule, bool stop_at_accounts,
                 bool& saw_accounts, std::chrono::milliseconds read_timeout) {
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        // A phase ends at its deadline, frames or not: no read outlasts it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        channel.set_read_timeout(std::min(read_timeout, left));
        Frame frame = channel.read();
        switch (frame.kind) {
            case Frame::Kind::Timeout:
            case Frame::Kind::Other: continue;
            case Frame::Kind::Close:
            case Frame::Kind::Error: return true;
            case Frame::Kind::Text: break;
        }
        AtmosphereFrame parsed = read_atmosphere_frame(h.reader, frame.text);
        if (parsed.tracking_id && (rule == TrackingRule::Replace || h.tracking_id.empty())) {
            h.tracking_id = std::move(*parsed.tracking_id);
            h.heartbeat = std::move(parsed.heartbeat);
        }
        for (BrokerEvent& event : parsed.events) {
            if (event.is<BrokerEvent::Accounts>()) saw_accounts = true;
            h.take(std::move(event));
        }
        if (stop_at_accounts && saw_accounts) return false;
    }
    return false;
}

}  // namespace

void Handshake::take(BrokerEvent event) {
    if (const auto* orders = event.get_if<BrokerEvent::Orders>()) orders_seen.push_back(*orders);
    state.apply(std::move(event));
}

// Opens the channel and builds the first state in two phases: wait for the accounts message, then
// go on reading for a short while to pick up what follows it.
Result<Handshake> handshake(std::string_view base, const std::string& cookie, const Timings& timings,
                            const std::function<void()>& opened) {
    auto channel = open(base, cookie, timings.connect_timeout);
    if (!channel) return fail(channel.error());
    // Called once the connection stands and before the first read.
    if (opened) opened();
    Handshake h{std::move(*channel), AppState(), {}, {}, {}};
    set_read_timeout(*h.channel, timings.handshake_read_timeout);

    bool saw_accounts = false;
    bool ended = drain_until(*h.channel, h, Clock::now() + timings.accounts_wait, TrackingRule::Replace, true,
                             saw_accounts, timings.handshake_read_timeout);
    // Without accounts, or on a closed channel, there is nothing to wait for.
    if (!ended && saw_accounts) {
        drain_until(*h.channel, h, Clock::now() + timings.after_accounts_drain, TrackingRule::OnlyWhenEmpty, false,
                    saw_accounts, timings.handshake_read_timeout);
    }
    // drain_until may have left a shorter timeout from its last round, so the normal one is set
    // again.
    h.channel->set_read_timeout(timings.handshake_read_timeout);
    h.state.connected = true;
    h.state.status = "Connected";
    return h;
}

// The interrupt runs under the lock, so detach() cannot return while it is still at work on the
// channel.
void StreamStop::request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (interrupt_) interrupt_();
}

bool StreamStop::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void StreamStop::attach(std::function<void()> interrupt) {
    std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
}

void StreamStop::detach() {
    std::lock_guard lock(mutex_);
    interrupt_ = nullptr;
}

namespace {

// Sends the messages of one text frame as events; false once the receiver is gone.
bool send_frame(AtmosphereReader& reader, const std::string& text, Sender<BrokerEvent>& events) {
    // Stops at the first failed send; the remaining events of the frame are dropped.
    for (BrokerEvent& event : read_atmosphere_frame(reader, text).events) {
        if (!events.send(std::move(event))) return false;
    }
    return true;
}

// Tells the receiver when the link turns stale or live again. A silence longer than the
// channel's rate allows is first asked about with a ping (a quiet market answers it); the link
// is stale when that is not answered within `silence_grace`, and at `stale_after` of silence
// whatever the rate.
class LinkWatch {
public:
    explicit LinkWatch(const Timings& t)
        : quiet_({t.silence_floor, t.stale_after, t.missed_beats}), grace_(t.silence_grace), limit_(t.stale_after) {}

    // False once the receiver is gone.
    bool look(Channel& channel, Sender<BrokerEvent>& events) {
        const auto now = Clock::now();
        quiet_.heard(channel.last_heard());
        const bool too_quiet = quiet_.too_quiet(now);
        if (!too_quiet) {
            pinged_.reset();
        } else if (!pinged_) {
            channel.ping_now();
            pinged_ = now;
        }
        const bool stale = (too_quiet && now - *pinged_ >= grace_) || quiet_.silence(now) >= limit_;
        if (stale == stale_) return true;
        stale_ = stale;
        if (!stale) return events.send(BrokerEvent::Link{BrokerEvent::Link::State::Live, {}});
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet_.silence(now)).count();
        return events.send(BrokerEvent::Link{BrokerEvent::Link::State::Stale,
                                             fmt::format("no answer from the DXtrade server for {} s", seconds)});
    }

private:
    SilenceWatch quiet_;
    std::chrono::milliseconds grace_;
    std::chrono::milliseconds limit_;
    std::optional<Clock::time_point> pinged_;  // when this silence was asked about
    // Starts as live, so a healthy link sends nothing at first.
    bool stale_ = false;
};

// Writes the heartbeat the server asked for once its interval has passed since the last.
class Heartbeat {
public:
    // Counting starts now, so the first beat is written one full interval later.
    explicit Heartbeat(std::optional<AtmosphereHeartbeat> beat) : beat_(std::move(beat)), last_(Clock::now()) {}

    void tick(Channel& channel) {
        if (!beat_ || Clock::now() - last_ < beat_->interval) return;
        // Set before the write, so a failed write also waits a full interval before the next try.
        last_ = Clock::now();
        // A channel that cannot take it fails its next read, which says why.
        if (auto r = channel.write_text(beat_->padding); !r) diag::debug("[ws] Heartbeat not written: {}", r.error().to_string());
    }

private:
    std::optional<AtmosphereHeartbeat> beat_;
    Clock::time_point last_;
};

}  // namespace

void stream(std::unique_ptr<Channel> channel, AtmosphereReader reader, Sender<BrokerEvent> events, const Timings& timings,
            StreamStop& stop, std::optional<AtmosphereHeartbeat> heartbeat) {
    stop.attach(channel->interrupter());
    LinkWatch watch(timings);
    Heartbeat beat(std::move(heartbeat));
    for (bool running = true; running && !stop.requested();) {
        beat.tick(*channel);
        Frame frame = channel->read();
        switch (frame.kind) {
            case Frame::Kind::Text: running = send_frame(reader, frame.text, events); break;
            case Frame::Kind::Timeout: running = events.send(BrokerEvent::Idle{}); break;
            case Frame::Kind::Other: break;
            case Frame::Kind::Close:
                (void)events.send(BrokerEvent::Link{BrokerEvent::Link::State::Lost, "the server closed the push channel"});
                running = false;
                break;
            case Frame::Kind::Error:
                (void)events.send(BrokerEvent::Link{BrokerEvent::Link::State::Lost,
                                                    fmt::format("the push channel failed: {}", frame.error)});
                running = false;
                break;
        }
        running = running && watch.look(*channel, events);
    }
    stop.detach();
    channel->close();
}

}  // namespace kesmarin::dxtrade::ws

namespace kesmarin::dxtrade {

Result<EventStream> DxTradeStreamer::start() && {
    // Both settings are made here because channel_ is moved into the thread below.
    ws::set_read_timeout(*channel_, timings_.stream_read_timeout);
    channel_->keep_alive(timings_.idle_timeout);
    auto [tx, rx] = channel<BrokerEvent>();
    // `timings` is copied and the rest moved or copied in, so the thread needs nothing from the
    // streamer; `mutable` lets the body move the captures on.
    auto reader = start_thread("dxtrade-push", [channel = std::move(channel_), atmosphere = std::move(atmosphere_),
                                                tx = std::move(tx), timings = timings_, stop = stop_,
                                                heartbeat = heartbeat_]() mutable {
        ws::stream(std::move(channel), std::move(atmosphere), std::move(tx), timings, *stop, std::move(heartbeat));
    });
    if (!reader) return fail(Error::websocket(fmt::format("Failed to start the push reader: {}", reader.error().message())));
    return EventStream{std::move(rx), std::move(*reader)};
}

}  // namespace kesmarin::dxtrade
