// row_feed.cpp — the row feed's virtual table: an eponymous-only module over the rows a
// RowFeed holds, scanned front to back.
#include "row_feed.h"

#include <string>

namespace engine::detail {
namespace {

struct FeedTable {
    sqlite3_vtab base{};
    RowFeed* feed = nullptr;
};

struct FeedScan {
    sqlite3_vtab_cursor base{};
    const RowFeed* feed = nullptr;
    std::size_t row = 0;
};

int feedConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    auto* feed = static_cast<RowFeed*>(aux);
    std::string sql = "CREATE TABLE x(rid INTEGER, ver INTEGER";
    for (std::size_t i = 0; i < feed->fieldCount(); ++i) sql += ", c" + std::to_string(i);
    sql += ")";
    if (const int rc = sqlite3_declare_vtab(db, sql.c_str()); rc != SQLITE_OK) return rc;
    // Only statements the engine prepares itself may read it: never a view or trigger.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto* table = new FeedTable;
    table->feed = feed;
    *out = &table->base;
    return SQLITE_OK;
}

int feedDisconnect(sqlite3_vtab* vtab) {
    delete reinterpret_cast<FeedTable*>(vtab);
    return SQLITE_OK;
}

int feedBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    // A plain scan in the held order; no constraint is used.
    info->estimatedCost = 1000;
    info->estimatedRows = 1000;
    return SQLITE_OK;
}

int feedOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** out) {
    auto* scan = new FeedScan;
    scan->feed = reinterpret_cast<FeedTable*>(vtab)->feed;
    *out = &scan->base;
    return SQLITE_OK;
}

int feedClose(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<FeedScan*>(cursor);
    return SQLITE_OK;
}

int feedFilter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
    reinterpret_cast<FeedScan*>(cursor)->row = 0;
    return SQLITE_OK;
}

int feedNext(sqlite3_vtab_cursor* cursor) {
    ++reinterpret_cast<FeedScan*>(cursor)->row;
    return SQLITE_OK;
}

int feedEof(sqlite3_vtab_cursor* cursor) {
    const auto* scan = reinterpret_cast<FeedScan*>(cursor);
    return scan->row >= scan->feed->rows();
}

int feedColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int column) {
    const auto* scan = reinterpret_cast<FeedScan*>(cursor);
    if (column < 2) {
        sqlite3_result_int64(
            ctx, column == 0 ? scan->feed->firstRid() + static_cast<std::int64_t>(scan->row) : RowFeed::kVersion);
        return SQLITE_OK;
    }
    // The values stay in place while the statement runs, so SQLite may use them uncopied.
    const Value& v = scan->feed->value(scan->row, static_cast<std::size_t>(column - 2));
    switch (v.index()) {
    case 0: sqlite3_result_null(ctx); break;
    case 1: sqlite3_result_int64(ctx, std::get<std::int64_t>(v)); break;
    case 2: sqlite3_result_double(ctx, std::get<double>(v)); break;
    case 3: {
        const auto& t = std::get<std::string>(v);
        sqlite3_result_text(ctx, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        break;
    }
    case 4: {
        const auto& b = std::get<Bytes>(v);
        sqlite3_result_blob(ctx, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()),
                            SQLITE_STATIC);
        break;
    }
    }
    return SQLITE_OK;
}

int feedRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
    const auto* scan = reinterpret_cast<FeedScan*>(cursor);
    *rowid = scan->feed->firstRid() + static_cast<std::int64_t>(scan->row);
    return SQLITE_OK;
}

sqlite3_module feedModule() {
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous-only: CREATE VIRTUAL TABLE cannot name it
    m.xConnect = feedConnect;
    m.xBestIndex = feedBestIndex;
    m.xDisconnect = feedDisconnect;
    m.xDestroy = feedDisconnect;
    m.xOpen = feedOpen;
    m.xClose = feedClose;
    m.xFilter = feedFilter;
    m.xNext = feedNext;
    m.xEof = feedEof;
    m.xColumn = feedColumn;
    m.xRowid = feedRowid;
    return m;
}

const sqlite3_module kFeedModule = feedModule();

}  // namespace

RowFeed::RowFeed(Db& db, std::size_t fieldCount) : db_(db), fieldCount_(fieldCount) {
    if (const int rc = sqlite3_create_module_v2(db_.get(), kName, &kFeedModule, this, nullptr); rc != SQLITE_OK)
        status_ = sqlFailure(db_.get(), rc);
}

RowFeed::~RowFeed() {
    // Dropping the module disconnects its table, which points at this feed.
    if (status_) sqlite3_create_module_v2(db_.get(), kName, nullptr, nullptr, nullptr);
}

}  // namespace engine::detail
