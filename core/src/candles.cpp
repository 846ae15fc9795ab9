/*
 * Keeps one-minute candles built from single trades or ready-made bars, and derives longer bars
 * and the volume-weighted average price from them. The bars stay sorted by start with one per
 * minute: the binary searches need that order, and so does the single pass that groups them into
 * longer bars. A trade adds to its minute's bar, while a put bar replaces it.
 */
#include "kesmarin/candles.hpp"

#include <algorithm>
#include <cmath>

namespace kesmarin {

namespace {

std::int64_t floor_to(std::int64_t t, std::int64_t step) {
    const std::int64_t q = t / step;
    // Division truncates toward zero, so a negative time with a remainder goes one step lower:
    // with step 10, 25 gives 20 and -1 gives -10, not 0.
    return (t % step < 0 ? q - 1 : q) * step;
}

Candle opened(std::int64_t start, std::int64_t time, double price, double size) {
    return {start, price, price, price, price, size, price * size, time, time};
}

// Another trade of the bar, before, between or after those it has.
void extend(Candle& c, std::int64_t time, double price, double size) {
    c.high = std::max(c.high, price);
    c.low = std::min(c.low, price);
    // Trades may arrive out of order, so open and close follow trade times. At equal times the
    // first to arrive keeps the open and the latest to arrive sets the close.
    if (time < c.first_trade) {
        c.open = price;
        c.first_trade = time;
    }
    if (time >= c.last_trade) {
        c.close = price;
        c.last_trade = time;
    }
    c.volume += size;
    c.turnover += price * size;
}

}  // namespace

std::int64_t minute_of(std::int64_t time_ms) { return floor_to(time_ms, CandleSeries::kMinute); }

void CandleSeries::fold(std::int64_t time_ms, double price, double size) {
    // A size of zero passes: it can move the high, low and close but adds no volume.
    if (!std::isfinite(price) || price <= 0 || !std::isfinite(size) || size < 0) return;
    const std::int64_t start = minute_of(time_ms);
    // The common case: the newest minute, or a new one after it.
    if (bars_.empty() || start > bars_.back().start) {
        bars_.push_back(opened(start, time_ms, price, size));
        if (bars_.size() > kMaxBars) bars_.erase(bars_.begin());
        return;
    }
    if (start == bars_.back().start) return extend(bars_.back(), time_ms, price, size);
    const auto at = std::ranges::lower_bound(bars_, start, {}, &Candle::start);
    if (at != bars_.end() && at->start == start) return extend(*at, time_ms, price, size);
    if (at == bars_.begin() && bars_.size() >= kMaxBars) return;  // older than the day kept
    bars_.insert(at, opened(start, time_ms, price, size));
}

void CandleSeries::put(const Candle& bar) {
    Candle b = bar;
    b.start = minute_of(bar.start);
    // Zero stands for no trade time. With the minute's start in its place, a later trade folded
    // into this minute can move the close but never the open.
    if (b.first_trade == 0) b.first_trade = b.start;
    if (b.last_trade == 0) b.last_trade = b.start;
    const auto at = std::ranges::lower_bound(bars_, b.start, {}, &Candle::start);
    if (at != bars_.end() && at->start == b.start) {
        *at = b;
        return;
    }
    bars_.insert(at, b);
    // When the series is full and the new bar is the oldest, it is the one dropped again.
    if (bars_.size() > kMaxBars) bars_.erase(bars_.begin());
}

std::vector<Candle> CandleSeries::bars(int minutes) const {
    if (minutes <= 1) return bars_;
    const std::int64_t step = kMinute * minutes;
    std::vector<Candle> out;
    for (const Candle& m : bars_) {
        // Longer bars align to multiples of the step since the epoch: with five minutes, minute 7
        // joins the bar starting at 5. Minutes without a bar leave gaps.
        const std::int64_t start = floor_to(m.start, step);
        if (out.empty() || out.back().start != start) {
            out.push_back(m);
            out.back().start = start;
            continue;
        }
        Candle& c = out.back();
        c.high = std::max(c.high, m.high);
        c.low = std::min(c.low, m.low);
        c.close = m.close;
        c.last_trade = m.last_trade;
        c.volume += m.volume;
        c.turnover += m.turnover;
    }
    return out;
}

std::optional<double> CandleSeries::vwap() const {
    double volume = 0, turnover = 0;
    for (const Candle& c : bars_) {
        volume += c.volume;
        turnover += c.turnover;
    }
    // Without volume there is no average, and the division is avoided. For 100 at 10 and 300 at 12
    // the result is 4600 / 400 = 11.5.
    if (volume <= 0) return std::nullopt;
    return turnover / volume;
}

}  // namespace kesmarin
