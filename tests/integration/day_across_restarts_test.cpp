// The trading day as the journal keeps it against the simulators: every version the broker sent
// while connecting, the positions the day began with, and a restart that shows the day again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class DayOnDxTrade : public AppOnDxTradeSim {};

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
