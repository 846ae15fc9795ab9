#include "trading/fresh_quotes.hpp"

#include <algorithm>

#include "screen/session_view.hpp"

namespace kesmarin::tui {

namespace {

using std::chrono::milliseconds;

// When the price an order of `side` is priced off came: the ask for a buy, the bid for a sell, the
// last price where that side has none; the quote's own time where the side's is not known.
std::optional<std::chrono::system_clock::time_point> priced_at(const App& app, const std::string& symbol, Side side) {
    if (const auto sides = app.feed.side_times.find(symbol); sides != app.feed.side_times.end()) {
        const auto quote = app.state.quotes.find(symbol);
        const bool buy = side == Side::Buy;
        const bool has_side = quote != app.state.quotes.end() &&
                              (buy ? quote->second.ask || quote->second.no_ask : quote->second.bid || quote->second.no_bid);
        const auto& at = has_side ? (buy ? sides->second.ask : sides->second.bid) : sides->second.last;
        if (at) return at;
    }
    const auto it = app.feed.quote_times.find(symbol);
    if (it == app.feed.quote_times.end()) return std::nullopt;
    return it->second;
}

std::optional<milliseconds> age_of(const App& app, const std::string& symbol, Side side) {
    const auto at = priced_at(app, symbol, side);
    if (!at) return std::nullopt;
    return std::max(milliseconds(0), std::chrono::floor<milliseconds>(app.seams.clock->now() - *at));
}

milliseconds max_age(const App& app) { return milliseconds(app.config.risk.max_quote_age_ms); }

// A wait that a question held longer than this past its time is over: its order would go well
// after its key.
constexpr std::chrono::seconds kOverdueAfter{1};

}  // namespace

bool quote_is_old(const App& app, const std::string& symbol, Side side) {
    if (!app.state.quotes.contains(symbol)) return false;
    const auto age = age_of(app, symbol, side);
    return age && *age > max_age(app);
}

std::string quote_age_words(const App& app, const std::string& symbol, Side side) {
    const milliseconds age = age_of(app, symbol, side).value_or(milliseconds(0));
    if (age < std::chrono::seconds(1)) return fmt::format("{} ms", age.count());
    return fmt::format("{} s", std::chrono::floor<std::chrono::seconds>(age).count());
}

std::optional<double> fresh_reference(const App& app, const std::string& symbol, Side side) {
    if (quote_is_old(app, symbol, side)) return std::nullopt;
    return reference_price(app.state, symbol, side);
}

void wait_for_fresh_quote(App& app, std::string symbol, Side side, std::function<void(App&, QuoteWaitEnd)> resume) {
    app.trading.quote_waits.push_back({std::move(symbol), side, std::chrono::steady_clock::now() + max_age(app), std::move(resume)});
}

bool resume_quote_waits(App& app, std::chrono::steady_clock::time_point now) {
    bool ran = false;
    auto& waits = app.trading.quote_waits;
    for (std::size_t i = 0; i < waits.size() && app.screen.mode != Mode::Confirm;) {
        const bool fresh = !quote_is_old(app, waits[i].symbol, waits[i].side);
        if (!fresh && now < waits[i].until) {
            ++i;
            continue;
        }
        // Taken out first: the order it resumes may park again.
        QuoteWait wait = std::move(waits[i]);
        waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i));
        const QuoteWaitEnd end = now - wait.until > kOverdueAfter ? QuoteWaitEnd::Overdue
                                 : fresh                          ? QuoteWaitEnd::Fresh
                                                                  : QuoteWaitEnd::TimeUp;
        wait.resume(app, end);
        ran = true;
    }
    return ran;
}

std::optional<std::chrono::steady_clock::time_point> next_quote_wait_deadline(const App& app) {
    // While a question is open no wait ends: waking for it would only spin.
    if (app.screen.mode == Mode::Confirm) return std::nullopt;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const QuoteWait& wait : app.trading.quote_waits) {
        if (!next || wait.until < *next) next = wait.until;
    }
    return next;
}

}  // namespace kesmarin::tui
