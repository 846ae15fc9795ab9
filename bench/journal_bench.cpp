// The order journal: rows written per second (100 000 updates, and the time to commit a burst of
// 10 000) and the syncs each row cost, against raw SQLite committing transactions of the same
// sizes (the anchor), in 50-row transactions and in one transaction per row (the journal's old
// way), on the same disk with the same durability (WAL, synchronous=FULL); and what one
// log_orders call costs the main loop.
//   build-bench/bench/bench_journal --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "kesmarin/journal/order_logger.hpp"
#include "kesmarin/journal/order_rows.hpp"
#include "kesmarin/journal/sqlite.hpp"

namespace {

using namespace kesmarin;
using namespace kesmarin::journal;

std::vector<Order> batch(int first, int n) {
    std::vector<Order> out;
    for (int i = 0; i < n; ++i) {
        Order o;
        o.orderId = std::to_string(first + i);
        o.orderChainId = o.orderId;
        o.version = 1;
        o.instrument = "AAPL";
        o.side = "BUY";
        o.type = "LIMIT";
        o.status = "WORKING";
        o.quantity = 100;
        o.limitPrice = 187.25;
        o.issueTime = "2026-12-15T14:30:00.000Z";
        out.push_back(std::move(o));
    }
    return out;
}

std::filesystem::path fresh_db() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("kesmarin-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    return dir / "orders.db";
}

// The sizes of the transactions the journal committed in its last run of each size, for the raw
// SQLite benchmark that follows it to commit the same.
std::map<int, std::vector<std::size_t>> g_journal_commits;

// Order updates in events of 50, from the first queued event to the last row committed. The
// journal folds what is queued into one transaction: how many it committed, and so how many
// syncs each row cost, is counted.
void BM_JournalRowsPerSecond(benchmark::State& st) {
    const int kRows = static_cast<int>(st.range(0));
    constexpr int kPerEvent = 50;
    std::vector<std::size_t> commits;
    for (auto _ : st) {
        st.PauseTiming();
        const auto path = fresh_db();
        auto [tx, rx] = channel<LogEvent>();
        std::vector<std::vector<Order>> events;
        for (int i = 0; i < kRows; i += kPerEvent) events.push_back(batch(i, kPerEvent));
        OrderLogger logger(std::move(tx));
        commits.clear();
        JournalSettings settings;
        settings.on_commit = [&commits](std::size_t rows) { commits.push_back(rows); };
        st.ResumeTiming();

        std::thread writer([&path, &settings, rx = std::move(rx)]() mutable {
            logger_thread(path, std::move(rx), {}, settings);
        });
        for (const auto& e : events) logger.log_orders("ACC-1", e);
        logger.shutdown();
        writer.join();

        st.PauseTiming();
        std::filesystem::remove_all(path.parent_path());
        st.ResumeTiming();
    }
    g_journal_commits[kRows] = commits;
    st.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["commits"] = static_cast<double>(commits.size());
    st.counters["syncs_per_row"] = static_cast<double>(commits.size()) / kRows;
}
BENCHMARK(BM_JournalRowsPerSecond)->Arg(100'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Raw SQLite with the journal's table, settings and row statement, committing transactions of
// the sizes given in turn, without the journal's thread and queue.
void raw_sqlite(benchmark::State& st, const std::vector<std::size_t>& transactions) {
    std::size_t rows = 0;
    for (std::size_t n : transactions) rows += n;
    for (auto _ : st) {
        st.PauseTiming();
        const auto path = fresh_db();
        std::filesystem::create_directories(path.parent_path());
        auto [tx, rx] = channel<LogEvent>();
        { auto gone = std::move(tx); }
        logger_thread(path, std::move(rx));  // creates the table
        auto db = sqlite::open(path.string(), SQLITE_OPEN_READWRITE);
        (void)sqlite::exec(db->get(), "PRAGMA journal_mode=WAL;");
        (void)sqlite::exec(db->get(), "PRAGMA synchronous=FULL;");
        auto insert = sqlite::prepare(db->get(), kInsertOrder);
        const auto orders = batch(0, static_cast<int>(rows));
        st.ResumeTiming();
        std::size_t next = 0;
        for (std::size_t n : transactions) {
            (void)sqlite::exec(db->get(), "BEGIN;");
            for (std::size_t k = next; k < next + n; ++k) (void)write_order(insert->get(), "ACC-1", orders[k]);
            (void)sqlite::exec(db->get(), "COMMIT;");
            next += n;
        }
        st.PauseTiming();
        insert.reset();
        db->reset();
        std::filesystem::remove_all(path.parent_path());
        st.ResumeTiming();
    }
    st.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(st.iterations()),
                                                        benchmark::Counter::kIsRate);
    st.counters["commits"] = static_cast<double>(transactions.size());
    st.counters["syncs_per_row"] = static_cast<double>(transactions.size()) / static_cast<double>(rows);
}

std::vector<std::size_t> every(std::size_t rows, std::size_t per_transaction) {
    return std::vector<std::size_t>(rows / per_transaction, per_transaction);
}

// The anchor: the same 100 000 rows in transactions of the sizes the journal committed in its run
// of them, so both pay the same syncs.
void BM_RawSqliteJournalsTransactions(benchmark::State& st) {
    const auto it = g_journal_commits.find(100'000);
    if (it == g_journal_commits.end()) return st.SkipWithError("run BM_JournalRowsPerSecond/100000 first");
    raw_sqlite(st, it->second);
}
BENCHMARK(BM_RawSqliteJournalsTransactions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RawSqlite50RowTransactions(benchmark::State& st) { raw_sqlite(st, every(100'000, 50)); }
BENCHMARK(BM_RawSqlite50RowTransactions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RawSqliteOneRowTransactions(benchmark::State& st) { raw_sqlite(st, every(5'000, 1)); }
BENCHMARK(BM_RawSqliteOneRowTransactions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The main loop's side only: copying 50 orders onto the channel.
void BM_LogOrdersCall(benchmark::State& st) {
    auto [tx, rx] = channel<LogEvent>();
    OrderLogger logger(std::move(tx));
    const auto orders = batch(0, 50);
    std::size_t n = 0;
    for (auto _ : st) {
        logger.log_orders("ACC-1", orders);
        if (++n % 1024 == 0) {
            st.PauseTiming();
            while (rx.try_recv()) {}
            st.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogOrdersCall)->Unit(benchmark::kMicrosecond);

}  // namespace
