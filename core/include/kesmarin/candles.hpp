#pragma once

// One symbol's day in bars: one-minute candles folded from its prints (or taken whole from the
// broker's history), the session's volume-weighted average price, and coarser bars made from
// the minutes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesmarin {

struct Candle {
    std::int64_t start = 0;  // epoch milliseconds of the bar's first instant
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;
    // Σ price × size: with the volume, the bar's average price and the session's VWAP.
    double turnover = 0;
    // When the prints that opened and closed it traded, so a late print lands in its place
    // (the bar's start for a broker's bar).
    std::int64_t first_trade = 0, last_trade = 0;

    friend bool operator==(const Candle&, const Candle&) = default;
};

class CandleSeries {
public:
    static constexpr std::int64_t kMinute = 60'000;
    // A day of minutes around the clock; older ones are dropped.
    static constexpr std::size_t kMaxBars = 1440;

    // One trade of `size` (0: a price without volume). A print of a minute already passed goes
    // into that minute: the bars never depend on the order prints arrive in.
    void fold(std::int64_t time_ms, double price, double size);
    // A bar of one minute as the broker made it; it replaces what was known of that minute.
    void put(const Candle& bar);
    void clear() { bars_.clear(); }

    // The one-minute bars, oldest first, without gaps filled.
    const std::vector<Candle>& minutes() const { return bars_; }
    bool empty() const { return bars_.empty(); }
    // Bars of `minutes` minutes (a divisor of 60), aligned to the clock: 09:30, 09:35, …
    std::vector<Candle> bars(int minutes) const;
    // The session's volume-weighted average price, absent before any volume.
    std::optional<double> vwap() const;

private:
    std::vector<Candle> bars_;
};

// The minute `time_ms` falls in, as the start of its bar (floor: a print exactly on a boundary
// opens the new minute).
std::int64_t minute_of(std::int64_t time_ms);

}  // namespace kesmarin
