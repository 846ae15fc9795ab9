// The lanes that carry broker calls off the screen thread: order, urgency, stale jobs, closing.

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "session/lanes.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

// Places orders by recording their symbols; "BLOCK" waits until released.
class GatedHandle final : public BrokerHandle {
public:
    // The wait for the gate comes before the mutex is taken, so a blocked order does not keep
    // another thread from recording its own, nor the test from reading the list.
    Result<std::string> place_order(const OrderRequest& order) override {
        const std::string& symbol = order.symbol;
        if (symbol == "BLOCK") {
            // A promise can be set once, so a test may place "BLOCK" a single time per handle; a
            // second one would throw here.
            started.set_value();
            gate.wait();
        }
        std::lock_guard lock(mutex);
        placed.push_back(symbol);
        return symbol;
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return ""; }
    Result<CloseSent> close_position(const CloseRequest&) override { return CloseSent{}; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "gated"; }

    std::vector<std::string> placed_so_far() {
        std::lock_guard lock(mutex);
        return placed;
    }

    std::promise<void> started;
    std::shared_future<void> gate;
    std::mutex mutex;
    std::vector<std::string> placed;
};

struct LaneJobs : ::testing::Test {
    std::promise<void> release;
    std::shared_ptr<GatedHandle> handle = std::make_shared<GatedHandle>();
    std::pair<Sender<Outcome>, Receiver<Outcome>> outcomes = channel<Outcome>();
    App app{Config{}};
    std::vector<std::string> said;

    // The gate has to be in place before a lane runs "BLOCK": waiting on a shared_future without a
    // shared state is undefined.
    void SetUp() override { handle->gate = release.get_future().share(); }

    // Builds a job from two functions, one that places the order and one that takes the reason for
    // not running it. Both give back an Outcome that sets the status line, and the App is not
    // touched until next_lines applies that Outcome on the test's thread.
    LaneJob place(std::string symbol, std::optional<std::chrono::steady_clock::time_point> start_by = std::nullopt) {
        // The symbol is captured by value because the job runs after place has returned.
        return {[symbol](BrokerHandle& h) -> Outcome {
                    auto r = h.place_order({.account = "A1", .symbol = symbol, .quantity = 1, .limit_price = 1.0});
                    return [symbol](App& a) { a.line.text = symbol + " placed"; };
                },
                [symbol](std::string why) -> Outcome { return [symbol, why](App& a) { a.line.text = symbol + " " + why; }; },
                start_by};
    }
    // The next `n` outcomes, applied in arrival order, as the status lines they set.
    std::vector<std::string> next_lines(std::size_t n) {
        std::vector<std::string> lines;
        while (lines.size() < n) {
            // Five seconds without an outcome, or a closed channel, ends the loop with fewer lines
            // than asked for, so the caller's comparison fails and the test does not hang.
            auto outcome = outcomes.second.recv_timeout(5s);
            if (!outcome) break;
            (*outcome)(app);
            lines.push_back(app.line.text);
        }
        return lines;
    }
};

TEST_F(LaneJobs, JobsRunInOrderAndUrgentOnesGoFirstInTheirOwnOrder) {
    auto lane = Lane::start("test-lane", handle, outcomes.first);
    ASSERT_TRUE(lane);
    lane->submit(place("BLOCK"));
    // Without this wait the lane might not have taken BLOCK yet when the urgent jobs arrive, and
    // C1 could run ahead of it.
    handle->started.get_future().wait();  // the lane is busy: the rest wait
    lane->submit(place("A"));
    lane->submit(place("B"));
    lane->submit(place("C1"), true);
    lane->submit(place("C2"), true);
    EXPECT_FALSE(lane->idle());
    release.set_value();
    // The queue holds A, B when C1 and C2 come in as urgent: both pass A and B, but C2 does not
    // pass C1, and the running BLOCK is not interrupted.
    EXPECT_THAT(next_lines(5), ::testing::ElementsAre("BLOCK placed", "C1 placed", "C2 placed", "A placed", "B placed"));
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("BLOCK", "C1", "C2", "A", "B"));
    // The last outcome can be received a moment before the lane counts as idle, so this polls, for
    // 5000 turns of 1 ms at the longest.
    for (int i = 0; i < 5000 && !lane->idle(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(lane->idle()) << "idle once its last outcome is out";
}

// A wide lane sends an order at once while an earlier one still waits for its answer.
TEST_F(LaneJobs, AWideLaneStartsAJobWhileAnotherWaits) {
    // The last argument lets two jobs run at once. With a width of one, NEXT would sit behind
    // BLOCK and next_lines would give up before the gate opens.
    auto lane = Lane::start("test-lane", handle, outcomes.first, 2);
    ASSERT_TRUE(lane);
    lane->submit(place("BLOCK"));
    handle->started.get_future().wait();
    lane->submit(place("NEXT", std::chrono::steady_clock::now() + 1s));
    EXPECT_THAT(next_lines(1), ::testing::ElementsAre("NEXT placed"));
    release.set_value();
    EXPECT_THAT(next_lines(1), ::testing::ElementsAre("BLOCK placed"));
}

// An order that waited past its start time behind a stalled call is reported, never sent late.
TEST_F(LaneJobs, AJobPastItsStartTimeIsNotRun) {
    auto lane = Lane::start("test-lane", handle, outcomes.first);
    ASSERT_TRUE(lane);
    lane->submit(place("BLOCK"));
    handle->started.get_future().wait();
    lane->submit(place("LATE", std::chrono::steady_clock::now() + 20ms));
    lane->submit(place("ONTIME", std::chrono::steady_clock::now() + 1h));
    // Sleeping 40 ms takes LATE past its 20 ms limit while BLOCK still holds the lane; ONTIME,
    // with an hour to go, has to run after the same delay.
    std::this_thread::sleep_for(40ms);
    release.set_value();
    EXPECT_THAT(next_lines(3), ::testing::ElementsAre("BLOCK placed", "LATE " + std::string(kNotRunStale), "ONTIME placed"));
    // The stale job produced an outcome but did not reach the broker handle.
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("BLOCK", "ONTIME"));
}

// Closing fails what waits, gives the running call its grace, and leaves it to end by itself.
TEST_F(LaneJobs, ClosingFailsTheWaitingJobsAndAbandonsAStalledOne) {
    auto lane = Lane::start("test-lane", handle, outcomes.first);
    ASSERT_TRUE(lane);
    lane->submit(place("BLOCK"));
    handle->started.get_future().wait();
    lane->submit(place("QUEUED"));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(lane->close(50ms)) << "the stalled call is abandoned after its grace";
    // The bound is far above the 50 ms grace to allow for a slow machine, yet it still fails if
    // close waits for the blocked call to return.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // A job submitted after the close is answered like a queued one, so its sender is not left
    // waiting for an outcome.
    lane->submit(place("AFTER"));
    EXPECT_THAT(next_lines(2), ::testing::ElementsAre("QUEUED " + std::string(kNotRunClosed),
                                                      "AFTER " + std::string(kNotRunClosed)));
    release.set_value();
    EXPECT_THAT(next_lines(1), ::testing::ElementsAre("BLOCK placed")) << "it ended by itself, and still says so";
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("BLOCK"));
}

// Places orders the way a connector does in turns: "PREP…" symbols take `prep` to get ready
// before their turn, "STALL…" ones wait for `answer` after writing (an answer that is slow).
class TurnHandle final : public BrokerHandle {
public:
    Result<std::string> place_order(const OrderRequest& order) override {
        if (order.symbol.starts_with("PREP")) std::this_thread::sleep_for(prep);
        if (!start_turn(order.turn)) return fail(Error::not_sent("its turn never came"));
        {
            std::lock_guard lock(mutex);
            placed.push_back(order.account + ":" + order.symbol);
        }
        turn_written(order.turn);
        if (order.symbol.starts_with("STALL")) answer.wait();
        return order.symbol;
    }
    Result<std::string> cancel_order(const std::string&, const std::string&) override { return ""; }
    Result<CloseSent> close_position(const CloseRequest&) override { return CloseSent{}; }
    Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override { return {}; }
    Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
    Result<> switch_account(const std::string&) override { return {}; }
    std::string broker_name() const override { return "turns"; }

    std::vector<std::string> placed_so_far() {
        std::lock_guard lock(mutex);
        return placed;
    }

    std::chrono::milliseconds prep{0};
    std::shared_future<void> answer;
    std::mutex mutex;
    std::vector<std::string> placed;
};

struct OrderTurns : ::testing::Test {
    std::promise<void> release;
    std::shared_ptr<TurnHandle> handle = std::make_shared<TurnHandle>();
    std::pair<Sender<Outcome>, Receiver<Outcome>> outcomes = channel<Outcome>();
    App app{Config{}};

    void SetUp() override { handle->answer = release.get_future().share(); }
    void TearDown() override { release.set_value(); }

    // An order as the order path hands it over: its turn among the account's orders, due by `within`.
    LaneJob order(std::string account, std::string symbol, std::chrono::milliseconds within = 1s) {
        OrderRequest r{.account = account, .symbol = symbol, .quantity = 1, .limit_price = 1.0};
        r.deadline = std::chrono::steady_clock::now() + within;
        r.turn = std::make_shared<SendTurn>(r.deadline);
        LaneJob job{[r](BrokerHandle& h) -> Outcome {
                        auto placed = h.place_order(r);
                        return [line = r.symbol + (placed ? " placed" : " " + placed.error().message())](App& a) { a.line.text = line; };
                    },
                    [symbol = r.symbol](std::string why) -> Outcome { return [symbol, why](App& a) { a.line.text = symbol + " " + why; }; },
                    r.deadline};
        job.turn = r.turn;
        job.account = r.account;
        return job;
    }
    std::string next_line() {
        auto outcome = outcomes.second.recv_timeout(5s);
        if (!outcome) return "(none)";
        (*outcome)(app);
        return app.line.text;
    }
};

// A wide lane runs four orders of one account at once; the first, slowest to get its bytes ready,
// still goes out first. Another account's order is not held up by them.
TEST_F(OrderTurns, OrdersOfOneAccountGoOutInTheOrderGivenAndOtherAccountsGoAtOnce) {
    handle->prep = 60ms;
    auto lane = Lane::start("test-lane", handle, outcomes.first, 4);
    ASSERT_TRUE(lane);
    lane->submit(order("A1", "PREP1"));
    lane->submit(order("B1", "OTHER"));
    lane->submit(order("A1", "BUY2"));
    lane->submit(order("A1", "SELL1"));
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(next_line());
    EXPECT_EQ(lines.front(), "OTHER placed");
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("B1:OTHER", "A1:PREP1", "A1:BUY2", "A1:SELL1"));
}

// The first order's bytes are out and its answer stalls: the next goes at once, not after it.
TEST_F(OrderTurns, AnAnswerThatStallsAfterTheBytesHoldsNoneBack) {
    auto lane = Lane::start("test-lane", handle, outcomes.first, 4);
    ASSERT_TRUE(lane);
    lane->submit(order("A1", "STALL"));
    lane->submit(order("A1", "NEXT"));
    EXPECT_EQ(next_line(), "NEXT placed");
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("A1:STALL", "A1:NEXT"));
}

// The first order stalls before its bytes: the next waits for it only until its deadline, and the
// first, its time gone, never goes out after it.
TEST_F(OrderTurns, AnOrderStalledBeforeItsBytesHoldsTheNextOnlyUntilItsDeadline) {
    handle->prep = 300ms;
    auto lane = Lane::start("test-lane", handle, outcomes.first, 4);
    ASSERT_TRUE(lane);
    const auto given = std::chrono::steady_clock::now();
    lane->submit(order("A1", "PREP", 50ms));
    lane->submit(order("A1", "NEXT", 2s));
    EXPECT_EQ(next_line(), "NEXT placed");
    EXPECT_LT(std::chrono::steady_clock::now() - given, 250ms) << "it waited for the first's deadline, not for the first";
    EXPECT_EQ(next_line(), "PREP its turn never came");
    EXPECT_THAT(handle->placed_so_far(), ::testing::ElementsAre("A1:NEXT"));
}

// Passing an order that missed its deadline does not pass the one it waited for: an order still
// writing holds every later one of its account.
TEST(SendTurns, AnOrderPassedAtItsDeadlineLeavesTheNextBehindTheOneStillWriting) {
    const auto now = std::chrono::steady_clock::now();
    auto writing = std::make_shared<SendTurn>(now + 1h);
    auto late = std::make_shared<SendTurn>(now + 20ms);
    auto next = std::make_shared<SendTurn>(now + 1h);
    late->follow(writing);
    next->follow(late);
    ASSERT_TRUE(writing->start());
    auto started = std::async(std::launch::async, [&] { return next->start(); });
    EXPECT_EQ(started.wait_for(100ms), std::future_status::timeout) << "past the late one's deadline, behind the writing one";
    writing->written();
    ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(started.get());
    EXPECT_FALSE(late->start()) << "passed: it never starts after its deadline";
}

// Bytes on a socket of their own let the next order go once their moment has passed, or at once
// when the answer comes first.
TEST(SendTurns, BytesOnTheirOwnSocketLetTheNextGoAMomentLaterOrAtTheAnswer) {
    const auto now = std::chrono::steady_clock::now();
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered" : "settled");
        auto first = std::make_shared<SendTurn>(now + 1h);
        auto next = std::make_shared<SendTurn>(now + 1h);
        next->follow(first);
        ASSERT_TRUE(first->start());
        auto started = std::async(std::launch::async, [&] { return next->start(); });
        first->on_socket(answered ? 1h : 150ms);
        EXPECT_EQ(started.wait_for(50ms), std::future_status::timeout) << "not while its bytes may still be on their way";
        if (answered) first->written();
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(started.get());
    }
}

}  // namespace
}  // namespace kesmarin::tui
