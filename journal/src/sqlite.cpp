/*
 * Wraps the SQLite C API so that result codes come back as expected, optional or bool. A statement
 * from prepare takes its values through the bind overloads and is run by step_done, which then
 * resets and unbinds it so the same statement can serve the next set of values. Bound text is
 * borrowed until that point.
 */
#include "kesmarin/journal/sqlite.hpp"

namespace kesmarin::journal::sqlite {

std::expected<Db, std::string> open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Db db(raw);  // closes a handle that failed to open, too
    // raw stays null when SQLite could not even allocate a handle, and the text then comes from
    // the code alone. Otherwise the message is copied out while db still holds the handle open.
    if (rc != SQLITE_OK) return std::unexpected(raw != nullptr ? last_error(raw) : std::string(sqlite3_errstr(rc)));
    return db;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string last_error(sqlite3* db) { return sqlite3_errmsg(db); }

std::optional<Stmt> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length goes along, so sql needs no terminating zero. The persistent flag tells SQLite
    // that the statement will be kept and reused.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    return Stmt(raw);
}

void bind(sqlite3_stmt* stmt, int index, std::string_view text) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying: the characters must stay
    // alive and unchanged until step_done has cleared the bindings.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bind(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    // The conversion picks the text overload: a bare std::string would convert equally well to
    // string_view and to optional, which is ambiguous.
    if (text) bind(stmt, index, std::string_view(*text)); else sqlite3_bind_null(stmt, index);
}

void bind(sqlite3_stmt* stmt, int index, const std::optional<std::int64_t>& value) {
    if (value) sqlite3_bind_int64(stmt, index, *value); else sqlite3_bind_null(stmt, index);
}

void bind(sqlite3_stmt* stmt, int index, const std::optional<double>& value) {
    if (value) sqlite3_bind_double(stmt, index, *value); else sqlite3_bind_null(stmt, index);
}

void bind(sqlite3_stmt* stmt, int index, const std::optional<bool>& value) {
    if (value) sqlite3_bind_int(stmt, index, *value ? 1 : 0); else sqlite3_bind_null(stmt, index);
}

bool step_done(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    // rc is taken first because the outcome of the step is what counts. The reset must come before
    // new values can be bound, and clearing drops the borrowed text pointers. A statement that
    // yields a row returns false.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rc == SQLITE_DONE;
}

}  // namespace kesmarin::journal::sqlite
