#pragma once

// Broker calls off the screen thread. A lane starts its jobs in the order given (an urgent job
// goes ahead of those waiting) on its own threads: a lane of one thread runs them one after
// another; a wider lane lets a job start while earlier ones still wait for their answers, and
// keeps the orders of one account in the order given on the wire all the same (their turns). A
// session has three: the trading lane (place, close; wide, so an order pressed while another
// waits for its answer is sent at once, as the trader meant), the cancel lane (cancels, the
// panic keys' first; wide too, and never behind an order), and the data lane (subscribe, refresh, history, switch,
// lookups; one thread, their order matters). A stalled data request never delays an order. What a job yields is an
// `Outcome`, a function the main loop applies to the app; it comes back on a channel that wakes
// the loop.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kesmarin/broker.hpp"
#include "kesmarin/channel.hpp"
#include "kesmarin/owned_thread.hpp"
#include "kesmarin/send_turn.hpp"

namespace kesmarin::tui {

struct App;

// What a job yields, applied on the main loop's thread.
using Outcome = std::move_only_function<void(App&)>;

struct LaneJob {
    // Runs on the lane's thread.
    std::move_only_function<Outcome(BrokerHandle&)> run;
    // What the loop is told instead when the job never ran, and why ("not sent: …").
    std::move_only_function<Outcome(std::string)> not_run;
    // A job that has not started by then is not run: an order must not go out late, at an old price.
    std::optional<std::chrono::steady_clock::time_point> start_by;
    // An order's turn (the one its request carries) among the orders of `account`: the lane puts
    // it behind the account's order given before, and ends it when the job is over.
    std::shared_ptr<SendTurn> turn = {};
    std::string account = {};
};

// Why a job did not run.
inline constexpr std::string_view kNotRunStale = "not sent: it waited over 1 s behind earlier commands";
inline constexpr std::string_view kNotRunClosed = "not sent: the session ended first";

class Lane {
public:
    // Starts the lane's `width` threads; outcomes go to `outcomes`.
    static Result<Lane> start(std::string name, SharedBrokerHandle handle, Sender<Outcome> outcomes,
                              std::size_t width = 1);

    Lane(Lane&&) noexcept = default;
    Lane& operator=(Lane&&) = delete;
    // Closes without waiting.
    ~Lane();

    // Queues `job`; an `urgent` one goes ahead of every job still waiting that is not urgent.
    void submit(LaneJob job, bool urgent = false);

    // No job waiting or running (a job's outcome may still be on its way to the loop).
    bool idle() const;

    // Stops taking jobs: those still waiting are reported not run (`kNotRunClosed`) and those
    // running may finish within `grace`, after which they are left to end by themselves. True
    // when the lane's threads ended within the grace.
    bool close(std::chrono::milliseconds grace);

private:
    struct Shared {
        Shared(SharedBrokerHandle h, Sender<Outcome> o) : handle(std::move(h)), outcomes(std::move(o)) {}
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<LaneJob> jobs;
        std::size_t urgent = 0;  // the urgent jobs at the front of `jobs`, in the order given
        bool closed = false;
        std::size_t running = 0;
        // The turn of each account's order given last.
        std::unordered_map<std::string, std::weak_ptr<SendTurn>> last_turns;
        SharedBrokerHandle handle;
        Sender<Outcome> outcomes;
    };
    Lane(std::shared_ptr<Shared> shared, std::vector<OwnedThread> threads)
        : shared_(std::move(shared)), threads_(std::move(threads)) {}
    static void serve(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::vector<OwnedThread> threads_;
};

// The session's lanes.
struct Lanes {
    Lane trading;
    Lane cancels;
    Lane data;

    bool idle() const { return trading.idle() && cancels.idle() && data.idle(); }
    // Closes all three within one shared `grace`.
    void close(std::chrono::milliseconds grace);
};

Result<Lanes> start_lanes(const SharedBrokerHandle& handle, const Sender<Outcome>& outcomes);

}  // namespace kesmarin::tui
