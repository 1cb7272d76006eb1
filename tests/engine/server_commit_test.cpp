// server_commit_test.cpp — a write on a server table is done only once the server confirmed
// its commit: a commit the server refuses (a deferred constraint trigger) fails the write with
// the server's text on every write path, leaves the stored table as it was, and leaves the
// cursor able to retry (the record lock still held).
#include "test_support.h"

#include "pg_server.h"

#include <functional>

namespace engine_test {
namespace {

using engine::Status;

std::string entries(const Status& s) {
    std::string all;
    for (const auto& e : s.stack) all += e.text + " | " + e.context + "\n";
    return all;
}

class ServerCommit : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        useDriver(Driver::Server);
        // A switch the tests turn on, and a trigger at commit on every table the engine
        // writes in the schema that refuses while it is on.
        sql("CREATE TABLE " + q("refuse") + "(r_on boolean); INSERT INTO " + q("refuse") +
            " VALUES(false);"
            "GRANT SELECT ON " +
            q("refuse") +
            " TO PUBLIC;"
            "CREATE FUNCTION " +
            q("refuse_now") +
            "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF (SELECT r_on FROM " +
            q("refuse") +
            ") THEN RAISE EXCEPTION 'refused at commit'; END IF;"
            " RETURN NULL; END $$");
    }
    std::string q(const std::string& name) const { return "\"" + schema_ + "\".\"" + name + "\""; }
    std::string sql(const std::string& statements) const { return test_pg::sharedServer().sql(statements); }
    /// Puts the refusing trigger on `table` of the schema.
    void guard(const std::string& table) {
        sql("CREATE CONSTRAINT TRIGGER refuse AFTER INSERT OR UPDATE OR DELETE ON " + q(table) +
            " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION " + q("refuse_now") + "()");
    }
    void refusing(bool on) { sql("UPDATE " + q("refuse") + " SET r_on = " + (on ? "true" : "false")); }
    /// What a reader sees of the schema: the records and the engine's own rows.
    std::string stored() const {
        return sql(
            "SELECT concat_ws(' / ', (SELECT string_agg(\"Id\" || '=' || \"Name\", ',' ORDER BY \"Id\") FROM " +
            q("K") +
            "), (SELECT string_agg(name || ':' || count || ':' || coalesce(password, '-'), ',' ORDER BY name) FROM " +
            q("te_tables") + "), (SELECT string_agg(cnt::text, ',' ORDER BY lo) FROM " + q("te_blocks") + "))");
    }
};

class Records final : public engine::RecordSource {
public:
    engine::Status next(std::vector<engine::Record>* batch) override {
        if (!given_) batch->push_back(rec(7, "g"));
        given_ = true;
        return {};
    }

private:
    bool given_ = false;
};

// Every write path against a commit the server refuses: the error carries the server's text,
// the stored rows are as before, the cursor keeps its record lock (the record still in edit
// for the user to correct, retry or cancel), and the same write goes through once the server
// takes it.
TEST_F(ServerCommit, RefusedCommitFailsEveryWritePath) {
    const std::string path = createTable("K.DB", keyedSchema());
    for (const char* table : {"K", "te_tables", "te_blocks"}) guard(table);
    auto c = open(path);
    const Status filled = c->insertBatch({rec(1, "a"), rec(2, "b")});
    ASSERT_TRUE(filled.ok()) << entries(filled);
    auto other = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    auto theirs = open(path, other.get());
    struct Case {
        const char* what;
        std::function<Status()> write;
        bool editing;  // a record in edit: its lock stays held
    };
    const Case cases[] = {
        {"modify",
         [&] { return c->first().ok() && c->lockRecord().ok() ? c->modify(rec(1, "new")) : Status::error(1, "setup"); },
         true},
        {"modify moving the record",
         [&] { return c->first().ok() ? c->modify(rec(9, "moved")) : Status::error(1, "setup"); }, false},
        {"insert", [&] { return c->insert(rec(3, "c")); }, false},
        {"remove", [&] { return c->first().ok() && c->lockRecord().ok() ? c->remove() : Status::error(1, "setup"); },
         true},
        {"batch insert",
         [&] {
             return c->insertBatch({rec(4, "d"), rec(5, "e")});
         },
         false},
        {"append (import, copy)",
         [&] {
             Records r;
             std::int64_t n = 0;
             return c->appendRecords(r, &n);
         },
         false},
        {"password (the cursors closed: it takes the table alone)",
         [&] {
             c.reset();
             theirs.reset();
             return session_->setTablePassword(path, "secret");
         },
         false},
        {"build a table",
         [&] {
             Records r;
             return session_->buildTable(where("B.DB"), keyedSchema(), r, nullptr);
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string before = stored();
        refusing(true);
        const Status s = k.write();
        refusing(false);
        EXPECT_FALSE(s.ok());
        EXPECT_NE(entries(s).find("refused at commit"), std::string::npos) << entries(s);
        EXPECT_EQ(stored(), before);
        if (k.editing) {
            ASSERT_TRUE(theirs->first().ok());
            EXPECT_EQ(theirs->lockRecord().code, engine::RecordLocked) << "the lock stays with the record in edit";
            EXPECT_TRUE(c->unlockRecord().ok());
        }
        const Status again = k.write();
        EXPECT_TRUE(again.ok()) << entries(again);
        EXPECT_NE(stored(), before);
        if (c) (void)c->unlockRecord();
    }
    ASSERT_TRUE(session_->addPassword("secret").ok());
    EXPECT_TRUE(session_->checkTable(path).ok());
}

}  // namespace
}  // namespace engine_test
