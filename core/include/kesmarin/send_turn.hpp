#pragma once

// An order's turn on the wire among the orders of its account: its bytes go out only after those
// of the order keyed before it. Orders are handed to several threads so that one whose answer is
// slow holds none of the next back; the turn keeps them from overtaking one another on the way
// out, where a thread that happens to run first would send a later key's order first.
//
// The order before is waited for until it has written its bytes, ended without writing them, or
// let its deadline pass before it began: past its deadline it never writes (its turn is taken
// from it then, so it cannot start late), and every later order's deadline comes after its own.
// A connector calls `start` at the last moment before the bytes go and `written` once no later
// order can reach the broker first: on the one socket TWS is spoken over, once they are on it. Over
// HTTP each request rides a connection of its own, and two written a millisecond apart can reach
// the server in either order: there the bytes on the socket let the next go only a moment later
// (`on_socket`), or at once when the server answered (`written`). Whoever runs the order calls
// `end` when it is over, written or not.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace kesmarin {

class SendTurn {
public:
    using Clock = std::chrono::steady_clock;

    // `deadline`: the order's, past which its bytes do not go out.
    explicit SendTurn(Clock::time_point deadline) : deadline_(deadline) {}
    SendTurn(const SendTurn&) = delete;
    SendTurn& operator=(const SendTurn&) = delete;

    // Puts this turn after `before`; called once, before anyone waits on it.
    void follow(std::shared_ptr<SendTurn> before);

    // Waits for the turns before this one, then takes this one: true when the bytes may go now,
    // false when this order's deadline passed first (it is then never written).
    bool start();
    // No later order can reach the broker before this one now: the next may go.
    void written() { end(); }
    // The bytes are on a socket of their own: the next may go once `settle` has passed, by when
    // the broker has read these, or as soon as `written` says so.
    void on_socket(Clock::duration settle);
    // The order is over, whether it wrote its bytes or not. Repeating it does nothing.
    void end();

    Clock::time_point deadline() const { return deadline_; }

private:
    // Dropped: over without writing; those after it still wait for the one it waited for.
    enum class State { Waiting, Writing, Written, Dropped };

    // Waits on `ahead` until it is written or dropped, or may be passed (still waiting at its
    // deadline), and moves `ahead` on to the turn still to wait for (null: none). False when this
    // order's own deadline came first.
    bool wait_behind(std::shared_ptr<SendTurn>& ahead);
    bool drop();

    const Clock::time_point deadline_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Waiting;
    // While writing: when the next may go though this one's answer has not come.
    std::optional<Clock::time_point> passable_at_;
    std::shared_ptr<SendTurn> before_;
};

// For connectors: an order without a turn (sent outside the lanes, as tests and tools do) goes
// as soon as it is ready.
inline bool start_turn(const std::shared_ptr<SendTurn>& turn) { return !turn || turn->start(); }
inline void turn_written(const std::shared_ptr<SendTurn>& turn) {
    if (turn) turn->written();
}

}  // namespace kesmarin
