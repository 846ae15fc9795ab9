#include "kesmarin/report/fills.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace kesmarin::report {

namespace {

constexpr double kEpsilon = 1e-9;

// What was taken of one order so far.
struct Taken {
    std::string symbol;
    std::string side;
    double filled = 0;
    std::optional<double> average;
    std::optional<double> commission;        // charged so far
    std::optional<std::size_t> last_fill;    // in the fills found so far
};

// The price of the part that grew: what all of it cost less what the part before cost.
std::optional<double> grown_price(const Taken& before, double filled, std::optional<double> average) {
    if (!average || !std::isfinite(*average) || *average <= 0) return std::nullopt;
    if (before.filled <= kEpsilon) return average;
    if (!before.average) return std::nullopt;
    const double price = (*average * filled - *before.average * before.filled) / (filled - before.filled);
    // Rounding in the broker's average can push a tiny part's price far out: take the average then.
    return std::isfinite(price) && price > 0 ? price : *average;
}

std::optional<Millis> time_of(const journal::FillRow& row) {
    if (auto at = parse_utc_time(row.transaction_time)) return at;
    return parse_utc_time(row.logged_at);
}

}  // namespace

Fills fills_from_rows(const std::vector<journal::FillRow>& rows) {
    Fills out;
    std::unordered_map<std::string, Taken> taken;  // by account and order key
    for (const journal::FillRow& row : rows) {
        if (row.side != "BUY" && row.side != "SELL") continue;
        if (row.instrument.empty() || row.order_key.empty()) continue;
        const double filled = std::abs(row.filled_quantity);
        if (!std::isfinite(filled)) continue;
        Taken& t = taken[row.account_id + '\x1f' + row.order_key];
        if (t.symbol != row.instrument || t.side != row.side) t = Taken{row.instrument, row.side};
        std::optional<double> charged;  // what this update adds to the order's commission
        if (row.commission && std::isfinite(*row.commission)) {
            charged = std::max(0.0, *row.commission - t.commission.value_or(0.0));
            t.commission = std::max(*row.commission, t.commission.value_or(0.0));
        }
        if (filled <= t.filled + kEpsilon) {
            if (charged && *charged > kEpsilon && t.last_fill) {
                auto& to = out.fills[*t.last_fill].commission;
                to = to.value_or(0.0) + *charged;
            }
            continue;
        }
        const auto price = grown_price(t, filled, row.average_price);
        const double grown = filled - t.filled;
        t.filled = filled;
        t.average = row.average_price;
        const auto at = time_of(row);
        if (!at) {
            ++out.undated;
            continue;
        }
        t.last_fill = out.fills.size();
        out.fills.push_back({row.account_id, row.instrument, row.order_id.empty() ? row.order_key : row.order_id,
                             row.side == "BUY" ? grown : -grown, price, *at, row.id, charged});
    }
    std::ranges::stable_sort(out.fills, [](const Fill& a, const Fill& b) { return a.time < b.time; });
    return out;
}

}  // namespace kesmarin::report
