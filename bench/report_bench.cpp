// The journal report: a day of 10 000 order updates (two accounts, forty symbols, orders filled in
// two or three parts, IB-style updates repeated), from opening the file to the finished text, CSV
// and JSON; and the same day behind twenty earlier days of as many updates, which the report
// reads to know the positions held before it.
//   build-bench/bench/bench_report --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/report_command.hpp"
#include "kesmarin/clock.hpp"
#include "kesmarin/env.hpp"
#include "kesmarin/journal/order_rows.hpp"
#include "kesmarin/journal/sqlite.hpp"

namespace {

using namespace kesmarin;

// `updates` order updates on `day` (a day of December 2026), written as the journal writes them.
void write_day(sqlite3* db, int day, int updates) {
    auto insert = journal::sqlite::prepare(db, journal::kInsertOrder);
    journal::sqlite::exec(db, "BEGIN;");
    int written = 0;
    for (int order = 0; written < updates; ++order) {
        const bool versioned = order % 2 == 0;
        const std::string id = fmt::format("{}-{}", day, order);
        const double quantity = 100 + order % 7 * 10;
        const double price = 100 + order % 40 + (order % 13) * 0.01;
        for (int part = 1; part <= 3 && written < updates; ++part, ++written) {
            Order o;
            o.orderId = id;
            o.version = versioned ? std::optional<std::int64_t>(part) : std::nullopt;
            o.instrument = fmt::format("SYM{}", order % 40);
            o.side = order % 3 == 0 ? "SELL" : "BUY";
            o.type = "LIMIT";
            o.quantity = quantity;
            o.filledQuantity = quantity * part / 3;
            o.averagePrice = price;
            o.status = part == 3 ? "FILLED" : "PARTIALLY_FILLED";
            const int second = 14 * 3600 + 30 * 60 + (order * 2 + part) % 23000;
            o.transactionTime = fmt::format("2026-12-{:02}T{:02}:{:02}:{:02}.000Z", day, second / 3600,
                                            second / 60 % 60, second % 60);
            journal::write_order(insert->get(), order % 2 == 0 ? "A1" : "U2", o);
        }
    }
    journal::sqlite::exec(db, "COMMIT;");
}

std::filesystem::path bench_dir() {
    return std::filesystem::temp_directory_path() / fmt::format("kesmarin-bench-report-{}", ::getpid());
}

// The journals are made once per run and removed when it ends.
struct RemoveAtExit {
    ~RemoveAtExit() {
        std::error_code ec;
        std::filesystem::remove_all(bench_dir(), ec);
    }
} remove_at_exit;

std::filesystem::path journal_of(int days_before) {
    const auto dir = bench_dir();
    std::filesystem::create_directories(dir);
    const auto path = dir / fmt::format("orders-{}.db", days_before);
    if (std::filesystem::exists(path)) return path;
    auto db = journal::sqlite::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    journal::sqlite::exec(db->get(), "PRAGMA journal_mode=WAL;");
    journal::sqlite::exec(db->get(), journal::kCreateOrdersTable);
    for (int day = 1; day <= days_before; ++day) write_day(db->get(), day, 10'000);
    write_day(db->get(), 22, 10'000);
    return path;
}

void BM_ReportOfADay(benchmark::State& st) {
    const auto path = journal_of(static_cast<int>(st.range(1)));
    tui::ReportArgs args;
    args.journal = path.string();
    args.date = "2026-12-22";
    args.zone = "America/New_York";
    args.csv = st.range(0) == 1;
    args.json = st.range(0) == 2;
    const FixedClock clock(std::chrono::system_clock::now());
    std::size_t bytes = 0;
    for (auto _ : st) {
        const auto outcome = tui::run_report(args, MapEnvironment{}, clock);
        if (outcome.status != 0) st.SkipWithError(outcome.err.c_str());
        bytes = outcome.out.size();
        benchmark::DoNotOptimize(outcome);
    }
    st.counters["out_kB"] = static_cast<double>(bytes) / 1000.0;
    st.SetLabel(fmt::format("{}, {} earlier days", st.range(0) == 0 ? "text" : st.range(0) == 1 ? "csv" : "json",
                            st.range(1)));
}
BENCHMARK(BM_ReportOfADay)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({0, 20})->Unit(benchmark::kMillisecond);

}  // namespace
