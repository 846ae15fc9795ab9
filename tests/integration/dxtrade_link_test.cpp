// The DXtrade push channel's health against the simulator: a quiet link stays live on its pings,
// a frozen server makes it stale and then lost, a closed one ends the stream at once, and a
// disconnect closes the channel with a normal close.

#include <gtest/gtest.h>

#include <thread>

#include "kesmarin/credentials.hpp"
#include "kesmarin/diag.hpp"
#include "kesmarin/dxtrade/dxtrade.hpp"
#include "support/dxtrade_sim.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::dxtrade {
namespace {

using namespace std::chrono_literals;
using Link = BrokerEvent::Link;

struct DxTradeLink : ::testing::Test {
    void SetUp() override {
        diag::set_debug_override(false);
        ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
        auto scenario = kesmarin::testing::demo_scenario();
        scenario["quotes"] = nlohmann::json::object();  // nothing pushed after the snapshot
        sim.emplace(scenario, dir.path());
        Config c;
        c.broker.base_url = sim->base_url();
        Timings t = kesmarin::testing::fast_timings();
        t.stream_read_timeout = 100ms;
        t.idle_timeout = 3000ms;  // a ping after 1.5 s of silence; its answer has 0.9 s before "stale"
        t.stale_after = 2400ms;
        auto session = connect(c, t);
        ASSERT_TRUE(session) << session.error().to_string();
        handle = session->handle;
        auto stream = std::move(*session->streamer).start();
        ASSERT_TRUE(stream);
        events.emplace(std::move(stream->events));
    }
    void TearDown() override {
        sim->resume();
        diag::set_debug_override(std::nullopt);
    }
    // The links reported within `within`, until the stream ended or `count` came.
    std::vector<Link> links(std::chrono::milliseconds within, std::size_t count = 99) {
        std::vector<Link> out;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            auto e = events->recv_timeout(50ms);
            if (!e && e.error() == RecvError::Disconnected) {
                ended = true;
                break;
            }
            if (e && e->is<Link>()) out.push_back(*e->get_if<Link>());
        }
        return out;
    }

    kesmarin::testing::TempDir dir;
    std::optional<kesmarin::testing::DxTradeSim> sim;
    SharedBrokerHandle handle;
    std::optional<Receiver<BrokerEvent>> events;
    bool ended = false;
};

TEST_F(DxTradeLink, AQuietLinkStaysLiveAndAFrozenServerMakesItStaleThenLost) {
    EXPECT_TRUE(links(4s).empty()) << "a quiet market is not a dead link: the pings are answered";

    sim->pause();
    auto stale = links(5s, 1);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].state, Link::State::Stale);
    EXPECT_TRUE(stale[0].reason.starts_with("no answer from the DXtrade server for ")) << stale[0].reason;
    sim->resume();
    auto live = links(5s, 1);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].state, Link::State::Live) << "the ping's answer came once the server ran again";

    sim->pause();
    auto gone = links(8s);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].state, Link::State::Stale);
    EXPECT_EQ(gone[1].state, Link::State::Lost);
    EXPECT_EQ(gone[1].reason, "the push channel failed: no answer to the keep-alive ping for 3 s");
    EXPECT_TRUE(ended);
}

TEST_F(DxTradeLink, AClosedServerEndsTheStreamAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    sim->stop();
    auto lost = links(5s);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].state, Link::State::Lost);
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms) << "noticed at once, not by the ping";
}

TEST_F(DxTradeLink, ADisconnectClosesTheChannelNormally) {
    handle->disconnect();
    EXPECT_TRUE(links(3s).empty());
    EXPECT_TRUE(ended) << "the reader ends at once";
    std::optional<nlohmann::json> code;
    for (int i = 0; i < 40 && !code; ++i) {
        std::this_thread::sleep_for(50ms);
        for (auto& e : sim->log()) {
            if (e.contains("wsClose")) code = e["wsClose"];
        }
    }
    ASSERT_TRUE(code) << "the simulator saw no close";
    EXPECT_EQ(*code, 1000) << "a normal close";
}

// Silence is judged against the channel's rate: with quotes every 300 ms a frozen server is stale
// within about three seconds, not at the 13 s allowed a channel that has shown no rate; quotes
// that stop (a quiet market) are asked about with a ping, which the server answers.
TEST(DxTradeSilence, IsJudgedAgainstTheChannelsRateWithoutAlarmOnAQuietMarket) {
    diag::set_debug_override(false);
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::TempDir dir;
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["quoteIntervalMs"] = 300;
    kesmarin::testing::DxTradeSim sim(scenario, dir.path());
    Config c;
    c.broker.base_url = sim.base_url();
    Timings t = kesmarin::testing::fast_timings();
    t.stream_read_timeout = 100ms;  // the silence limits are the program's own
    auto session = connect(c, t);
    ASSERT_TRUE(session) << session.error().to_string();
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);
    auto links_within = [&](std::chrono::milliseconds within) {
        std::vector<Link> out;
        for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
            auto e = stream->events.recv_timeout(50ms);
            if (e && e->is<Link>()) return std::vector<Link>{*e->get_if<Link>()};
        }
        return out;
    };
    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(links_within(2500ms).empty());
    ASSERT_TRUE(session->handle->unsubscribe_quotes({"AAPL"}));
    EXPECT_TRUE(links_within(5000ms).empty()) << "quotes that stop are a quiet market, not a dead link";

    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(links_within(2500ms).empty());
    sim.pause();
    const auto paused = std::chrono::steady_clock::now();
    auto stale = links_within(8000ms);
    const auto took = std::chrono::steady_clock::now() - paused;
    sim.resume();
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].state, Link::State::Stale);
    EXPECT_LT(took, 4500ms) << "a few missed beats, not 13 s";
    EXPECT_EQ(links_within(3000ms).size(), 1u) << "live again";
    session->handle->disconnect();
    diag::set_debug_override(std::nullopt);
}

// The handshake's heartbeat is kept the way the framework's own client keeps it: its padding
// written on the channel at the interval the server asked for, while the server's heartbeats,
// its batched first state and its quotes spread over two frames are read as they come.
TEST(DxTradeHeartbeat, TheClientKeepsTheIntervalTheHandshakeAsksFor) {
    diag::set_debug_override(false);
    ASSERT_TRUE(save_credentials(kesmarin::testing::kSimUser, kesmarin::testing::kSimPassword));
    kesmarin::testing::TempDir dir;
    auto scenario = kesmarin::testing::demo_scenario();
    scenario["heartbeatMs"] = 300;
    scenario["splitFrames"] = true;
    scenario["quoteIntervalMs"] = 100;
    kesmarin::testing::DxTradeSim sim(scenario, dir.path());
    Config c;
    c.broker.base_url = sim.base_url();
    Timings t = kesmarin::testing::fast_timings();
    t.stream_read_timeout = 50ms;
    auto session = connect(c, t);
    ASSERT_TRUE(session) << session.error().to_string();
    EXPECT_FALSE(session->state.positions.empty()) << "the first state, batched in one frame";
    ASSERT_TRUE(session->handle->subscribe_quotes({"AAPL"}));
    auto stream = std::move(*session->streamer).start();
    ASSERT_TRUE(stream);

    int quotes = 0;
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < deadline) {
        auto e = stream->events.recv_timeout(50ms);
        if (e && e->is<BrokerEvent::PriceUpdate>()) ++quotes;
        EXPECT_FALSE(e && e->is<Link>() && e->get_if<Link>()->state != Link::State::Live);
    }
    EXPECT_GE(quotes, 5) << "quotes spread over two frames each";
    int beats = 0;
    for (const auto& entry : sim.log()) beats += entry.contains("ws") && entry["ws"] == "X" ? 1 : 0;
    EXPECT_GE(beats, 3) << "one every 300 ms";
    EXPECT_LE(beats, 7);
    session->handle->disconnect();
    diag::set_debug_override(std::nullopt);
}

}  // namespace
}  // namespace kesmarin::dxtrade
