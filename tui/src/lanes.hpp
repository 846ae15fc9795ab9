#pragma once

// Broker calls off the screen thread. A lane is one thread that runs its jobs one after another,
// in the order given (an urgent job goes ahead of those waiting). A session has two: the trading
// lane (place, cancel, close) and the data lane (subscribe, refresh, history, switch, lookups),
// so a stalled data request never delays an order or a cancel. What a job yields is an
// `Outcome`, a function the main loop applies to the app; it comes back on a channel that wakes
// the loop.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kesmarin/broker.hpp"
#include "kesmarin/channel.hpp"
#include "kesmarin/owned_thread.hpp"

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
};

// Why a job did not run.
inline constexpr std::string_view kNotRunStale = "not sent: it waited over 1 s behind earlier commands";
inline constexpr std::string_view kNotRunClosed = "not sent: the session ended first";

class Lane {
public:
    // Starts the lane's thread; outcomes go to `outcomes`.
    static Result<Lane> start(std::string name, SharedBrokerHandle handle, Sender<Outcome> outcomes);

    Lane(Lane&&) noexcept = default;
    Lane& operator=(Lane&&) = delete;
    // Closes without waiting.
    ~Lane();

    // Queues `job`; an `urgent` one goes ahead of every job still waiting that is not urgent.
    void submit(LaneJob job, bool urgent = false);

    // No job waiting or running (a job's outcome may still be on its way to the loop).
    bool idle() const;

    // Stops taking jobs: those still waiting are reported not run (`kNotRunClosed`) and the one
    // running may finish within `grace`, after which it is left to end by itself. True when the
    // lane's thread ended within the grace.
    bool close(std::chrono::milliseconds grace);

private:
    struct Shared {
        Shared(SharedBrokerHandle h, Sender<Outcome> o) : handle(std::move(h)), outcomes(std::move(o)) {}
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<LaneJob> jobs;
        std::size_t urgent = 0;  // the urgent jobs at the front of `jobs`, in the order given
        bool closed = false;
        bool running = false;
        SharedBrokerHandle handle;
        Sender<Outcome> outcomes;
    };
    Lane(std::shared_ptr<Shared> shared, OwnedThread thread) : shared_(std::move(shared)), thread_(std::move(thread)) {}
    static void serve(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    OwnedThread thread_;
};

// The session's two lanes.
struct Lanes {
    Lane trading;
    Lane data;

    bool idle() const { return trading.idle() && data.idle(); }
    // Closes both within one shared `grace`.
    void close(std::chrono::milliseconds grace);
};

Result<Lanes> start_lanes(const SharedBrokerHandle& handle, const Sender<Outcome>& outcomes);

}  // namespace kesmarin::tui
