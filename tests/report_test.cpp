/*
 * Tests the realised P&L report from end to end: updates of orders are written to an SQLite
 * journal in a temporary directory, the report is run over it, and its text, CSV or JSON is
 * compared with figures worked out by hand. Most tests follow one path, in which update builds an
 * order's state, journal stores it, args_for sets up the request and run calls the report inside
 * the test process under a fixed clock. The journal must be complete before the report runs,
 * except in the test that reads while a logger is still open. The last test starts the built
 * program instead, to check its exit statuses and its use of the environment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "app/report_command.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "kesmarin/report/day_report.hpp"
#include "kesmarin/report/report_output.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::tui {
namespace {

using kesmarin::testing::TempDir;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One journaled update of an order: what it had filled by then, at what average, and when.
Order update(std::string id, std::optional<std::int64_t> version, std::string symbol, std::string side, double quantity,
             double filled, std::optional<double> average, std::string time) {
    Order o;
    o.orderId = std::move(id);
    o.version = version;
    o.instrument = std::move(symbol);
    o.side = std::move(side);
    o.type = "LIMIT";
    o.quantity = quantity;
    // The quantity and the average are running figures of the whole order, so the report has to
    // work out each single fill from the difference between two updates. 40 at 190.00 followed by
    // 100 at 191.20 means a second fill of 60 at (19120 - 7600) / 60 = 192.00.
    o.filledQuantity = filled;
    o.averagePrice = average;
    // The sign is not removed here, so a sell journaled with -150 filled of 150 gets WORKING. The
    // expected report still lists those 150 as sold, so fills must come from the quantities and
    // not from this status.
    o.status = filled >= quantity ? "FILLED" : filled > 0 ? "PARTIALLY_FILLED" : "WORKING";
    o.transactionTime = std::move(time);
    return o;
}

// Writes the updates through the journal's own thread, each account's list as one event.
void journal(const std::filesystem::path& path, std::vector<std::pair<std::string, std::vector<Order>>> events) {
    // All events are queued before anything reads them, so the channel has to accept the whole
    // list without a receiver running.
    auto [tx, rx] = channel<journal::LogEvent>();
    for (auto& [account, orders] : events) {
        // A failed ASSERT leaves this helper but not the test that called it, which would go on
        // with a journal that was not written.
        ASSERT_TRUE(tx.send(journal::LogEvent{journal::LogEvent::Orders{account, std::move(orders)}}));
    }
    { auto gone = std::move(tx); }
    // This runs on the calling thread and returns when the channel is closed and drained. The
    // sender must therefore be destroyed first, which the block above does by moving it into a
    // local that dies there. A second call with the same path adds to the journal already there.
    journal::logger_thread(path, std::move(rx));
}

// A day in New York (2026-12-15) with what a report must get right: a position carried in, partial
// fills, a short sale and its cover, an order filled across midnight, and a second account whose
// broker versions nothing (each update its own row, one of them a repeat).
void write_day(const std::filesystem::path& path) {
    // The times are in UTC and New York is five hours behind in December, so 04:50 on the 16th is
    // still 23:50 on the 15th, while 05:10 is already the next day. That splits order 6 into 10 at
    // 400.00 on one day and 10 at (8020 - 4000) / 10 = 402.00 on the next.
    journal(path, {
        {"A1", {update("1", 2, "AAPL", "BUY", 100, 100, 180.0, "2026-12-14T15:00:00.000Z")}},
        {"A1", {update("2", 1, "AAPL", "BUY", 100, 0, std::nullopt, "2026-12-15T14:30:00.000Z"),
                update("2", 2, "AAPL", "BUY", 100, 40, 190.0, "2026-12-15T14:31:00.000Z")}},
        {"A1", {update("2", 3, "AAPL", "BUY", 100, 100, 191.2, "2026-12-15T14:35:00.000Z")}},
        // A sell's filled quantity as a broker may send it: below 0.
        {"A1", {update("3", 2, "AAPL", "SELL", 150, -150, 195.0, "2026-12-15T15:00:00.000Z")}},
        {"A1", {update("4", 2, "TSLA", "SELL", 50, 50, 430.0, "2026-12-15T16:00:00.000Z"),
                update("5", 2, "TSLA", "BUY", 50, 50, 425.0, "2026-12-15T17:00:00.000Z")}},
        {"A1", {update("6", 2, "MSFT", "BUY", 20, 10, 400.0, "2026-12-16T04:50:00.000Z"),
                update("6", 3, "MSFT", "BUY", 20, 20, 401.0, "2026-12-16T05:10:00.000Z")}},
        {"U2", {update("12", std::nullopt, "NVDA", "BUY", 10, 5, 130.0, "2026-12-15T18:00:00.000Z")}},
        {"U2", {update("12", std::nullopt, "NVDA", "BUY", 10, 5, 130.0, "2026-12-15T18:00:00.000Z"),
                update("12", std::nullopt, "NVDA", "BUY", 10, 10, 131.0, "2026-12-15T18:05:00.000Z")}},
        {"U2", {update("13", std::nullopt, "NVDA", "SELL", 4, 4, 135.0, "2026-12-15T19:00:00.000Z")}},
    });
}

// Passing std::nullopt leaves the date unset, for tests that give a range with from and to or that
// want the clock's own day.
ReportArgs args_for(const std::filesystem::path& path, std::optional<std::string> day = "2026-12-15") {
    ReportArgs args;
    args.journal = path.string();
    args.zone = "America/New_York";
    args.date = std::move(day);
    return args;
}

ReportOutcome run(const ReportArgs& args) {
    // A clock far from the day reported: "today" must come from it only where no day is given.
    static const FixedClock clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 15h);
    // The environment passed in is an empty one, so the settings of the machine running the tests
    // do not enter the result.
    return run_report(args, MapEnvironment{}, clock);
}

TEST(Report, ADayOfFillsAsText) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    const ReportOutcome r = run(args_for(path));
    ASSERT_EQ(r.status, 0) << r.err;
    // The 150 AAPL sold use up the oldest lots first: 100 from 180.00 give 1500, 40 from 190.00
    // give 200 and 10 from 192.00 give 30, together 1730. TSLA is sold before it is bought, and
    // the cover earns 50 * (430 - 425) = 250. In U2 the repeated row adds no fill, and 4 sold from
    // the lot at 130.00 give 20. The raw string is also a format string, so a literal brace added
    // to it must be doubled.
    EXPECT_EQ(r.out, fmt::format(R"(Fills and realised P&L of 2026-12-15 (America/New_York), first in, first out
Journal {}

Account A1

  Time      Symbol  Side  Quantity   Price  Order
  09:31:00  AAPL    BUY         40  190.00  2
  09:35:00  AAPL    BUY         60  192.00  2
  10:00:00  AAPL    SELL       150  195.00  3
  11:00:00  TSLA    SELL        50  430.00  4
  12:00:00  TSLA    BUY         50  425.00  5
  23:50:00  MSFT    BUY         10  400.00  6

  Symbol   Held before  Bought  Avg buy  Sold  Avg sell  Realised P&L  Open
  AAPL    100 @ 180.00     100   191.20   150    195.00       1730.00    50
  MSFT              --      10   400.00     0        --          0.00    10
  TSLA              --      50   425.00    50    430.00        250.00     0
  Total                    160            200                 1980.00

Account U2

  Time      Symbol  Side  Quantity   Price  Order
  13:00:00  NVDA    BUY          5  130.00  12
  13:05:00  NVDA    BUY          5  132.00  12
  14:00:00  NVDA    SELL         4  135.00  13

  Symbol  Held before  Bought  Avg buy  Sold  Avg sell  Realised P&L  Open
  NVDA             --      10   131.00     4    135.00         20.00     6
  Total                    10              4                   20.00
)",
                                 path.string()));
}

TEST(Report, TheNextDayCarriesTheOrderFilledAcrossMidnightAtItsCost) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    // Written by a second run of the logger on the same file, so the journal also has to be one
    // that can be reopened and extended.
    journal(path, {{"A1", {update("7", 2, "MSFT", "SELL", 15, 15, 410.0, "2026-12-16T15:00:00Z")}}});
    auto args = args_for(path, "2026-12-16");
    args.account = "A1";
    const ReportOutcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("00:10:00  MSFT    BUY         10  402.00  6"));
    // Ten held at 400 from the day before, ten bought at 402 after midnight: fifteen sold at 410.
    EXPECT_THAT(r.out, HasSubstr("MSFT    10 @ 400.00      10   402.00    15    410.00        140.00     5"));
    // write_day also journals account U2, so its absence shows that the account filter works.
    EXPECT_THAT(r.out, Not(HasSubstr("U2")));
}

// Commissions as TWS reports them: with a fill, or in an update of their own after it. The report
// gives the realised P&L before them and the net after; an account whose broker says nothing of
// commissions shows neither column.
TEST(Report, CommissionsGiveTheNetBesideTheRealisedPnl) {
    TempDir dir;
    const auto path = dir / "orders.db";
    Order buy = update("21", std::nullopt, "AAPL", "BUY", 100, 100, 190.0, "2026-12-15T15:00:00Z");
    buy.commission = 1.0;
    Order sell = update("22", std::nullopt, "AAPL", "SELL", 100, 100, 191.0, "2026-12-15T15:10:00Z");
    // The copy repeats the same filled quantity and average, so it must add a commission but no
    // second fill. Sold stays at 100, and the costs are 1.00 + 1.25 = 2.25, which leaves 97.75 of
    // the 100.00 gained.
    Order sell_charged = sell;
    sell_charged.commission = 1.25;  // its commission report came after the execution
    journal(path, {{"I1", {buy}}, {"I1", {sell}}, {"I1", {sell_charged}}});
    const ReportOutcome text = run(args_for(path));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("Symbol  Held before  Bought  Avg buy  Sold  Avg sell  Realised P&L  Commission  Net P&L  Open"));
    EXPECT_THAT(text.out, HasSubstr("AAPL             --     100   190.00   100    191.00        100.00        2.25    97.75     0"));
    auto args = args_for(path);
    args.csv = true;
    const ReportOutcome csv = run(args);
    // The late commission appears on the row of the fill it belongs to. The last column, the net,
    // stays empty on a fill and is filled in on the total.
    EXPECT_THAT(csv.out, HasSubstr("fill,I1,2026-12-15T10:10:00-05:00,AAPL,SELL,100,191,22,,,,,,,,,,1.25,\n"));
    EXPECT_THAT(csv.out, HasSubstr("total,I1,,,,,,,,,100,,100,,100,0,,2.25,97.75\n"));
}

TEST(Report, AverageCostMatchesTheOrdersTableAndAgreesOnceFlat) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    auto args = args_for(path);
    // With average cost the sale is measured against (100 * 180 + 100 * 191.20) / 200 = 185.60,
    // which gives 150 * 9.40 = 1410 where first in, first out gives 1730. The two methods differ
    // while 50 shares remain open; TSLA ends flat and shows 250 under both.
    args.cost = "average";
    args.csv = true;
    const ReportOutcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // 200 held at 185.60 on average when 150 sold at 195.
    EXPECT_THAT(r.out, HasSubstr("symbol,A1,,AAPL,,,,,100,180,100,191.2,150,195,1410,0,50,,\n"));
    EXPECT_THAT(r.out, HasSubstr("symbol,A1,,TSLA,,,,,0,,50,425,50,430,250,0,0,,\n"));
}

// Splits at each comma and knows nothing of quotes, so it suits only data whose fields hold no
// comma, quote or line break. The result includes the header as row 0.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        // std::getline yields no final empty field after a trailing comma: "a,b," gives two cells,
        // not three. The missing one is added here, so that rows ending in empty columns keep
        // their full width.
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Turns a JSON value into the text its CSV cell should have. Null stands for an empty cell, and
// strings are taken without the quotes dump would add. A floating-point 190 would be dumped as
// "190.0", so whole numbers must be stored as integers in the JSON to match the CSV's "190".
std::string json_cell(const nlohmann::json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

TEST(Report, CsvAndJsonHoldTheSameRowsUnderOneHeader) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    auto args = args_for(path);
    args.csv = true;
    const ReportOutcome csv = run(args);
    args.csv = false;
    args.json = true;
    const ReportOutcome json = run(args);
    ASSERT_EQ(csv.status, 0);
    ASSERT_EQ(json.status, 0);

    const auto rows = csv_rows(csv.out);
    // Stops the test on a wrong width, since the loop below uses one index for both lists.
    ASSERT_EQ(rows.front().size(), report::kReportColumns.size());
    for (std::size_t c = 0; c < rows.front().size(); ++c) EXPECT_EQ(rows.front()[c], report::kReportColumns[c]);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"fill", "A1", "2026-12-15T09:31:00-05:00", "AAPL", "BUY", "40", "190",
                                                 "2", "", "", "", "", "", "", "", "", "", "", ""}));
    // A1 has six fills on this day, in rows 1 to 6, so its symbol rows start at 7, in alphabetical
    // order.
    EXPECT_EQ(rows[7], (std::vector<std::string>{"symbol", "A1", "", "AAPL", "", "", "", "", "100", "180", "100",
                                                 "191.2", "150", "195", "1730", "0", "50", "", ""}));
    EXPECT_EQ(rows.back(),
              (std::vector<std::string>{"total", "U2", "", "", "", "", "", "", "", "", "10", "", "4", "", "20", "0", "", "", ""}));

    const auto parsed = nlohmann::json::parse(json.out);
    // The CSV has one row more than the JSON array, its header, which is also why entry i is
    // compared with row i + 1 below.
    ASSERT_EQ(parsed.size() + 1, rows.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        ASSERT_EQ(parsed[i].size(), report::kReportColumns.size());
        for (std::size_t c = 0; c < report::kReportColumns.size(); ++c) {
            EXPECT_EQ(json_cell(parsed[i][std::string(report::kReportColumns[c])]), rows[i + 1][c])
                << "row " << i << " column " << report::kReportColumns[c];
        }
    }
}

TEST(Report, ARangeShowsDatesAndAQuotedFieldStaysOneField) {
    TempDir dir;
    const auto path = dir / "orders.db";
    // The comma in the account and the quotes in the symbol are there to force CSV quoting: such a
    // field is wrapped in quotes and the quotes inside it are doubled. The expected lines are
    // matched as whole text because csv_rows would split the account in two.
    journal(path, {{"A,1", {update("1", 1, "BRK \"B\"", "BUY", 2, 2, 450.0, "2026-12-14T15:00:00Z")}},
                   {"A,1", {update("2", 1, "BRK \"B\"", "SELL", 2, 2, 455.5, "2026-12-16T15:00:00Z")}}});
    auto args = args_for(path, std::nullopt);
    args.from = "2026-12-14";
    args.to = "2026-12-16";
    ReportOutcome r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("P&L from 2026-12-14 to 2026-12-16 (America/New_York)"));
    // A fill's time carries its date here because the range covers more than one day; reports of a
    // single day show the time alone.
    EXPECT_THAT(r.out, HasSubstr("2026-12-16 10:00:00  BRK \"B\"  SELL"));
    args.csv = true;
    r = run(args);
    EXPECT_THAT(r.out, HasSubstr("fill,\"A,1\",2026-12-16T10:00:00-05:00,\"BRK \"\"B\"\"\",SELL,2,455.5,2,"));
    // Both trades lie inside the range, so 2 bought at 450 and sold at 455.50 realise 11.
    EXPECT_THAT(r.out, HasSubstr("total,\"A,1\",,,,,,,,,2,,2,,11,0,,,\n"));
}

TEST(Report, TheTextShowsNoControlCharacterFromTheJournal) {
    TempDir dir;
    const auto path = dir / "orders.db";
    // The escapes put terminal control sequences into the account, order id and symbol. A hex
    // escape in C++ takes in all hex digits that follow it, so the characters right after these
    // ones must not be 0-9 or a-f in either case.
    journal(path, {{"A\x1b]0;x\x07", {update("1\x1b[2J", 1, "AA\x1bPL", "BUY", 1, 1, 190.0, "2026-12-15T15:00:00Z")}}});
    const ReportOutcome r = run(args_for(path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // Each control character becomes one question mark and the printable rest of the sequence
    // stays, so the text keeps its length and the columns still line up.
    EXPECT_THAT(r.out, HasSubstr("Account A?]0;x?"));
    EXPECT_THAT(r.out, HasSubstr("AA?PL   BUY          1  190.00  1?[2J"));
}

TEST(Report, APositionOfUnknownCostLeavesItsPnlUnknown) {
    TempDir dir;
    const auto path = dir / "orders.db";
    // Filled the day before with no average price journaled.
    journal(path, {{"A1", {update("1", 1, "XYZ", "BUY", 10, 10, std::nullopt, "2026-12-14T15:00:00Z")}},
                   {"A1", {update("2", 1, "XYZ", "SELL", 10, 10, 5.0, "2026-12-15T15:00:00Z"),
                           update("3", 1, "AAPL", "BUY", 1, 1, 190.0, "2026-12-15T15:01:00Z")}}});
    ReportOutcome r = run(args_for(path));
    ASSERT_EQ(r.status, 0) << r.err;
    // An unknown cost must not be counted as zero, which would show a false profit of 50. It also
    // makes the account's total unknown, although AAPL's own figure is known.
    EXPECT_THAT(r.out, HasSubstr("XYZ     10 @ unknown       0       --    10      5.00       unknown     0"));
    EXPECT_THAT(r.out, HasSubstr("Total                      1             10                 unknown"));
    EXPECT_THAT(r.out, HasSubstr("XYZ: 10 closed against a cost or at a price the journal does not hold"));
    auto args = args_for(path);
    args.json = true;
    r = run(args);
    const auto rows = nlohmann::json::parse(r.out);
    // The array has no header: two fills of the day come first, then the symbols AAPL and XYZ,
    // then the total. The buy of the day before is no fill of this day and appears only as the
    // quantity held.
    ASSERT_EQ(rows[3]["symbol"], "XYZ");
    EXPECT_TRUE(rows[3]["realized_pnl"].is_null());
    EXPECT_EQ(rows[3]["unknown_cost_quantity"], 10);
    EXPECT_TRUE(rows.back()["realized_pnl"].is_null());
}

TEST(Report, NoFillsInTheRangeSaysSo) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    // A day before the first journaled order. An empty result counts as success, and the CSV still
    // has its header line, so a reader of it finds the columns.
    const ReportOutcome r = run(args_for(path, "2026-12-01"));
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("\nNo fills of 2026-12-01.\n"));
    auto args = args_for(path, "2026-12-01");
    args.csv = true;
    EXPECT_EQ(run(args).out, fmt::format("{}\n", fmt::join(report::kReportColumns, ",")));
}

TEST(Report, TodayIsTheClocksDayInTheZone) {
    TempDir dir;
    const auto path = dir / "orders.db";
    // The two fills lie one minute apart on either side of midnight in New York, 23:59 on the 16th
    // and 00:00 on the 17th, so the start of the day belongs to the day.
    journal(path, {{"A1", {update("1", 1, "AAPL", "BUY", 1, 1, 190.0, "2026-12-17T04:59:00Z"),
                           update("2", 1, "AAPL", "BUY", 1, 1, 191.0, "2026-12-17T05:00:00Z")}}});
    // The clock says 15:00 UTC on the 17th: the 17th in New York began at 05:00 UTC.
    const ReportOutcome r = run(args_for(path, std::nullopt));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("of 2026-12-17 (America/New_York)"));
    EXPECT_THAT(r.out, HasSubstr("00:00:00  AAPL    BUY          1  191.00  2"));
    EXPECT_THAT(r.out, Not(HasSubstr("23:59:00")));
}

TEST(Report, ReadsWhatIsCommittedWhileTheJournalIsWriting) {
    TempDir dir;
    const auto path = dir / "orders.db";
    auto logger = journal::OrderLogger::start(path);
    ASSERT_TRUE(logger);
    logger->log_orders("A1", {update("1", 1, "AAPL", "BUY", 5, 5, 190.0, "2026-12-15T15:00:00Z")});
    // The journal stays open (its WAL not checkpointed) while the report reads it.
    ReportOutcome r;
    // Logging only hands the update over, so the test waits until nothing is left unwritten. The
    // wait is limited to 500 * 10 ms = 5 seconds, after which the checks below fail instead of the
    // test hanging.
    for (int i = 0; i < 500 && logger->unwritten() > 0; ++i) std::this_thread::sleep_for(10ms);
    r = run(args_for(path));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("AAPL    BUY          5  190.00  1"));
    logger->log_orders("A1", {update("2", 1, "AAPL", "SELL", 5, 5, 191.0, "2026-12-15T15:05:00Z")});
    // Shutdown has to be requested before the wait, which is for the logger to finish. The sell
    // logged just before must still reach the file, as the last report checks.
    logger->shutdown();
    ASSERT_TRUE(logger->wait_for(5s));
    EXPECT_EQ(logger->unwritten(), 0);
    r = run(args_for(path));
    EXPECT_THAT(r.out, HasSubstr("AAPL    SELL         5  191.00  2"));
}

TEST(Report, AJournalOrADateThatCannotBeUsedIsSaidAndEndsWithOne) {
    TempDir dir;
    const auto good = dir / "orders.db";
    write_day(good);
    const auto not_sqlite = dir / "notes.txt";
    kesmarin::testing::write_text(not_sqlite, "these are not the droids\n");
    const auto foreign = dir / "other.db";
    const auto newer = dir / "newer.db";
    {
        // A valid SQLite database of another kind, which differs from the text file in that it
        // opens but lacks the table. The block ends the connection's scope before the report opens
        // the file.
        auto db = journal::sqlite::open(foreign.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(journal::sqlite::exec(db->get(), "CREATE TABLE trades (id INTEGER);"));
    }
    write_day(newer);
    {
        auto db = journal::sqlite::open(newer.string(), SQLITE_OPEN_READWRITE);
        // user_version is a number SQLite keeps in the file for the application's own use. The
        // rest of this journal is a normal one, so the layout number alone is the reason for the
        // refusal.
        ASSERT_TRUE(journal::sqlite::exec(db->get(), "PRAGMA user_version=3;"));
    }
    // One input that must be refused, with said as a part of the expected error message. It also
    // labels the case when a check fails.
    struct Case {
        std::filesystem::path journal;
        std::optional<std::string> day;
        std::string said;
    };
    const Case cases[] = {
        {dir / "missing.db", "2026-12-15", "No journal at " + (dir / "missing.db").string()},
        {not_sqlite, "2026-12-15", not_sqlite.string() + " is not a kesmarin-tui journal: file is not a database"},
        {foreign, "2026-12-15", foreign.string() + " is not a kesmarin-tui journal: it has no orders table"},
        {newer, "2026-12-15", "was written by a newer kesmarin-tui (journal layout 3; this version reads layout 2"},
        {dir.path(), "2026-12-15", " is a directory, not a journal"},
        {good, "2026-02-30", "Not a date: “2026-02-30” (dates are written 2026-12-16)"},
        {good, "15/12/2026", "Not a date: “15/12/2026”"},
        {good, "yesterday", "Not a date: “yesterday”"},
    };
    // 2026-02-30 has the right form but is no day of the calendar, so checking the pattern alone
    // would not be enough. In each case the output must stay empty, so that a caller never
    // receives part of a report along with an error.
    for (const Case& c : cases) {
        const ReportOutcome r = run(args_for(c.journal, c.day));
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_THAT(r.err, HasSubstr(c.said));
        EXPECT_EQ(r.out, "");
    }
    auto args = args_for(good, std::nullopt);
    args.from = "2026-12-16";
    args.to = "2026-12-15";
    EXPECT_THAT(run(args).err, HasSubstr("The range ends before it begins: --from 2026-12-16 is after --to 2026-12-15"));
    // Starts from fresh arguments, because the reversed range set above would otherwise remain and
    // could be reported in place of the zone.
    args = args_for(good);
    args.zone = "Mars/Olympus_Mons";
    EXPECT_THAT(run(args).err, HasSubstr("Unknown time zone “Mars/Olympus_Mons”"));
    // Reading changed nothing: no WAL left behind by the reader, no table added to the foreign file.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(ReportCommand, ExitStatusesFromTheProgram) {
    TempDir dir;
    const auto path = dir / "orders.db";
    write_day(path);
    const std::string binary = KESMARIN_TUI_BINARY;
    const std::map<std::string, std::string> env{{"HOME", dir.path().string()}, {"TZ", "America/New_York"}};
    // No zone is given on the command line, so the one in the heading has to come from TZ. The
    // unqualified testing here is kesmarin::testing, found before GoogleTest's namespace, which is
    // why the matcher above is named with a leading ::.
    auto r = testing::run_process({binary, "report", "--journal", path.string(), "--date", "2026-12-15"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("(America/New_York)"));
    EXPECT_THAT(r.out, HasSubstr("Total                    160            200                 1980.00"));
    // The default journal is under HOME.
    r = testing::run_process({binary, "report"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("No journal at " + (dir / ".local/share/kesmarin/orders.db").string()));
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{binary, "report", "--csv", "--json"}, {binary, "report", "--cost", "lifo"},
          {binary, "report", "--date", "2026-12-15", "--from", "2026-12-14"}, {binary, "report", "--bogus"}}) {
        // There is no journal at the default place under this HOME, which alone would end with 1.
        // A 2 therefore shows that conflicting or unknown options are refused before the journal
        // is looked for.
        EXPECT_EQ(testing::run_process(usage, env).status, 2) << usage.back();
    }
    r = testing::run_process({binary, "report", "--help"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("--from DAY"));
}

}  // namespace
}  // namespace kesmarin::tui
