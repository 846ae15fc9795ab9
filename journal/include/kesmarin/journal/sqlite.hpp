#pragma once

// A thin owner of SQLite connections and statements: RAII and typed binding, nothing more.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesmarin::journal::sqlite {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// SQLite's reason on failure.
std::expected<Db, std::string> open(const std::string& path, int flags);
bool exec(sqlite3* db, const char* sql);
// What SQLite said of the last failure on `db`.
std::string last_error(sqlite3* db);
std::optional<Stmt> prepare(sqlite3* db, std::string_view sql);

// Binding of optional values: absent binds NULL. Texts must outlive the next step.
void bind(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text);
void bind(sqlite3_stmt* stmt, int index, std::string_view text);
void bind(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value);
void bind(sqlite3_stmt* stmt, int index, const std::optional<double>& value);
void bind(sqlite3_stmt* stmt, int index, const std::optional<bool>& value);

// Runs a statement that returns no rows and resets it for the next use.
bool step_done(sqlite3_stmt* stmt);

}  // namespace kesmarin::journal::sqlite
