// The trading day as the journal keeps it against the simulators: every version the broker sent
// while connecting, the positions the day began with, and a restart that shows the day again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/report_command.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"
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

// Today's report of the journal as CSV, as `kesmarin-tui report --csv` prints it: per symbol
// (and "" for the account's total) what was held before, what it realised and what is open.
struct ReportLine {
    std::string held_before, realized, open;
};
std::map<std::string, ReportLine> todays_report(const std::filesystem::path& journal) {
    tui::ReportArgs args;
    args.journal = journal.string();
    args.zone = "America/New_York";
    args.csv = true;
    const tui::ReportOutcome out = tui::run_report(args, process_environment(), system_clock());
    EXPECT_EQ(out.status, 0) << out.err;
    std::map<std::string, ReportLine> lines;
    std::istringstream csv(out.out);
    for (std::string line; std::getline(csv, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        cells.resize(17);
        if (cells[0] == "symbol") lines[cells[3]] = {cells[8], cells[14], cells[16]};
        if (cells[0] == "total") lines[""] = {"", cells[14], ""};
    }
    return lines;
}

// The realised P&L of the orders table, summed.
double realised_on_screen(const tui::App& app) {
    double sum = 0;
    for (const auto& [key, pnl] : app.state.fills.realized()) sum += pnl;
    return sum;
}

// Waits until the journal holds every update handed to it.
template <class Driver>
void wait_for_journal(Driver& d) {
    d.wait_until([&] { return d.app.journal && d.app.journal->unwritten() == 0; });
}

// The program quits (its journal written) and starts again with nothing but its files.
void restart(tui::App& app) {
    tui::do_disconnect(app);
    (void)tui::finish_journal(app, std::chrono::seconds(2));
    std::destroy_at(&app);
    std::construct_at(&app, Config{});
}

class DayOnDxTrade : public AppOnDxTradeSim {
protected:
    void restart_program() { restart(app); }
};

// The orders table as data: each row newest first with its status, fills, times, commission and
// realised P&L.
std::vector<std::string> orders_table(const tui::App& app) {
    std::vector<std::string> rows;
    const auto& pnl = app.state.fills.realized();
    for (const PackedOrder* row : app.state.session_orders.newest_first()) {
        const Order o = row->unpack();
        const std::string key = order_key(o).value_or("?");
        const auto realised = pnl.find(key);
        rows.push_back(fmt::format("{} {} {} {} {}@{} entered {} at {} commission {} P&L {}", key, o.instrument.value_or(""),
                                   o.side.value_or(""), o.status.value_or(""), o.filledQuantity.value_or(0),
                                   o.averagePrice.value_or(0), o.issueTime.value_or("-"), order_time_key(o),
                                   o.commission ? fmt::format("{:.2f}", *o.commission) : std::string("--"),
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

namespace kesmarin::testing {
namespace {

// The demo day on DXtrade began with AAPL 100 (bought today, order 5000) and a TSLA short of 50
// carried in at 430. The trader sells the AAPL and covers the short: the report says what the
// orders table says, and the account is flat. Without the day's start the cover was a purchase
// opening a long of 50, and the realised P&L was the AAPL sale's alone.
TEST_F(DayOnDxTrade, TheReportOfADayThatBeganWithPositionsRealisesAgainstThem) {
    connect(demo_scenario(), 2, 2);
    const auto& handle = app.connection.handle();
    ASSERT_TRUE(handle->place_order(order_request("1001", "AAPL", Side::Sell, 100, OrderType::Market, std::nullopt)));
    ASSERT_TRUE(handle->place_order(order_request("1001", "TSLA", Side::Buy, 50, OrderType::Market, std::nullopt)));
    wait_until([&] { return app.state.positions.empty() && app.state.fills.realized().size() == 2; });
    wait_for_journal(*this);

    const auto report = todays_report(dir / "orders.db");
    ASSERT_TRUE(report.contains("TSLA")) << "the cover is a fill of the day";
    EXPECT_EQ(report.at("TSLA").held_before, "-50");
    EXPECT_EQ(report.at("TSLA").open, "0");
    EXPECT_EQ(report.at("AAPL").open, "0");
    EXPECT_NEAR(std::stod(report.at("").realized), realised_on_screen(app), 0.005);
}

class DayOnTws : public AppOnTwsSim {
protected:
    void restart_program() { restart(app); }
};

// Now as TWS writes a time, in New York.
std::string tws_time_now() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return date::format("%Y%m%d %H:%M:%S US/Eastern", date::make_zoned("America/New_York", now));
}

nlohmann::json tws_demo() {
    return nlohmann::json::parse(slurp(std::filesystem::path(KESMARIN_SOURCE_DIR) / "sim/tws/scenarios/demo.json"));
}

// TWS gives a working order no time of its own: its entry time is when the program first saw it,
// and a restart (or a reconnect, which merges over the same rows) keeps that time rather than
// taking the new session's.
// Nor does it drop the commission of a working order's fills so far (902, 5 of 20 filled this
// morning), which TWS lists without it.
TEST_F(DayOnTws, AWorkingOrderKeepsItsEntryTimeAndCommissionAcrossARestart) {
    const auto charged = [&] {
        const auto partly = app.state.session_orders.find("902");
        return partly ? partly->commission : std::nullopt;
    };
    // The morning's fills are of today.
    nlohmann::json scenario = tws_demo();
    scenario["executionTime"] = tws_time_now();
    connect(scenario, 62);
    wait_until([&] { return app.state.session_orders.contains("901") && charged(); });
    const auto entered = app.state.session_orders.find("901")->issueTime;
    ASSERT_TRUE(entered);
    const auto commission = charged();
    wait_for_journal(*this);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second
    restart_program();
    connect(scenario, 62);
    wait_until([&] { return app.state.session_orders.contains("901") && charged(); });
    EXPECT_EQ(app.state.session_orders.find("901")->issueTime, entered);
    EXPECT_EQ(app.state.session_orders.find("901")->status, "WORKING");
    EXPECT_EQ(charged(), commission);
}

// A resting sell fills 4 of 10 and the program starts again: TWS lists the order with no time of
// its own, and its row keeps the time of its fill, its entry time and what it filled.
TEST_F(DayOnTws, APartlyFilledOrderKeepsItsRowAcrossARestart) {
    nlohmann::json scenario = tws_demo();
    scenario["faults"]["restingFillShares"] = 4;
    scenario["tickIntervalMs"] = 50;
    scenario["contracts"][0]["step"] = 0.01;
    connect(scenario, 62);
    app.feed.subscriptions.want("test", "AAPL", Feed::Quote, std::chrono::steady_clock::now());
    wait_until([&] { return app.state.quotes.contains("AAPL") && app.state.quotes.at("AAPL").bid; });
    const double bid = *app.state.quotes.at("AAPL").bid;
    auto placed = app.connection.handle()->place_order(
        order_request("DU1234567", "AAPL", Side::Sell, 10, OrderType::Limit, std::round((bid + 0.10) * 100) / 100));
    ASSERT_TRUE(placed);
    wait_until([&] {
        const auto o = app.state.session_orders.find(*placed);
        return o && o->filledQuantity == 4.0;
    });
    wait_for_journal(*this);
    const auto row = [&] {
        const auto o = app.state.session_orders.find(*placed);
        return o ? fmt::format("{} {} {} {}", o->filledQuantity.value_or(0), o->issueTime.value_or(""), order_time_key(*o),
                               o->status.value_or(""))
                 : std::string();
    };
    const std::string before = row();
    const std::size_t positions = app.state.positions.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second
    restart_program();
    connect_to_sim(62, positions);
    wait_until([&] { return app.state.session_orders.contains(*placed); });
    EXPECT_EQ(row(), before);
}

// The demo day on TWS began with AAPL 90 at 182.35 (the 100 listed at the connect hold the 10
// order 900 bought this morning, which the day's history brings after the connect) and TSLA short
// 100 at 12.50. Both closed: the report shows them flat, not a short of AAPL and a long of TSLA
// the account never had.
TEST_F(DayOnTws, TheReportOfADayThatBeganWithPositionsRealisesAgainstThem) {
    // The morning's fill is of the day the report is asked for; MSFT's working order has not
    // filled (the demo lists it 5 filled of a position of none).
    nlohmann::json scenario = tws_demo();
    scenario["openOrders"][1].update({{"filled", 0}, {"remaining", 20}, {"avgFillPrice", 0}});
    scenario["executionTime"] = tws_time_now();
    connect(scenario, 61);
    wait_until([&] {
        const tui::Connected* live = app.connection.connected();
        return app.state.session_orders.contains("900") && live && !live->fills_await_history;
    });
    const auto& handle = app.connection.handle();
    ASSERT_TRUE(handle->place_order(order_request("DU1234567", "AAPL", Side::Sell, 100, OrderType::Market, std::nullopt)));
    ASSERT_TRUE(handle->place_order(order_request("DU1234567", "TSLA", Side::Buy, 100, OrderType::Market, std::nullopt)));
    wait_until([&] {
        const auto aapl = app.state.session_orders.find("1001");
        const auto tsla = app.state.session_orders.find("1002");
        return aapl && aapl->status == "FILLED" && tsla && tsla->status == "FILLED";
    });
    wait_for_journal(*this);

    const auto report = todays_report(dir / "orders.db");
    ASSERT_TRUE(report.contains("AAPL") && report.contains("TSLA"));
    EXPECT_EQ(report.at("AAPL").held_before, "90");
    EXPECT_EQ(report.at("AAPL").open, "0");
    EXPECT_EQ(report.at("TSLA").held_before, "-100");
    EXPECT_EQ(report.at("TSLA").open, "0");
    EXPECT_NEAR(std::stod(report.at("").realized), realised_on_screen(app), 0.005);

    // Started again, the program shows the day's P&L as it was: order 900's fill, journaled
    // before the day's start (which awaited the history), is the day's, not the start's.
    const auto before = orders_table(app);
    const std::size_t positions = app.state.positions.size();
    restart_program();
    connect_to_sim(61, positions);
    // The commissions come with the day's history, a moment after the connect.
    wait_until([&] { return orders_table(app) == before; });
    EXPECT_EQ(orders_table(app), before);
}

}  // namespace
}  // namespace kesmarin::testing
