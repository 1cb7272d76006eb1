// server_store.cpp — the database-server driver's Store: opening, creating and building
// tables on a server, their passwords, and checking their bookkeeping.
#include "password.h"
#include "schema.h"
#include "server_cursor.h"
#include "server_driver.h"
#include "server_map.h"
#include "texts.h"

namespace engine::detail {
namespace {

// Implements table operations on a PostgreSQL server and exports the C functions that hand the
// store to the engine. An operation that names a location parses it first, then works through a
// ServerCursor or a short-lived ServerConnection; salvage is refused outright. Work that spans
// several statements runs in a transaction, except that buildTable commits an empty table first,
// fills it through an exclusive cursor, and drops it again if that fails. Errors travel back as
// Status values, and the first one is kept when cleanup follows.
Status notAServerTable() { return fail(InvalidArgument, "Not a table on a database server."); }

class ServerStore final : public Store {
public:
    ServerStore(const PasswordList& passwords, const SessionTies& ties) : passwords_(passwords), ties_(ties) {}

    Status openTable(const std::string& location, OpenMode mode, Access access, std::unique_ptr<Cursor>* out) override {
        return openCursor(location, mode, access, out);
    }

    // Creation and filling are separate steps, so a failure before createServerTable succeeds
    // returns at once, while a later one has a committed table to remove.
    Status buildTable(const std::string& location, const Schema& schema, RecordSource* source,
                      std::int64_t* added) override {
        if (added) *added = 0;
        const auto where = parseServerLocation(location);
        if (!where) return notAServerTable();
        // validateSchema takes a pointer it can write through, so it gets a copy, and that copy is
        // what is created.
        Schema valid = schema;
        if (Status s = validateSchema(&valid); !s) return s;
        {
            // This connection serves the creation alone; the inner block destroys it before the
            // cursor is opened.
            ServerConnection c(where->connection, passwords_, &ties_);
            if (Status s = c.connect(); !s) return s;
            if (Status s = createServerTable(c, *where, valid); !s) return s;
        }
        // Without a source the new, empty table is the whole result.
        if (!source) return {};
        std::unique_ptr<ServerCursor> cursor;
        // Opened alone, so that nobody sees the table before it is filled; on failure it goes.
        Status s = openCursor(location, OpenMode::Exclusive, Access::ReadWrite, &cursor);
        if (s) {
            cursor->keepAutoIncValues(true);
            s = cursor->appendRecords(*source, added);
        }
        // The exclusive cursor is released before dropTable works on the table over another
        // connection. The drop's own result is discarded, so the caller sees why the filling
        // failed.
        if (!s) {
            // The table appears complete or not at all.
            if (cursor) cursor.reset();
            (void)dropTable(*where);
            // appendRecords may have counted records before it failed, and they went with the
            // table.
            if (added) *added = 0;
        }
        return s;
    }

    Status setTablePassword(const std::string& location, const std::string& password) override {
        std::unique_ptr<ServerCursor> cursor;
        if (Status s = openCursor(location, OpenMode::Exclusive, Access::ReadWrite, &cursor); !s) return s;
        PgParam hash;
        // An empty password leaves hash without a value, so the column becomes NULL, which
        // readServerTable reads as unprotected.
        if (!password.empty()) {
            std::string out;
            if (Status s = hashPassword(password, &out); !s) return s;
            hash = std::move(out);
        }
        // A reference into the cursor, so the cursor must stay alive until the statement has run.
        const ServerTableInfo& info = cursor->info();
        return cursor->connection().exec("UPDATE " + info.meta + "te_tables SET password = $2 WHERE id = $1",
                                         {std::to_string(info.id), hash});
    }

    Status grantTable(const std::string& location, const std::string& role, bool readOnly) override {
        std::unique_ptr<ServerCursor> cursor;
        if (Status s = openCursor(location, OpenMode::Shared, Access::ReadOnly, &cursor); !s) return s;
        const ServerTableInfo& info = cursor->info();
        ServerConnection& c = cursor->connection();
        PgResult r;
        // _rid is a bigserial, so an insert draws from a sequence with privileges of its own.
        // info.records is already quoted and qualified, the form this server function parses.
        if (Status s = c.exec("SELECT pg_get_serial_sequence($1, '_rid')", {info.records}, &r); !s) return s;
        // meta ends in a dot, which is cut off here: "sales". with its dot becomes "sales", still
        // quoted.
        const std::string who = quoteName(role), schema = info.meta.substr(0, info.meta.size() - 1);
        const std::string sequence = r.rows() == 1 && !r.isNull(0, 0) ? r.text(0, 0) : "";
        // The engine's own tables are shared by the schema's tables: reading them, and for a
        // writer keeping the numbering, the counts and the holders' names.
        std::vector<std::string> steps = {"GRANT USAGE ON SCHEMA " + schema + " TO " + who,
                                          "GRANT SELECT ON " + info.meta + "te_tables, " + info.meta + "te_fields, " +
                                              info.meta + "te_blocks, " + info.meta + "te_holders TO " + who};
        if (readOnly) {
            // Granting SELECT alone would leave an earlier writer's rights on the records table in
            // place, so they are revoked first.
            steps.push_back("REVOKE INSERT, UPDATE, DELETE ON " + info.records + " FROM " + who);
            steps.push_back("GRANT SELECT ON " + info.records + " TO " + who);
        } else {
            steps.push_back("GRANT SELECT, INSERT, UPDATE, DELETE ON " + info.records + " TO " + who);
            steps.push_back("GRANT UPDATE ON " + info.meta + "te_tables TO " + who);
            steps.push_back("GRANT INSERT, UPDATE, DELETE ON " + info.meta + "te_blocks, " + info.meta +
                            "te_holders TO " + who);
            if (!sequence.empty()) steps.push_back("GRANT USAGE ON SEQUENCE " + sequence + " TO " + who);
        }
        // Grants are transactional in PostgreSQL, so the role gets all of these steps or none.
        if (Status s = c.exec("BEGIN"); !s) return s;
        Status s;
        for (const std::string& sql : steps)
            if (s = c.exec(sql); !s) break;
        // 42704 is PostgreSQL's code for an undefined object, here the role. It is read before
        // ROLLBACK runs another statement on the connection.
        if (!s && c.sqlState() == "42704")
            s = fail(InvalidArgument, "The database server has no such role.", "Role: " + role);
        if (!s) {
            (void)c.exec("ROLLBACK");
            return s;
        }
        return c.exec("COMMIT");
    }

    // Compares three figures: the records found in each block's key range, the count that block
    // stores, and the table's stored total. Differences are gathered and reported together instead
    // of stopping at the first.
    Status checkTable(const std::string& location) override {
        std::unique_ptr<ServerCursor> cursor;
        if (Status s = openCursor(location, OpenMode::Shared, Access::ReadOnly, &cursor); !s) return s;
        const ServerTableInfo& info = cursor->info();
        ServerConnection& c = cursor->connection();
        // lead(lo) gives each block the next block's start as its exclusive upper end. With blocks
        // starting at empty and K, the first counts keys below K; the last has a NULL end and
        // counts everything from K on.
        PgResult r;
        // Each block's count against its records, the stored count against them all.
        if (Status s =
                c.exec("WITH b AS (SELECT lo, cnt, lead(lo) OVER (ORDER BY lo) AS hi FROM " + info.meta +
                           "te_blocks WHERE tbl = $1) SELECT b.lo, b.cnt, (SELECT count(*) FROM " + info.records +
                           " WHERE _ord >= b.lo AND (b.hi IS NULL OR _ord < b.hi)) FROM b ORDER BY b.lo",
                       {std::to_string(info.id)}, &r);
            !s)
            return s;
        // Prepared as an error up front so that details can be added along the way; it is returned
        // only if sound turns false.
        Status problems = fail(Corrupt, text::kCorrupt);
        bool sound = true;
        std::int64_t total = 0;
        // Rows come sorted by lo, so row 0 is the lowest block. If its lo is not empty, records
        // with smaller keys would belong to no block.
        if (r.rows() == 0 || !r.bytes(0, 0).empty()) {
            sound = false;
            problems.with("The record numbering has no first block.");
        }
        for (int i = 0; i < r.rows(); ++i) {
            // Sums the records found, not the blocks' own counts. Blocks holding 1000 and 500 give
            // 1500, so a stored count of 1501 is reported below.
            total += r.integer(i, 2);
            if (r.integer(i, 1) != r.integer(i, 2)) {
                sound = false;
                problems.with("A numbering block counts " + r.text(i, 1) + " records, it holds " + r.text(i, 2) + ".");
            }
        }
        PgResult t;
        if (Status s =
                c.exec("SELECT count FROM " + info.meta + "te_tables WHERE id = $1", {std::to_string(info.id)}, &t);
            !s)
            return s;
        if (t.integer(0, 0) != total) {
            sound = false;
            problems.with("The stored record count says " + t.text(0, 0) + ", the records are " +
                          std::to_string(total) + ".");
        }
        return sound ? Status{} : problems;
    }

    Status salvageTable(const std::string&, const std::string&, Session::SalvageResult*, bool*) override {
        return fail(InvalidArgument, "A table on a database server is kept by its server; salvage is for table files.");
    }

    Status rewriteTable(const std::string& location) override {
        // Nothing to rewrite: the server keeps its own pages. The table must still be there.
        std::unique_ptr<ServerCursor> cursor;
        return openCursor(location, OpenMode::Exclusive, Access::ReadWrite, &cursor);
    }

    void forgetPassword(const std::string&) noexcept override {}

private:
    /// Opens a cursor on the table at `location` into *out (a std::unique_ptr to it or to
    /// its base); *out is left alone on error.
    template <class Out>
    Status openCursor(const std::string& location, OpenMode mode, Access access, Out* out) {
        const auto where = parseServerLocation(location);
        if (!where) return notAServerTable();
        auto cursor = std::make_unique<ServerCursor>(location, *where, passwords_, ties_, mode, access);
        if (Status s = cursor->open(); !s) return s;
        *out = std::move(cursor);
        return {};
    }

    // Reads the description first, because the id and the quoted table name come from it. Deleting
    // the te_tables row also removes the table's te_fields and te_blocks rows through ON DELETE
    // CASCADE, and one transaction keeps the description and the records table together.
    Status dropTable(const ServerTable& where) {
        ServerConnection c(where.connection, passwords_, &ties_);
        ServerTableInfo info;
        if (Status s = c.connect(); !s) return s;
        if (Status s = readServerTable(c, where, &info); !s) return s;
        if (Status s = c.exec("BEGIN"); !s) return s;
        Status s = c.exec("DELETE FROM " + info.meta + "te_tables WHERE id = $1", {std::to_string(info.id)});
        if (s) s = c.exec("DROP TABLE " + info.records);
        // On failure the comma expression rolls back, ignores that result and returns the original
        // error.
        return s ? c.exec("COMMIT") : ((void)c.exec("ROLLBACK"), s);
    }

    const PasswordList& passwords_;
    const SessionTies& ties_;
};

}  // namespace

}  // namespace engine::detail

// The module's entry points (server_driver.h), looked up by name when the engine loads it.
extern "C" engine::detail::Store* tableEngineServerStore(int version, const engine::detail::PasswordList* passwords,
                                                         const engine::detail::SessionTies* ties,
                                                         engine::Status* status) noexcept {
    using namespace engine::detail;
    // Checked before either pointer is used, since a different interface version could mean
    // different types behind them.
    if (version != kServerDriverVersion) {
        *status = fail(engine::InitFailed, "The server driver does not match the engine.",
                       "Driver interface " + std::to_string(kServerDriverVersion) + ", engine asked for " +
                           std::to_string(version));
        return nullptr;
    }
    // Stays null unless construction completes. An exception leaving this noexcept function would
    // end the process, so the allocation runs inside guarded. The caller takes over the raw
    // pointer.
    Store* store = nullptr;
    *status = guarded([&] {
        store = new ServerStore(*passwords, *ties);
        return engine::Status{};
    });
    return store;
}

extern "C" std::uint64_t tableEngineServerRoundTrips() noexcept { return engine::detail::connectionRoundTrips(); }
