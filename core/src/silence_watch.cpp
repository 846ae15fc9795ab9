#include "kesmarin/silence_watch.hpp"

#include <algorithm>
#include <vector>

namespace kesmarin {

namespace {

// Arrivals this close together are one beat: a quote comes as several messages (bid, ask,
// sizes) within a moment, and their gaps of nothing say nothing of the stream's rate.
constexpr auto kSameBeat = std::chrono::milliseconds(50);
// The gaps the rate is judged by, and how many make a rate at all.
constexpr std::size_t kGapsKept = 16;
constexpr std::size_t kGapsNeeded = 4;

}  // namespace

void SilenceWatch::heard(Clock::time_point at) {
    if (last_ && at <= *last_) return;
    const bool same_beat = last_ && at - *last_ < kSameBeat;
    last_ = at;
    if (same_beat) return;
    if (beat_) {
        gaps_.push_back(at - *beat_);
        if (gaps_.size() > kGapsKept) gaps_.pop_front();
    }
    beat_ = at;
}

std::chrono::milliseconds SilenceWatch::allowed() const {
    if (gaps_.size() < kGapsNeeded) return limits_.ceiling;
    // The median gap: a lull or a burst now and then moves it little.
    std::vector<Clock::duration> sorted(gaps_.begin(), gaps_.end());
    std::ranges::nth_element(sorted, sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2));
    const auto usual = std::chrono::ceil<std::chrono::milliseconds>(sorted[sorted.size() / 2]);
    return std::clamp(usual * limits_.missed_beats, std::min(limits_.floor, limits_.ceiling), limits_.ceiling);
}

std::chrono::milliseconds SilenceWatch::silence(Clock::time_point now) const {
    if (!last_ || now <= *last_) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_);
}

bool SilenceWatch::too_quiet(Clock::time_point now) const { return last_ && silence(now) >= allowed(); }

}  // namespace kesmarin
