/*
 * Tests the order journal against SQLite files in temporary directories. Some tests queue events
 * on a channel and run the writer on their own thread until it ends, so the file can be read
 * straight afterwards; others start an OrderLogger and have to wait, for news or for rows, before
 * they check. Results are read directly with SQL or through read_day and read_day_starts. Write
 * failures are provoked by a plain file standing where a directory is needed, or by a cap on the
 * database's pages.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kesmarin/json_form.hpp"
#include "kesmarin/journal/journal_reader.hpp"
#include "kesmarin/journal/order_logger.hpp"
#include "kesmarin/journal/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace kesmarin::journal {
namespace {

using kesmarin::testing::TempDir;
using ::testing::HasSubstr;

// Sets just these three fields; the rest stay as a fresh Order has them. A version of nullopt
// makes an unversioned update.
Order order(std::string id, std::optional<std::int64_t> version, std::string status = "WORKING") {
    Order o;
    o.orderId = std::move(id);
    o.version = version;
    o.status = std::move(status);
    return o;
}

// Every column is optional so that SQL NULL stays distinct from an empty text or zero. rows()
// fills the members by position, so their order here and the list there must change together.
struct Row {
    std::optional<std::string> account_id, order_id, status, tif, raw_json;
    std::optional<std::int64_t> id, version, final_status;
};

// Reads the whole table in id order, so a row's index tells when it was inserted relative to the
// others.
std::vector<Row> rows(const std::filesystem::path& path) {
    auto db = sqlite::open(path.string(), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    auto stmt = sqlite::prepare(
        db->get(), "SELECT id, account_id, order_id, version, status, final_status, tif, raw_json FROM orders ORDER BY id");
    std::vector<Row> out;
    // The type is asked first because sqlite3_column_text gives a null pointer for NULL, from
    // which no string can be built.
    auto text = [&](int col) -> std::optional<std::string> {
        if (sqlite3_column_type(stmt->get(), col) == SQLITE_NULL) return std::nullopt;
        return reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), col));
    };
    // sqlite3_column_int64 turns NULL into 0, so without the type check an absent final_status
    // would look like false.
    auto integer = [&](int col) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(stmt->get(), col) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(stmt->get(), col);
    };
    while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
        // The numbers are positions in the SELECT, the sequence is that of Row: the texts come
        // first, then id (0), version (3) and final_status (5).
        out.push_back({text(1), text(2), text(4), text(6), text(7), integer(0), integer(3), integer(5)});
    }
    return out;
}

// Runs the journal thread body to its end on the events queued so far, followed by `Shutdown`.
void run_to_end(const std::filesystem::path& path, std::vector<LogEvent> events) {
    auto [tx, rx] = channel<LogEvent>();
    for (auto& e : events) ASSERT_TRUE(tx.send(std::move(e)));
    { auto gone = std::move(tx); }
    // Runs on the calling thread, so the file is complete when this returns. The sender was
    // destroyed just above: where no Shutdown is queued, the end of the channel is what lets the
    // loop finish.
    logger_thread(path, std::move(rx));
}

// The account belongs to the event and is separate from the one an Order may carry itself.
LogEvent orders_event(std::string account, std::vector<Order> orders) {
    return LogEvent{LogEvent::Orders{std::move(account), std::move(orders)}};
}

TEST(OrderJournal, VersionsCollapseButUnversionedUpdatesAccumulate) {
    TempDir dir;
    // Neither directory exists yet, so the journal has to create both.
    const auto db = dir / "deep/dir/orders.db";
    run_to_end(db, {orders_event("A", {order("1", 3), order("2", 3), order("2", 4)}),
                    orders_event("A", {order("1", 3, "FILLED")})});
    // A second run on the same file, which also shows that reopening a journal adds to its rows.
    std::vector<LogEvent> ibkr;
    for (int i = 0; i < 5; ++i) ibkr.push_back(orders_event("U1", {order("9", std::nullopt)}));
    run_to_end(db, std::move(ibkr));

    auto r = rows(db);
    // Four versioned updates leave three rows, because the second "1" at version 3 replaces the
    // first; the five without a version all stay, and 3 + 5 = 8.
    ASSERT_EQ(r.size(), 8u);
    // Order 1 version 3 was replaced: its row is now after both versions of order 2.
    EXPECT_EQ(r[2].order_id, "1");
    EXPECT_EQ(r[2].status, "FILLED");
    EXPECT_EQ(r[0].order_id, "2");
    EXPECT_EQ(r[1].version, 4);
    for (int i = 3; i < 8; ++i) EXPECT_EQ(r[i].order_id, "9");
    // SQLite uses a -wal file in write-ahead-log mode, which lets others read while the journal
    // writes.
    EXPECT_TRUE(std::filesystem::exists(dir / "deep/dir/orders.db-wal"));
}

TEST(OrderJournal, ColumnsComeFromTheRightFields) {
    TempDir dir;
    Order absent = order("1", 1);
    Order full = order("2", 1);
    // The event's account and the order's differ, as do tif and timeInForce below, so a column
    // filled from the wrong one of the two would show.
    full.account = "order-account";
    full.finalStatus = true;
    full.tif = "GTC";
    full.timeInForce = "DAY";
    // JSON has no NaN, so parsing raw_json below also checks that such a quantity still gives
    // valid text.
    full.quantity = std::numeric_limits<double>::quiet_NaN();
    Order closed = order("3", 1);
    closed.finalStatus = false;
    run_to_end(dir / "o.db", {orders_event("event-account", {absent, full, closed})});

    auto r = rows(dir / "o.db");
    ASSERT_EQ(r.size(), 3u);
    // This asks whether the optional holds a value, not what the value is: an absent finalStatus
    // must be NULL, while the explicit false of the third order reads back as 0.
    EXPECT_FALSE(r[0].final_status);
    EXPECT_EQ(r[1].final_status, 1);
    EXPECT_EQ(r[2].final_status, 0);
    EXPECT_EQ(r[1].account_id, "event-account");
    EXPECT_EQ(r[1].tif, "GTC");
    EXPECT_EQ(r[1].raw_json, to_json_text(full));
    // Only eight fields of this order are set, so 24 keys show that absent fields are written too.
    EXPECT_EQ(nlohmann::json::parse(*r[1].raw_json).size(), 24u);
}

// A journal written before the stop price and the commission had columns gains them and keeps
// its rows; a new row fills them.
TEST(OrderJournal, AnOlderFileGainsTheNewColumnsAndKeepsItsRows) {
    TempDir dir;
    const auto path = dir / "old.db";
    {
        // Opened in a scope of its own, so that this connection is closed before the journal opens
        // the file.
        auto db = sqlite::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(db);
        // This table has neither stop_price nor commission, and user_version stays at SQLite's
        // default of 0. SQLite counts NULLs as distinct under UNIQUE, so rows without a version do
        // not collide here.
        ASSERT_TRUE(sqlite::exec(db->get(), R"(CREATE TABLE orders (
            id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT NULL DEFAULT (datetime('now')),
            account_id TEXT, order_id TEXT, order_chain_id TEXT, version INTEGER, instrument TEXT, side TEXT,
            order_type TEXT, status TEXT, final_status INTEGER, quantity REAL, limit_price REAL,
            average_price REAL, filled_quantity REAL, tif TEXT, issue_time TEXT, transaction_time TEXT,
            raw_json TEXT, UNIQUE(order_id, version));
            INSERT INTO orders (account_id, order_id, version, status) VALUES ('A', 'old', 1, 'FILLED');)"));
    }
    Order stop = order("new", 1, "WORKING");
    stop.stopPrice = 185.5;
    stop.commission = 1.25;
    stop.tif = "GTC";
    run_to_end(path, {orders_event("A", {stop}), LogEvent{LogEvent::DayStart{"A", "2026-12-15T05:00:00Z",
                                                                           "2026-12-15T14:00:00Z", {}}}});

    auto r = rows(path);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].order_id, "old") << "kept";
    EXPECT_EQ(r[1].tif, "GTC");
    // Queried directly because rows() does not select the two added columns.
    auto db = sqlite::open(path.string(), SQLITE_OPEN_READONLY);
    auto added = sqlite::prepare(db->get(), "SELECT stop_price, commission FROM orders ORDER BY id");
    ASSERT_TRUE(added);
    ASSERT_EQ(sqlite3_step(added->get()), SQLITE_ROW);
    // The type is checked, not the value, since sqlite3_column_double would give 0.0 for NULL.
    EXPECT_EQ(sqlite3_column_type(added->get(), 0), SQLITE_NULL) << "the old row has none";
    ASSERT_EQ(sqlite3_step(added->get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_double(added->get(), 0), 185.5);
    EXPECT_EQ(sqlite3_column_double(added->get(), 1), 1.25);
    // user_version is a number SQLite keeps in the file for the application's own use; here it
    // tells which table layout the file has.
    auto layout = sqlite::prepare(db->get(), "PRAGMA user_version");
    ASSERT_EQ(sqlite3_step(layout->get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(layout->get(), 0), 2) << "it has the day_starts table now";
    auto starts = read_day_starts(path);
    ASSERT_TRUE(starts) << starts.error();
    ASSERT_EQ(starts->size(), 1u);
    EXPECT_TRUE(starts->front().holdings.empty()) << "a flat account's day is kept too";
}

// A day begins once: the first list of an account's day is its start, a later connect's is not;
// the day's orders come back in the order they were written, those of other accounts and of
// earlier days left out.
TEST(OrderJournal, TheDaysStartAndItsOrdersAreReadBack) {
    TempDir dir;
    const auto path = dir / "orders.db";
    const std::string today = "2027-01-04T05:00:00Z";
    // Three of the four starts must survive: A's earlier day, A's today and B's. The one taken at
    // 15:00 repeats an account and day already there. Order 3 belongs to B and must not appear
    // when A's day is read.
    run_to_end(path, {LogEvent{LogEvent::DayStart{"A", "2027-01-03T05:00:00Z", "2027-01-03T14:00:00Z",
                                                  {{"AAPL", 10, 100.0}}}},
                      LogEvent{LogEvent::DayStart{"A", today, "2027-01-04T14:00:00Z",
                                                  {{"AAPL", 100, 180.0}, {"TSLA", -50, std::nullopt}}}},
                      LogEvent{LogEvent::DayStart{"A", today, "2027-01-04T15:00:00Z", {{"AAPL", 7, 1.0}}}},
                      LogEvent{LogEvent::DayStart{"B", today, "2027-01-04T14:00:00Z", {}}},
                      orders_event("A", {order("1", 1), order("2", 1)}), orders_event("B", {order("3", 1)}),
                      orders_event("A", {order("1", 2, "FILLED")})});
    const auto day = read_day(path, "A", *parse_utc_time(today));
    ASSERT_TRUE(day) << day.error();
    ASSERT_TRUE(day->start);
    EXPECT_EQ(day->start->taken_at, "2027-01-04T14:00:00Z");
    // TSLA's missing number has to come back as missing, not as zero.
    EXPECT_EQ(day->start->holdings, (std::vector<StartHolding>{{"AAPL", 100, 180.0}, {"TSLA", -50, std::nullopt}}));
    std::vector<std::string> updates;
    for (const Order& o : day->updates) updates.push_back(*o.orderId + " " + *o.status);
    // Order 1 appears twice because its two versions are separate rows, and its fill comes last,
    // as it was written.
    EXPECT_THAT(updates, ::testing::ElementsAre("1 WORKING", "2 WORKING", "1 FILLED"));
    // No start was recorded for that day; read_day still has to succeed, with an empty list.
    EXPECT_TRUE(read_day(path, "A", *parse_utc_time("2999-01-01T05:00:00Z"))->updates.empty()) << "written before that day";
    // Written where it came among the updates: what was queued before it is before it, and of the
    // day all the same (the start stands before the fills of the orders held when it was taken).
    TempDir other;
    Order stop = order("9", 1);
    stop.stopPrice = 185.5;
    stop.commission = 1.25;
    run_to_end(other / "orders.db", {orders_event("A", {order("8", 1)}),
                                     LogEvent{LogEvent::DayStart{"A", today, "2027-01-04T14:00:00Z", {}}},
                                     orders_event("A", {stop})});
    const auto later = read_day(other / "orders.db", "A", *parse_utc_time(today));
    ASSERT_TRUE(later && later->start);
    // One update, order 8's, was in the table when the start was written; order 9 came after it.
    EXPECT_EQ(later->start->before_row, 1);
    std::vector<std::string> restored;
    for (const Order& o : later->updates) restored.push_back(*o.orderId);
    EXPECT_THAT(restored, ::testing::ElementsAre("8", "9"));
    EXPECT_EQ(later->updates.back().stopPrice, 185.5) << "kept in its own column";
    EXPECT_EQ(later->updates.back().commission, 1.25);
    const auto all = read_day_starts(path);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u) << "A's two days and B's one";
    // The front entry is A's start of 2027-01-03, which held AAPL alone.
    EXPECT_EQ(all->at(0).holdings.size(), 1u);
}

// Shutdown travels in the same queue as the updates, so its place decides: orders 1 and 2 are
// ahead of it and get written, while order 3 is not, although it was queued before the writer even
// ran.
TEST(OrderJournal, ShutdownEndsAfterEarlierEventsAndDropsLaterOnes) {
    TempDir dir;
    run_to_end(dir / "o.db", {orders_event("A", {order("1", 1)}), orders_event("A", {order("2", 1)}),
                              LogEvent{LogEvent::Shutdown{}}, orders_event("A", {order("3", 1)})});
    auto r = rows(dir / "o.db");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].order_id, "2");
}

TEST(OrderJournal, EmptyListSendsNothing) {
    auto [tx, rx] = channel<LogEvent>();
    // Built straight on a channel, with no file or thread, so the test can look at the receiving
    // end itself.
    OrderLogger logger(std::move(tx));
    logger.log_orders("A", {});
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    logger.log_orders("A", {order("1", 1)});
    EXPECT_TRUE(rx.try_recv());
}

// What the journal says of itself, as the screen receives it.
struct Heard {
    // Guards news, which the listener may add to from another thread while the test reads it.
    std::mutex mutex;
    std::condition_variable cv;
    // Never emptied, so counts run from the start of the test: after one piece of news, the next
    // is awaited with wait_for(2).
    std::vector<JournalNews> news;

    // The returned function keeps a pointer to this object, so a Heard must outlive the logger
    // using it; the tests declare it first for that reason.
    JournalListener listener() {
        return [this](JournalNews n) {
            std::lock_guard lock(mutex);
            news.push_back(std::move(n));
            cv.notify_all();
        };
    }
    // The news once there are `count` of them.
    std::vector<JournalNews> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // After 20 seconds this gives up and returns whatever has come, so callers check the size
        // themselves. A count of 0 is met at once and simply yields a copy made under the lock.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return news.size() >= count; });
        return news;
    }
};

// A journal whose directory cannot be made says so (once), holds the updates, and writes them
// when the directory can be made.
TEST(OrderJournal, AnUnusableDirectoryIsToldAndTheUpdatesWaitForIt) {
    TempDir dir;
    // With a plain file in this place, making the directory for orders.db fails with "Not a
    // directory"; deleting the file is enough to remove the cause.
    kesmarin::testing::write_text(dir / "file", "x");
    const auto path = dir / "file/orders.db";
    Heard heard;
    auto logger = OrderLogger::start(path, heard.listener(), {std::chrono::milliseconds(50)});
    ASSERT_TRUE(logger);
    for (int i = 0; i < 3; ++i) logger->log_orders("A", {order(std::to_string(i), 1)});
    auto news = heard.wait_for(1);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].kind, JournalNews::Kind::Failing);
    EXPECT_THAT(news[0].text, ::testing::StartsWith("Journal " + path.string() + " cannot be written: Not a directory"));
    EXPECT_THAT(news[0].text, HasSubstr("trading goes on"));
    // Four times the 50 ms given to start, which leaves time for further attempts to fail before
    // the news is counted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(heard.wait_for(1).size(), 1u) << "the same failure is told once, however often retried";
    EXPECT_EQ(logger->unwritten(), 3);

    std::filesystem::remove(dir / "file");
    news = heard.wait_for(2);
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[1].kind, JournalNews::Kind::Recovered);
    EXPECT_EQ(news[1].text, "Journal " + path.string() + " is writing again (3 held updates written)");
    EXPECT_EQ(logger->unwritten(), 0);
    // Read before the shutdown: once the recovery is told, the held updates must already be in the
    // file.
    EXPECT_EQ(rows(path).size(), 3u);
    logger->shutdown();
    EXPECT_TRUE(logger->wait_for(std::chrono::seconds(10)));
}

// Held beyond its limit, the oldest updates go first, whole events and part of one alike; what
// is held is written once it can be, and the dropped stay counted as unwritten.
TEST(OrderJournal, HeldBeyondTheLimitTheOldestGoFirst) {
    TempDir dir;
    kesmarin::testing::write_text(dir / "file", "x");
    const auto path = dir / "file/orders.db";
    Heard heard;
    JournalSettings settings{std::chrono::milliseconds(50)};
    settings.max_held = 5;
    auto logger = OrderLogger::start(path, heard.listener(), settings);
    ASSERT_TRUE(logger);
    // Makes orders numbered from `from` up to but not including `to`, so ids(4, 7) gives 4, 5 and
    // 6.
    auto ids = [](int from, int to) {
        std::vector<Order> out;
        for (int i = from; i < to; ++i) out.push_back(order(std::to_string(i), 1));
        return out;
    };
    // With room for 5, these four fit. The next three make 7, so 0 and 1 go; the last three make 5
    // + 3 = 8, so 2, 3 and 4 go. That drops five in all and leaves 5 to 9.
    logger->log_orders("A", ids(0, 4));
    logger->log_orders("A", ids(4, 7));  // two of the first event's go
    logger->log_orders("A", ids(7, 10));  // the rest of the first event and one of the second
    // Searches all the news so far without waiting, since how many pieces arrive before the wanted
    // one is not fixed.
    auto said = [&](std::string_view text) {
        return std::ranges::any_of(heard.wait_for(0), [&](const JournalNews& n) { return n.text.find(text) != std::string::npos; });
    };
    // Polls for at most 400 × 25 ms, about 10 seconds. The drops must have happened before the
    // file is removed, or the early updates could be written instead.
    for (int i = 0; i < 400 && !said("5 held updates dropped so far"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(said("5 held updates dropped so far"));

    std::filesystem::remove(dir / "file");
    for (int i = 0; i < 400 && !said("is writing again"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(said("is writing again (5 held updates written)"));
    std::vector<std::string> written;
    for (const Row& r : rows(path)) written.push_back(r.order_id.value_or(""));
    EXPECT_THAT(written, ::testing::ElementsAre("5", "6", "7", "8", "9"));
    // Everything still held was written, so these five are the dropped ones.
    EXPECT_EQ(logger->unwritten(), 5);
    logger->shutdown();
    EXPECT_TRUE(logger->wait_for(std::chrono::seconds(10)));
}

// A full disk (here: the database may not grow): the journal says so and keeps what it could not
// write; a quit then counts them.
TEST(OrderJournal, AFullDiskIsToldAndWhatWasNotWrittenIsCounted) {
    TempDir dir;
    Heard heard;
    JournalSettings full{std::chrono::milliseconds(50)};
    // SQLite reports a full disk once the database would outgrow this many pages, so the real disk
    // need not be filled.
    full.max_page_count = 4;
    auto logger = OrderLogger::start(dir / "o.db", heard.listener(), full);
    ASSERT_TRUE(logger);
    std::vector<Order> many;
    for (int i = 0; i < 200; ++i) many.push_back(order(std::to_string(i), 1));
    logger->log_orders("A", many);
    const auto news = heard.wait_for(1);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_THAT(news[0].text, HasSubstr("database or disk is full"));
    // The updates still cannot be written, yet the journal has to end within the wait instead of
    // retrying for ever.
    logger->shutdown();
    EXPECT_TRUE(logger->wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(logger->unwritten(), 200) << "one transaction: none of them, and said so";
}

// Every file the journal creates is the owner's only; a file that exists keeps its mode.
TEST(OrderJournal, TheFilesItCreatesAreOwnerOnly) {
    TempDir dir;
    const auto path = dir / "new/dir/orders.db";
    run_to_end(path, {orders_event("A", {order("1", 1)})});
    // perms::all covers just the read, write and execute bits, so a set-group-ID bit inherited
    // from the parent directory does not upset the comparison.
    auto mode = [](const std::filesystem::path& p) {
        return std::filesystem::status(p).permissions() & std::filesystem::perms::all;
    };
    using std::filesystem::perms;
    EXPECT_EQ(mode(dir / "new"), perms::owner_all);
    EXPECT_EQ(mode(dir / "new/dir"), perms::owner_all);
    // SQLite may remove the -wal and -shm files when the last connection closes, so their modes
    // are checked only if they are there.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const auto file = std::filesystem::path(path.string() + suffix);
        if (std::filesystem::exists(file)) {
            EXPECT_EQ(mode(file), perms::owner_read | perms::owner_write) << file;
        }
    }
    // SQLite takes an empty file for an empty database, so the journal can start on it.
    kesmarin::testing::write_text(dir / "shared.db", "");
    std::filesystem::permissions(dir / "shared.db", perms::owner_read | perms::owner_write | perms::group_read);
    run_to_end(dir / "shared.db", {orders_event("A", {order("1", 1)})});
    EXPECT_EQ(mode(dir / "shared.db"), perms::owner_read | perms::owner_write | perms::group_read);
}

// Gives -1 when the file or its table cannot be read yet. That is below any count waited for, so a
// polling caller simply tries again.
std::int64_t count_rows(const std::filesystem::path& path) {
    auto db = sqlite::open(path.string(), SQLITE_OPEN_READONLY);
    if (!db) return -1;
    // Waits up to 5 seconds for a lock held by a writing journal instead of failing at once.
    sqlite3_busy_timeout(db->get(), 5000);
    auto stmt = sqlite::prepare(db->get(), "SELECT count(*) FROM orders");
    if (!stmt || sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(stmt->get(), 0);
}

// A quick reconnect: the first journal has the file open when the second starts on it.
TEST(OrderJournal, TwoJournalsOnOneFileLoseNothing) {
    TempDir dir;
    const auto path = dir / "orders.db";
    // Returns the last count seen even when time runs out, so a failed check shows how many rows
    // there were.
    auto wait_for_rows = [&](std::int64_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::int64_t n = 0;
        while ((n = count_rows(path)) < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return n;
    };
    auto first = OrderLogger::start(path);
    ASSERT_TRUE(first);
    first->log_orders("A", {order("first", 1)});
    // Makes sure the first journal has the file open and has written to it before the second
    // starts.
    ASSERT_EQ(wait_for_rows(1), 1);

    auto second = OrderLogger::start(path);
    ASSERT_TRUE(second);
    constexpr int kEvents = 20, kOrders = 10;
    for (int e = 0; e < kEvents; ++e) {
        std::vector<Order> a, b;
        for (int i = 0; i < kOrders; ++i) {
            // The a and b prefixes keep all ids different, so no row can replace another and a
            // lost update shows in the count.
            a.push_back(order(fmt::format("a{}-{}", e, i), 1));
            b.push_back(order(fmt::format("b{}-{}", e, i), 1));
        }
        first->log_orders("A", a);
        second->log_orders("B", b);
    }
    first->shutdown();
    second->shutdown();
    // One row from the start plus 2 × 20 × 10 makes 401.
    EXPECT_EQ(wait_for_rows(1 + 2 * kEvents * kOrders), 1 + 2 * kEvents * kOrders);
}

// Without HOME the path starts at the current directory. The environment is passed in, so the
// result does not depend on the machine running the test.
TEST(OrderJournal, DefaultPathFollowsHome) {
    EXPECT_EQ(default_journal_path(MapEnvironment{{"HOME", "/h"}}), "/h/.local/share/kesmarin/orders.db");
    EXPECT_EQ(default_journal_path(MapEnvironment()), "./.local/share/kesmarin/orders.db");
}

}  // namespace
}  // namespace kesmarin::journal
