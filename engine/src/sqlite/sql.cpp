// sql.cpp — SQLite connection and statement owners, binding, and result-code mapping.
#include "sql.h"

#include "damage.h"
#include "file_io.h"
#include "page_vfs.h"
#include "texts.h"

#include <cstring>

namespace engine::detail {

// Drops any connection already held, so a Db can be opened again. The page layer has to be
// registered before sqlite3_open_v2, which looks it up by kVfsName. After a failed open db_ can
// still hold a handle, which message() reads for the reason and close() releases.
int Db::open(const std::string& uri, int flags) {
    close();
    if (const int rc = registerPageVfs(); rc != SQLITE_OK) return rc;
    // A connection belongs to one cursor on one thread: no per-call mutex. Every file goes
    // through the page-checking layer.
    const int rc = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, kVfsName);
    if (rc == SQLITE_OK) {
        // Without extended codes SQLite reports only the primary code, and the tests in sqlFailure
        // for SQLITE_IOERR_DATA and SQLITE_CONSTRAINT_UNIQUE could not match.
        sqlite3_extended_result_codes(db_, 1);
        // The timeout is in milliseconds: a locked table is retried for about five seconds before
        // SQLITE_BUSY comes back.
        sqlite3_busy_timeout(db_, 5000);
    }
    return rc;
}

void Db::close() {
    // The _v2 close tolerates statements not yet finalized: SQLite keeps the connection alive
    // until the last of them is gone, so a Stmt may be destroyed after its Db.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Db::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int Db::setCacheKiB(int kib) { return exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str()); }

int Stmt::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
}

Query& Query::bindValue(int i, const Value& v) {
    // The case numbers are the positions of the alternatives in Value, so reordering that variant
    // means reordering these cases.
    switch (v.index()) {
    case 0: sqlite3_bind_null(s_, i); break;
    case 1: sqlite3_bind_int64(s_, i, std::get<std::int64_t>(v)); break;
    case 2: sqlite3_bind_double(s_, i, std::get<double>(v)); break;
    case 3: {
        const auto& t = std::get<std::string>(v);
        sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        break;
    }
    case 4: {
        const auto& b = std::get<Bytes>(v);
        // An empty vector's data() may be null, and SQLite binds a null pointer as NULL. The ""
        // pointer keeps an empty value a blob of length zero, distinct from null.
        sqlite3_bind_blob(s_, i, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()),
                          SQLITE_STATIC);
        break;
    }
    }
    return *this;
}

std::string Query::columnText(int i) const {
    // The text is fetched before its length, because fetching may convert the value and
    // sqlite3_column_bytes then counts the converted form. The length also keeps embedded zero
    // bytes. NULL becomes an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
}

Value Query::columnValue(int i) const {
    switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(s_, i);
    case SQLITE_FLOAT: return sqlite3_column_double(s_, i);
    case SQLITE_TEXT: return columnText(i);
    case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
        // For a zero-length blob SQLite returns a null pointer and a length of 0, so the range is
        // empty and so is the result.
        return Bytes(p, p + sqlite3_column_bytes(s_, i));
    }
    default: return std::monostate{};
    }
}

Value Query::columnAs(int i, ValueKind kind) const {
    // The stored type is tested before any read, since the typed reads would turn NULL into 0 or
    // an empty value. Other mismatches are converted by SQLite: a stored integer 3 read as Real
    // gives 3.0.
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::monostate{};
    switch (kind) {
    case ValueKind::Integer: return sqlite3_column_int64(s_, i);
    case ValueKind::Real: return sqlite3_column_double(s_, i);
    case ValueKind::Bytes: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
        return Bytes(p, p + sqlite3_column_bytes(s_, i));
    }
    case ValueKind::Text: break;
    }
    return columnText(i);
}

const StorageClass& storageClass(ValueKind kind) {
    static const StorageClass kClasses[] = {
        {"INTEGER", "integer"}, {"REAL", "real"}, {"TEXT", "text"}, {"BLOB", "blob"}};
    // The table is indexed by the enum's value, so its rows must follow the order of ValueKind.
    // The assertion catches a changed count, not swapped rows.
    static_assert(std::size(kClasses) == static_cast<std::size_t>(ValueKind::Bytes) + 1);
    return kClasses[static_cast<int>(kind)];
}

namespace {

/// Whether the file at `path` begins with SQLite's 16-byte file signature.
bool hasStoreMagic(const char* path) {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char head[16] = {};
    // A file shorter than 16 bytes fails the length test and is never compared.
    return readFileHead(path, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head, kMagic, sizeof head) == 0;
}

}  // namespace

Status sqlFailure(sqlite3* db, int rc) {
    // The message is copied first, because later calls on the connection may replace it. With no
    // connection, the generic text for the code serves.
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A page that failed its check: the table is damaged (or, protected, tampered with).
    if (rc == SQLITE_IOERR_DATA || ((rc & 0xff) == SQLITE_IOERR && db && pageCheckFailed(db))) {
        const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
        return fail(Corrupt, text::kCorrupt)
            .with("A page of the table failed its check.",
                  file && *file ? std::string("Table: ") + file : std::string());
    }
    // Comes after the page check and before the general mapping: a refusal replaces the plain I/O
    // error, and an ok status falls through to the switch.
    if (db && ((rc & 0xff) == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_IOERR))
        if (Status refused = companionRefusal(db); !refused) return refused;
    // The low byte is the primary code, so extended codes share their family's case:
    // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return fail(TableBusy, text::kBusy);
    case SQLITE_CORRUPT: {
        // Damage seen anywhere stops all writing to that table (damage.h).
        const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
        if (file && *file) noteDamage(std::string(file));
        return fail(Corrupt, text::kCorrupt).with(msg, file && *file ? std::string("Table: ") + file : std::string());
    }
    case SQLITE_NOTADB:
        if (const char* file = db ? sqlite3_db_filename(db, "main") : nullptr; file && hasStoreMagic(file)) {
            // The file starts as a table does: its header is damaged, not foreign.
            noteDamage(std::string(file));
            return fail(Corrupt, text::kCorrupt).with("The table file's header is damaged.");
        }
        return fail(NotATable, text::kNotATable).with(msg);
    case SQLITE_READONLY: return fail(ReadOnlyTable, text::kReadOnlyTable).with(msg);
    case SQLITE_NOMEM: return fail(Internal, text::kOutOfMemory);
    case SQLITE_CONSTRAINT:
        // Only the full code tells a duplicate key from other constraint failures, such as a NOT
        // NULL column left empty, which end up as Internal.
        if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
            return fail(KeyViolation, text::kKeyViolation);
        return fail(Internal, text::kInternal).with(msg);
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return fail(IoError, text::kIo).with(msg);
    default: return fail(Internal, text::kInternal).with(msg);
    }
}

}  // namespace engine::detail
