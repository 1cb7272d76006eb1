// sql.h — thin owners of a SQLite connection and of prepared statements, value binding, and
// the mapping of SQLite result codes to engine statuses.
// Invariant: a statement is reset as soon as its result has been read (Query does it), so no
// statement keeps a read transaction open between engine calls.
#pragma once

#include "engine/engine.h"
#include "quote.h"  // quoteName, for the statements built on this

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

namespace engine::detail {

/// An owned sqlite3 connection, closed on destruction.
class Db {
public:
    Db() = default;
    ~Db() { close(); }
    Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Db& operator=(Db&& other) noexcept {
        if (this != &other) {
            close();
            db_ = std::exchange(other.db_, nullptr);
        }
        return *this;
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    /// Opens `uri` (a "file:" URI) with the given SQLITE_OPEN_* flags; sets a busy timeout so
    /// that writers queue behind each other instead of failing at once.
    int open(const std::string& uri, int flags);
    void close();
    sqlite3* get() const { return db_; }
    /// Runs SQL without results. Returns the SQLite result code.
    int exec(const char* sql);
    /// Sets the page cache's size. Returns the SQLite result code.
    int setCacheKiB(int kib);
    const char* message() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

private:
    sqlite3* db_ = nullptr;
};

/// An owned prepared statement, prepared at once or on first use.
class Stmt {
public:
    Stmt() = default;
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    /// Prepares `sql` for repeated use. Returns the SQLite result code.
    int prepare(sqlite3* db, const std::string& sql);
    /// Prepares `sql` when first used: most of a table's statements serve operations a
    /// session may never perform, and each prepared statement costs time and memory.
    void prepareLater(sqlite3* db, std::string sql) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        db_ = db;
        sql_ = std::move(sql);
    }
    /// The statement; null when it could not be prepared (SQLite then answers every use with
    /// SQLITE_MISUSE, and the connection's error message says why).
    sqlite3_stmt* get() const {
        if (!stmt_ && db_) {
            sqlite3_prepare_v3(db_, sql_.c_str(), static_cast<int>(sql_.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                               nullptr);
            db_ = nullptr;
        }
        return stmt_;
    }

private:
    mutable sqlite3_stmt* stmt_ = nullptr;
    mutable sqlite3* db_ = nullptr;  // set until a deferred statement is prepared
    std::string sql_;
};

/// One use of a prepared statement: binds, steps, reads columns, and resets the statement
/// (and clears its bindings) when it goes out of scope.
class Query {
public:
    explicit Query(const Stmt& stmt) : s_(stmt.get()) {}
    ~Query() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Query& bindText(int i, std::string_view v) {
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Query& bindNull(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    /// Binds a value by its kind. Text and bytes are bound without a copy: `v` must outlive
    /// the step.
    Query& bindValue(int i, const Value& v);

    /// SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(s_); }
    std::int64_t columnInt(int i) const { return sqlite3_column_int64(s_, i); }
    bool columnIsNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    std::string columnText(int i) const;
    /// The column as a value of the kind its storage class has (null, integer, real, text, blob).
    Value columnValue(int i) const;
    /// The column as a value of the given kind (null stays null).
    Value columnAs(int i, ValueKind kind) const;
    sqlite3_stmt* get() const { return s_; }

private:
    sqlite3_stmt* s_;
};

/// Maps a failed SQLite result code to a status: busy → TableBusy, corrupt → Corrupt,
/// not a database → NotATable, read only → ReadOnlyTable, unique constraint → KeyViolation,
/// I/O, full, cannot open → IoError, anything else → Internal with SQLite's message.
Status sqlFailure(sqlite3* db, int rc);

/// How SQLite stores a value kind: the column type a table declares for it and the storage
/// class typeof() reports for its values.
struct StorageClass {
    const char* columnType;  ///< "INTEGER", "REAL", "TEXT", "BLOB"
    const char* typeName;  ///< "integer", "real", "text", "blob"
};
const StorageClass& storageClass(ValueKind kind);

}  // namespace engine::detail
