// The main loop's waiting: what wakes it, what it draws, and that nothing is lost or left behind.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_loop.hpp"
#include "app/quit_signals.hpp"
#include "support/builders.hpp"
#include "support/lanes.hpp"
#include "support/scripted_broker.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;
using kesmarin::testing::position;

// A terminal for the loop: key bytes come through a pipe (one byte, one key; a control byte a Ctrl chord; "\x1e" a resize),
// frames are kept for the test to read.
class ScriptedTerminal final : public term::Backend {
public:
    ScriptedTerminal() {
        if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~ScriptedTerminal() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // The input ends, as a terminal's does when it hangs up.
    void hang_up() { ::close(std::exchange(pipe_[1], -1)); }
    // One write: the loop finds all of `bytes` waiting at once.
    void type(std::string_view bytes) { ASSERT_EQ(::write(pipe_[1], bytes.data(), bytes.size()), bytes.size()); }
    void resize_to(int width, int height) {
        {
            std::lock_guard lock(mutex_);
            area_ = {0, 0, width, height};
        }
        type("\x1e");
    }

    Result<term::Rect> size() override {
        std::lock_guard lock(mutex_);
        return area_;
    }
    Result<> draw(const term::Buffer& frame) override {
        std::lock_guard lock(mutex_);
        drawn_frames_.push_back(frame);
        if (drawn_frames_.size() > kFramesKept) {
            drawn_frames_.pop_front();
            ++frames_dropped_;
        }
        drawn_.notify_all();
        return {};
    }
    std::vector<int> input_fds() const override { return {pipe_[0]}; }
    Result<> suspend() override {
        std::lock_guard lock(mutex_);
        ++suspends_;
        return {};
    }
    int suspends() {
        std::lock_guard lock(mutex_);
        return suspends_;
    }
    void bell() override {
        std::lock_guard lock(mutex_);
        ++bells_;
    }
    int bells() {
        std::lock_guard lock(mutex_);
        return bells_;
    }
    Result<term::Input> read_input() override {
        term::Input input;
        char bytes[64];
        for (ssize_t n; (n = ::read(pipe_[0], bytes, sizeof bytes)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] == '\x1e') {
                    input.resized = true;
                } else if (bytes[i] >= 1 && bytes[i] <= 26) {  // control bytes: Ctrl chords
                    input.keys.push_back(term::KeyEvent::of(static_cast<char32_t>('a' + bytes[i] - 1), {.ctrl = true}));
                } else {
                    input.keys.push_back(term::KeyEvent::of(static_cast<char32_t>(bytes[i])));
                }
            }
        }
        return input;
    }

    // Waits (up to 10 s) for a frame that satisfies `check`; which frame it was (1 for the
    // first), -1 for none. The last frames are kept: one drawn before this thread woke counts.
    template <class F>
    int await_frame(F check) {
        std::unique_lock lock(mutex_);
        std::size_t checked = 0;  // frames drawn, of those kept and dropped
        int found = -1;
        drawn_.wait_for(lock, 10s, [&] {
            for (checked = std::max(checked, frames_dropped_); checked < drawn() && found < 0; ++checked) {
                if (check(drawn_frames_[checked - frames_dropped_])) found = static_cast<int>(checked) + 1;
            }
            return found > 0;
        });
        return found;
    }
    int frames() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(drawn());
    }
    bool await_frames(int n) {
        std::unique_lock lock(mutex_);
        return drawn_.wait_for(lock, 10s, [&] { return static_cast<int>(drawn()) >= n; });
    }

private:
    int pipe_[2];
    std::mutex mutex_;
    std::condition_variable drawn_;
    term::Rect area_{0, 0, 100, 30};
    static constexpr std::size_t kFramesKept = 64;
    std::size_t drawn() const { return frames_dropped_ + drawn_frames_.size(); }
    std::deque<term::Buffer> drawn_frames_;
    std::size_t frames_dropped_ = 0;
    int suspends_ = 0;
    int bells_ = 0;
};

bool shows(const term::Buffer& buf, std::string_view text) {
    for (const auto& line : buf.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The loop on its own thread over a scripted terminal and event channel. Only the channel and
// the terminal are touched from the test while it runs.
struct RunningLoop {
    explicit RunningLoop(std::vector<Position> positions = {}, bool bell = true,
                         const std::function<void(App&)>& before = {}) {
        app.config.tui.bell = bell;
        if (before) before(app);
        kesmarin::testing::connect_app(app, std::make_shared<kesmarin::testing::ScriptedHandle>());
        app.connection.broker_name = "dxtrade";
        app.state.positions = std::move(positions);
        auto [sender, receiver] = channel<BrokerEvent>();
        tx = std::move(sender);
        receiver.notify_to(app.wakeup);
        app.connection.connected()->events.emplace(std::move(receiver));
        loop = std::thread([this] { result = run_loop(app, terminal); });
    }
    ~RunningLoop() {
        if (loop.joinable()) quit();
    }
    void quit() {
        terminal.type("qy");  // "y": the question asked while orders are working
        loop.join();
        EXPECT_TRUE(result) << result.error().to_string();
    }

    App app{Config{}};
    ScriptedTerminal terminal;
    std::optional<Sender<BrokerEvent>> tx;
    Result<> result;
    std::thread loop;
};

TEST(MainLoop, AnEventEndsALongWaitAndIdleDrawsNothing) {
    RunningLoop r;
    ASSERT_EQ(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "Positions (0)"); }), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.terminal.frames(), 1) << "nothing arrived, nothing is drawn";

    std::thread sender([&] { (void)r.tx->send(BrokerEvent::Positions{"", {position("AAPL")}}); });
    sender.join();
    EXPECT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "Positions (1)"); }), 1)
        << "the wait without a timeout ended for the event";

    (void)r.tx->send(BrokerEvent::Idle{});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.terminal.frames(), 2) << "an idle tick changes nothing on screen";
    r.quit();
}

TEST(MainLoop, ABurstFromManyThreadsAndAResizeLoseNothing) {
    RunningLoop r;
    ASSERT_GT(r.terminal.await_frame([](const term::Buffer&) { return true; }), 0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                const std::string id = std::to_string(t * 1000 + i);
                (void)r.tx->send(BrokerEvent::Orders{"", {kesmarin::testing::order(id).instrument("X").time(id)}});
            }
        });
        if (t == 1) r.terminal.resize_to(80, 24);
    }
    for (auto& s : senders) s.join();
    const int frames = r.terminal.await_frame(
        [](const term::Buffer& b) { return b.area().width == 80 && shows(b, "Orders (1000)"); });
    EXPECT_GT(frames, 0) << "every order arrived and the new size was drawn";
    EXPECT_LT(frames, 1000) << "bursts become frames, not one frame per event";
    r.quit();
}

// The bell rings once for each order seen working that fills or is rejected; never for an order
// already ended when first seen, never twice for one order, and never when switched off.
TEST(MainLoop, TheBellRingsOncePerFillAndRejection) {
    using kesmarin::testing::order;
    for (const bool on : {true, false}) {
        RunningLoop r({}, on);
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer&) { return true; }), 0);
        auto send = [&](std::vector<Order> orders) { (void)r.tx->send(BrokerEvent::Orders{"", std::move(orders)}); };
        send({order("OLD").instrument("X").status("COMPLETED").time("1"),
              order("A").instrument("X").status("WORKING").time("2"), order("B").instrument("X").status("WORKING").time("3")});
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "Orders (3)"); }), 0);
        send({order("A").instrument("X").status("COMPLETED").time("2")});
        send({order("A").instrument("X").status("COMPLETED").time("2")});  // the same fill again
        send({order("B").instrument("X").status("REJECTED").time("3")});
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "REJECTED"); }), 0);
        EXPECT_EQ(r.terminal.bells(), on ? 2 : 0) << (on ? "one fill, one rejection" : "switched off");
        r.quit();
    }
}

TEST(MainLoop, KeysArrivingTogetherAreHandledInOneIteration) {
    RunningLoop r({position("AAPL").quantity(1), position("MSFT").quantity(2), position("TSLA").quantity(3)});
    ASSERT_EQ(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "Positions (3)"); }), 1);
    r.terminal.type("jj");  // from no selection: row 1, then row 2
    const int frames = r.terminal.await_frame([](const term::Buffer& b) { return b.at(1, 10).bg == term::Color::Blue; });
    EXPECT_EQ(frames, 2) << "both keys, then one frame";
    EXPECT_TRUE(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "TSLA  no quote"); }) > 0)
        << "the cursor's symbol became active";
    r.quit();
}

}  // namespace
}  // namespace kesmarin::tui

namespace kesmarin::tui {
namespace {

TEST(MainLoop, CtrlZSuspendsCtrlCQuitsSigtermTakesTheQuitPathAndAnEndedInputQuits) {
    {
        RunningLoop r;
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer&) { return true; }), 0);
        r.terminal.type("\x1a");  // Ctrl+Z
        EXPECT_TRUE(r.terminal.await_frames(2)) << "repainted after the resume";
        EXPECT_EQ(r.terminal.suspends(), 1);
        r.terminal.type("\x03");  // Ctrl+C
        r.loop.join();
        EXPECT_TRUE(r.result);
    }
    {
        RunningLoop r;
        const QuitSignals quit(r.app.wakeup);
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer&) { return true; }), 0);
        ::kill(::getpid(), SIGTERM);
        r.loop.join();
        EXPECT_TRUE(r.result) << "a quit, not a failure";
        EXPECT_TRUE(quit_signal_received());
    }
    {
        RunningLoop r;
        const QuitSignals quit(r.app.wakeup);
        ASSERT_GT(r.terminal.await_frame([](const term::Buffer&) { return true; }), 0);
        r.terminal.hang_up();
        r.loop.join();
        EXPECT_TRUE(r.result) << "the input ended: a quit, never a loop reading nothing";
        EXPECT_TRUE(r.app.terminal_gone);
    }
}

TEST(ClockFrames, DueWhenAShownAgeOrCountdownChangesItsSecond) {
    App app{Config{}};
    const auto wall = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
    const FixedClock clock(wall);
    app.seams.clock = &clock;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(next_clock_change(app, now, wall), std::nullopt) << "no quote, no countdown: nothing changes by itself";

    app.screen.active_symbol = "AAPL";
    struct Case {
        std::chrono::milliseconds age;
        std::chrono::milliseconds next_in;
    };
    // The age shows from 2 s, then changes at each whole second.
    for (const Case c : {Case{0ms, 2000ms}, Case{1500ms, 500ms}, Case{2300ms, 700ms}, Case{9999ms, 1ms},
                         Case{-3000ms, 5000ms}}) {
        app.feed.quote_times["AAPL"] = wall - c.age;
        EXPECT_EQ(next_clock_change(app, now, wall), now + c.next_in) << c.age.count();
    }
    app.feed.quote_times["MSFT"] = wall;
    app.feed.quote_times.erase("AAPL");
    EXPECT_EQ(next_clock_change(app, now, wall), std::nullopt) << "another symbol's age is not on screen";

    // "RECONNECTING #2 in 3 s" becomes "in 2 s" when 2 s are left.
    app.connection.now = Lost{Reconnecting{2, now + 2500ms}, std::nullopt};
    EXPECT_EQ(next_clock_change(app, now, wall), now + 500ms);
    app.connection.now = Lost{Reconnecting{2, now - 1ms}, std::nullopt};
    EXPECT_EQ(next_clock_change(app, now, wall), std::nullopt) << "the attempt is due: its deadline wakes the loop";
}

TEST(MainLoop, AQuotesAgeIsDrawnWhenItChangesNotOnATick) {
    RunningLoop r({position("AAPL")}, true, [](App& app) {
        PriceQuote quote;
        quote.bid = 187.10;
        quote.ask = 187.12;
        app.state.quotes["AAPL"] = quote;
        app.feed.quote_times["AAPL"] = std::chrono::system_clock::now() - 1500ms;
    });
    ASSERT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "2 s old"); }), 0);
    const int at_two = r.terminal.frames();
    std::this_thread::sleep_for(600ms);
    // Nothing changed on screen in between: no frame (a 100 ms tick would have drawn six).
    EXPECT_LE(r.terminal.frames(), at_two + 1);
    ASSERT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "3 s old"); }), 0);
    r.quit();
}

// A wall clock that reads a second's last millisecond once, then the next second from there on
// (and runs on in real time): the loop reads it before the frame does, and the frame after it.
class ClockCrossingASecond final : public kesmarin::Clock {
public:
    explicit ClockCrossingASecond(std::chrono::system_clock::time_point first) : first_(first) {}
    std::chrono::system_clock::time_point now() const override {
        const std::lock_guard lock(mutex_);
        if (!read_) {
            read_ = true;
            since_ = std::chrono::steady_clock::now();
            return first_;
        }
        return first_ + 2ms + (std::chrono::steady_clock::now() - since_);
    }

private:
    mutable std::mutex mutex_;
    mutable bool read_ = false;
    mutable std::chrono::steady_clock::time_point since_;
    std::chrono::system_clock::time_point first_;
};

TEST(MainLoop, ASecondPassedWhileDrawingIsStillDrawn) {
    const auto quoted = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
    const ClockCrossingASecond clock(quoted + 2999ms);
    RunningLoop r({position("AAPL")}, true, [&](App& app) {
        app.seams.clock = &clock;
        PriceQuote quote;
        quote.bid = 187.10;
        quote.ask = 187.12;
        app.state.quotes["AAPL"] = quote;
        app.feed.quote_times["AAPL"] = quoted;
    });
    // The loop read 2.999 s and the frame 3.001 s, so the first frame shows "3 s old". Had the
    // frame read first ("2 s old") and the loop taken its next change from a later read, that
    // change would be 4 s: the second between would be passed over.
    EXPECT_EQ(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "3 s old"); }), 1);
    EXPECT_GT(r.terminal.await_frame([](const term::Buffer& b) { return shows(b, "4 s old"); }), 1);
    r.quit();
}

}  // namespace
}  // namespace kesmarin::tui
