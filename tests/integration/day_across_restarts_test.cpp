// The trading day as the journal keeps it against the simulators: every version the broker sent
// while connecting, the positions the day began with, and a restart that shows the day again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "kesmarin/journal/sqlite.hpp"
#include "support/app_on_dxtrade_sim.hpp"

namespace kesmarin::testing {
namespace {

using ::testing::ElementsAre;

// The statuses journaled for `order_id`, oldest row first.
std::vector<std::string> journaled_statuses(const std::filesystem::path& db, const std::string& order_id) {
    std::vector<std::string> out;
    auto journal = journal::sqlite::open(db.string(), SQLITE_OPEN_READONLY);
    if (!journal) return out;
    auto rows = journal::sqlite::prepare(journal->get(), "SELECT status FROM orders WHERE order_id = ?1 ORDER BY id");
    if (!rows) return out;
    journal::sqlite::bind(rows->get(), 1, std::string_view(order_id));
    while (sqlite3_step(rows->get()) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows->get(), 0)));
    }
    return out;
}

class DayOnDxTrade : public AppOnDxTradeSim {
protected:
    // The program quits (its journal written) and starts again with nothing but its files.
    void restart_program() {
        tui::do_disconnect(app);
        (void)tui::finish_journal(app, std::chrono::seconds(2));
        std::destroy_at(&app);
        std::construct_at(&app, Config{});
    }
};

// The orders table as data: each row newest first with its status, fills, times and realised P&L.
std::vector<std::string> orders_table(const tui::App& app) {
    std::vector<std::string> rows;
    const auto& pnl = app.state.fills.realized();
    for (const PackedOrder* row : app.state.session_orders.newest_first()) {
        const Order o = row->unpack();
        const std::string key = order_key(o).value_or("?");
        const auto realised = pnl.find(key);
        rows.push_back(fmt::format("{} {} {} {} {}@{} entered {} at {} P&L {}", key, o.instrument.value_or(""),
                                   o.side.value_or(""), o.status.value_or(""), o.filledQuantity.value_or(0),
                                   o.averagePrice.value_or(0), o.issueTime.value_or("-"), order_time_key(o),
                                   realised == pnl.end() ? std::string("--") : fmt::format("{:.2f}", realised->second)));
    }
    return rows;
}

nlohmann::json dx_order(int id, const char* symbol, const char* side, double quantity, const char* status, double filled,
                        std::optional<double> average, std::int64_t created, std::int64_t last) {
    nlohmann::json o = {{"account", "1001"}, {"orderId", id}, {"orderCode", fmt::format("O-{}", id)}, {"version", 2},
                        {"type", "LIMIT"}, {"instrument", symbol}, {"status", status},
                        {"finalStatus", std::string_view(status) != "WORKING"}, {"side", side}, {"timeInForce", "DAY"},
                        {"orderChainId", id}, {"quantity", quantity}, {"limitPrice", average.value_or(100.0)},
                        {"filledQuantity", filled}, {"remainingQuantity", quantity - filled}, {"createdTime", created},
                        {"modifiedTime", last}};
    o["legs"] = nlohmann::json::array({{{"instrument", symbol}, {"positionEffect", "OPENING"}, {"price", o["limitPrice"]},
                                        {"quantity", quantity}}});
    if (average) {
        o["averagePrice"] = *average;
        o["lastFillTime"] = last;
    }
    return o;
}

// A day so far on account 1001: TSLA short 50 carried in at 430 and 20 of it covered, AAPL bought
// and sold in the same second, an order cancelled and one working.
nlohmann::json day_scenario(std::int64_t t, bool whole_day) {
    nlohmann::json s = demo_scenario();
    s["positions"]["1001"] = nlohmann::json::array(
        {{{"uid", "p2"}, {"accountId", "1001"}, {"positionKey", {{"instrumentId", 13}, {"positionCode", "TSLA"}}},
          {"quantity", -30}, {"cost", -12900.0}, {"costBasis", 430.0}, {"time", t}}});
    nlohmann::json orders = nlohmann::json::array({dx_order(5001, "MSFT", "BUY", 10, "WORKING", 0, std::nullopt, t - 9000, t - 9000),
                                                   dx_order(5005, "MSFT", "BUY", 5, "CANCELLED", 0, std::nullopt, t - 8000, t - 7000)});
    if (whole_day) {
        orders.push_back(dx_order(5004, "TSLA", "BUY", 20, "COMPLETED", 20, 425.0, t - 6000, t - 5000));
        orders.push_back(dx_order(5003, "AAPL", "SELL", 100, "COMPLETED", 100, 190.24, t - 4000, t - 3000));
        orders.push_back(dx_order(5002, "AAPL", "BUY", 100, "COMPLETED", 100, 190.00, t - 4000, t - 3000));
    }
    s["orders"]["1001"] = orders;
    return s;
}

// A restart shows the day as it was: every order, filled and cancelled, with its times and P&L,
// though the server now lists only the working and the cancelled order.
TEST_F(DayOnDxTrade, ARestartShowsTheOrdersTableOfTheDayAsItWas) {
    const std::int64_t t = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count() - 60'000;
    connect(day_scenario(t, true), 5, 1);
    const std::vector<std::string> before = orders_table(app);
    ASSERT_EQ(before.size(), 5u);
    EXPECT_THAT(before.at(0), ::testing::HasSubstr("5003 AAPL SELL COMPLETED 100@190.24"));
    EXPECT_THAT(before.at(0), ::testing::EndsWith("P&L 24.00"));
    EXPECT_THAT(before.at(1), ::testing::EndsWith("P&L --")) << "the opening buy of the same second";
    EXPECT_THAT(before.at(2), ::testing::EndsWith("P&L 100.00")) << "the short carried in, covered";

    restart_program();
    connect(day_scenario(t, false), 5, 1);
    EXPECT_EQ(orders_table(app), before);
}

// The server cancels order 5001 a moment after its first snapshot listed it working, while the
// connect still reads what the channel sends: both versions are rows, in the order they came.
TEST_F(DayOnDxTrade, AnOrderCancelledWhileConnectingIsJournaledInEveryVersion) {
    nlohmann::json scenario = demo_scenario();
    scenario["quoteIntervalMs"] = 50;
    scenario["autoTrade"] = {{"fillChance", 0.0}, {"cancelChance", 1.0}};
    timings.after_accounts_drain = std::chrono::milliseconds(600);
    connect(scenario, 2, 2);
    ASSERT_EQ(app.state.session_orders.find("5001")->status, "CANCELLED") << "cancelled within the connect";
    wait_until([&] { return app.journal && app.journal->unwritten() == 0 && !journaled_statuses(dir / "orders.db", "5001").empty(); });
    EXPECT_THAT(journaled_statuses(dir / "orders.db", "5001"), ElementsAre("WORKING", "CANCELLED"));
}

}  // namespace
}  // namespace kesmarin::testing
