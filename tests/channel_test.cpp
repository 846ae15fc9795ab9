/*
 * Checks that a channel delivers values in order, reports its end to both sides, and wakes a
 * receiver that waits on a file descriptor. Senders are copied into threads, and the channel
 * counts as disconnected once the last copy is gone and the queue is drained. For that reason the
 * tests move a sender or receiver into a short inner scope to end it at a known point. The Wakeup
 * tests poll the descriptor without waiting, so they see whether a wake is pending at that moment.
 */
#include <poll.h>
#include <unistd.h>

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
        // The thread owns its own copy of the sender, which goes when the thread ends. The
        // original is moved away below, since one surviving sender would leave the last recv()
        // blocked for good.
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
        // A value carries its sender: 23456 / 10000 is thread 2, and the remainder 3456 is its
        // position in that thread's run.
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
    // Takes the whole queue at once, here just "b", since "a" has already been received.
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

namespace kesmarin {
namespace {

bool readable(const Wakeup& w) {
    // A timeout of 0 makes poll return at once, with 1 if the descriptor is readable.
    pollfd p{w.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(Wakeup, ANotifyIsNeverLostAndABurstIsOneWake) {
    auto w = Wakeup::create();
    ASSERT_TRUE(w);
    Wakeup& wake = **w;
    EXPECT_FALSE(readable(wake));
    for (int i = 0; i < 1000; ++i) wake.notify();  // before anybody waits
    EXPECT_TRUE(readable(wake));
    std::uint64_t count = 0;
    ASSERT_EQ(::read(wake.fd(), &count, sizeof count), 8);
    EXPECT_EQ(count, 1u) << "one write for the whole burst";
    wake.clear();
    EXPECT_FALSE(readable(wake));
    wake.notify();
    EXPECT_TRUE(readable(wake)) << "a notify after clear wakes again";
}

TEST(Wakeup, AChannelWakesItsReceiverForSendsAndForItsEnd) {
    auto w = Wakeup::create();
    ASSERT_TRUE(w);
    auto [tx, rx] = channel<int>();
    ASSERT_TRUE(tx.send(1));
    // The value was queued before the wakeup was attached, so attaching has to signal by itself.
    // Otherwise a loop waiting on the descriptor would sleep on a queued value.
    rx.notify_to(*w);
    EXPECT_TRUE(readable(**w)) << "something already waited";
    (*w)->clear();
    EXPECT_EQ(rx.try_recv_all()->size(), 1u);

    // Joined before the check, so the send has finished when the descriptor is polled.
    std::thread([tx = tx] { ASSERT_TRUE(tx.send(2)); }).join();
    EXPECT_TRUE(readable(**w)) << "a send from another thread";
    (*w)->clear();
    EXPECT_EQ(rx.try_recv().value(), 2);
    EXPECT_FALSE(readable(**w));
    { auto gone = std::move(tx); }
    EXPECT_TRUE(readable(**w)) << "the last sender's going";
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace kesmarin
