#pragma once

// How long a stream may stay silent before its link counts as stale, judged against the stream's
// own rate: a few of its usual gaps between arrivals, never under a floor (a quiet market is no
// alarm) nor over a ceiling (the longest silence ever allowed).

#include <chrono>
#include <deque>
#include <optional>

namespace kesmarin {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::chrono::milliseconds floor{3'000};
        std::chrono::milliseconds ceiling{13'000};
        // How many usual gaps may pass without an arrival.
        int missed_beats = 4;
    };

    explicit SilenceWatch(Limits limits) : limits_(limits) {}

    // Something arrived at `at` (a time already told is no new arrival).
    void heard(Clock::time_point at);
    // The silence allowed now: the ceiling until the stream has shown its rate.
    std::chrono::milliseconds allowed() const;
    // Whether the silence since the last arrival reached what is allowed.
    bool too_quiet(Clock::time_point now) const;
    std::chrono::milliseconds silence(Clock::time_point now) const;

private:
    Limits limits_;
    std::optional<Clock::time_point> last_;  // the latest arrival
    std::optional<Clock::time_point> beat_;  // the first arrival of the latest beat
    std::deque<Clock::duration> gaps_;  // the latest, oldest first
};

}  // namespace kesmarin
