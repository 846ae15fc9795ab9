#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kesmarin/channel.hpp"

namespace kesmarin {
namespace {

TEST(Channel, ManySendersDeliverEverythingThenDisconnect) {
    auto [tx, rx] = channel<int>();
    constexpr int kThreads = 4, kEach = 10'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([tx = tx, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i));
        });
    }
    { auto dropped = std::move(tx); }

    std::vector<int> last(kThreads, -1);
    int received = 0;
    for (;;) {
        auto v = rx.recv();
        if (!v) {
            EXPECT_EQ(v.error(), RecvError::Disconnected);
            break;
        }
        const int t = *v / kEach;
        EXPECT_GT(*v, last[t]) << "each sender's values arrive in order";
        last[t] = *v;
        ++received;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(received, kThreads * kEach);
}

TEST(Channel, TryRecvSeesEmptyThenValuesThenDisconnected) {
    auto [tx, rx] = channel<std::string>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).error(), RecvError::Timeout);
    auto copy = tx;
    ASSERT_TRUE(copy.send("a"));
    { auto gone = std::move(tx); }
    ASSERT_TRUE(copy.send("b"));
    EXPECT_EQ(rx.try_recv().value(), "a") << "queued values outlive their senders";
    EXPECT_EQ(rx.try_recv_all().value(), std::deque<std::string>{"b"});
    EXPECT_EQ(rx.try_recv_all().error(), RecvError::Empty);
    { auto gone = std::move(copy); }
    EXPECT_EQ(rx.try_recv_all().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(payload));
    { auto gone = std::move(rx); }
    EXPECT_EQ(payload.use_count(), 1) << "queued values are released with the receiver";
    EXPECT_FALSE(tx.send(payload));
}

TEST(Channel, BlockingReceiveWakesOnSendAndOnLastSender) {
    auto [tx, rx] = channel<int>();
    std::thread producer([tx = std::move(tx)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)tx.send(7);
    });
    EXPECT_EQ(rx.recv().value(), 7);
    EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
    producer.join();
}

}  // namespace
}  // namespace kesmarin
