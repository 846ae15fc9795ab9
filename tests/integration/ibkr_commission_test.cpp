// Interactive Brokers' commissions through the whole program: TWS sends a fill's commission
// report after the fill, at times late, and after the answer of the day's executions that
// brought the fill; each reaches the order, and the journal, as it comes. The day's executions
// after a restart count a corrected execution once, and two API clients' orders apart.

#include <thread>

#include <gtest/gtest.h>

#include "kesmarin/journal/sqlite.hpp"
#include "support/app_on_tws_sim.hpp"
#include "support/builders.hpp"

namespace kesmarin::tui {
namespace {

using namespace std::chrono_literals;

constexpr int kClient = 46;

struct IbCommission : kesmarin::testing::AppOnTwsSim {
    void connect_with(const nlohmann::json& faults, nlohmann::json executions = nullptr) {
        auto scenario = kesmarin::testing::tws_demo_scenario();
        scenario["faults"] = faults;
        if (!executions.is_null()) scenario["executions"] = std::move(executions);
        connect(scenario, kClient);
    }
    std::optional<double> commission_of(const std::string& key) const {
        const auto o = app.state.session_orders.find(key);
        return o ? o->commission : std::nullopt;
    }
    // The commission the journal holds in the last row of order `key`.
    std::optional<double> journaled(const std::string& key) const {
        auto db = journal::sqlite::open((dir / "orders.db").string(), SQLITE_OPEN_READONLY);
        if (!db) return std::nullopt;
        auto row = journal::sqlite::prepare(
            db->get(), "SELECT commission FROM orders WHERE order_id = '" + key + "' ORDER BY id DESC LIMIT 1");
        if (!row || sqlite3_step(row->get()) != SQLITE_ROW || sqlite3_column_type(row->get(), 0) == SQLITE_NULL) {
            return std::nullopt;
        }
        return sqlite3_column_double(row->get(), 0);
    }
};

// A market buy fills; its report comes 400 ms after the fill and its status, and TWS corrects the
// execution just after: the commission shows and is journaled with no refresh, once, not twice.
TEST_F(IbCommission, ALiveReportReachesTheOrderAndTheJournal) {
    connect_with({{"commissionDelayMs", 400}, {"correctFills", true}});
    const std::string account = app.state.current_account_id().value_or("");
    ASSERT_TRUE(app.connection.handle()->place_order(
        kesmarin::testing::order_request(account, "AAPL", Side::Buy, 10, OrderType::Market, std::nullopt)));
    wait_until([&] { return commission_of("1001").has_value(); }, 5s);
    EXPECT_EQ(app.state.session_orders.find("1001")->status, "FILLED");
    std::this_thread::sleep_for(300ms);  // the correction and its report
    (void)update(app);
    EXPECT_EQ(commission_of("1001"), 1.0) << "the corrected execution's report replaces the first";
    wait_until([&] { return journaled("1001").has_value(); }, 5s);
    EXPECT_EQ(journaled("1001"), 1.0);
    EXPECT_TRUE(sim->received(7).size() == 1) << "no refresh asked for the day's executions again";
}

// The reports of the day's executions come after the answer's end marker: the morning's fill
// still gets its commission.
TEST_F(IbCommission, AReportAfterTheExecutionsEndCounts) {
    connect_with({{"commissionsAfterEnd", true}});
    // The day's history follows the connect.
    wait_until([&] { return app.state.session_orders.find("900").has_value(); }, 5s);
    wait_until([&] { return commission_of("900").has_value(); }, 5s);
    EXPECT_EQ(commission_of("900"), 1.0);
    wait_until([&] { return journaled("900").has_value(); }, 5s);
    EXPECT_EQ(journaled("900"), 1.0);

    // A refresh reads the day again, its reports again after the end marker.
    key('r');
    wait_until([&] { return app.line.text.starts_with("Refreshed") && sim->received(7).size() == 2; }, 5s);
    std::this_thread::sleep_for(300ms);
    (void)update(app);
    EXPECT_EQ(commission_of("900"), 1.0) << "the refreshed list, read before its reports came, keeps it";
}

// After a restart the morning is rebuilt from TWS's executions: order 900's execution and its
// correction are one fill of 10 (not 20) at the corrected price; another API client's order 900
// of 30 shares is an order of its own.
TEST_F(IbCommission, TheDaysExecutionsCountACorrectionOnceAndClientsApart) {
    connect_with(nlohmann::json::object(),
                 {{{"orderId", 900}, {"clientId", kClient}, {"execId", "0001f4e8.00000900.01.01"}, {"shares", 10},
                   {"price", 187.00}, {"commission", 1.00}},
                  {{"orderId", 900}, {"clientId", kClient}, {"execId", "0001f4e8.00000900.01.02"}, {"shares", 10},
                   {"price", 187.20}, {"commission", 1.00}},
                  {{"orderId", 900}, {"clientId", 7}, {"permId", 7900}, {"execId", "0001f4e8.00007900.01.01"},
                   {"shares", 30}, {"price", 188.00}, {"commission", 1.50}}});
    wait_until([&] { return app.state.session_orders.find("7900").has_value(); }, 5s);
    const auto own = app.state.session_orders.find("900");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->filledQuantity, 10) << "the correction stands in place of what it corrects";
    EXPECT_EQ(own->averagePrice, 187.20);
    EXPECT_EQ(own->commission, 1.00);
    const auto other = app.state.session_orders.find("7900");
    ASSERT_TRUE(other) << "the other client's order 900, by its permanent id";
    EXPECT_EQ(other->filledQuantity, 30);
    EXPECT_EQ(other->averagePrice, 188.00);
    EXPECT_EQ(other->commission, 1.50);
}

}  // namespace
}  // namespace kesmarin::tui
