// write_test.cpp — insert, modify and remove: key violations, read-only fields, autoinc,
// record locks between sessions, change detection at post, and the state each error leaves;
// on each driver.
#include "test_support.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace engine_test {
namespace {

using engine::Status;

// Builds the text the engine is expected to give for the holder of a lock. Both sessions of a test
// run in this process, so the one string, with this pid, fits whichever of them holds the record.
std::string me() {
    const passwd* pw = ::getpwuid(::geteuid());
    // Zero-filled, and gethostname is told of one byte less than there is, so a name cut to fit
    // still ends in a null.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return std::string("User: ") + pw->pw_name + " on " + host + " (pid " + std::to_string(::getpid()) + ")";
}

// A session beside the fixture's own, owned by the caller. Cursors opened on it have to go before
// it does, as TwoSessions::TearDown does.
std::unique_ptr<engine::Session> newSession() {
    return std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
}

using WriteTest = DriverTest;

// Two sessions, as two users would have, on one keyed table holding records 1 "a" and 2 "b";
// both cursors stand on the first record.
class TwoSessions : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        const std::string path = createTable("K.DB", keyedSchema());
        other_ = newSession();
        mine = open(path);
        // The second cursor is opened on the second session, so conflicts in these tests arise
        // between sessions and not between two cursors of one.
        theirs = open(path, other_.get());
        ASSERT_TRUE(mine->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
        // Both cursors are placed explicitly: the batch went in through one of them, and the tests
        // below count on each having read record 1 before the other changes anything.
        ASSERT_TRUE(mine->first().ok());
        ASSERT_TRUE(theirs->first().ok());
    }
    void TearDown() override {
        // Cursors go before the session they were opened on, and both before the base fixture
        // clears up.
        mine.reset();
        theirs.reset();
        other_.reset();
        EngineTest::TearDown();
    }

    // Declared ahead of the cursors: members are destroyed in reverse order, so the session
    // outlives them even when TearDown has not reset them.
    std::unique_ptr<engine::Session> other_;
    std::unique_ptr<engine::Cursor> mine, theirs;
};

TEST_P(WriteTest, KeyViolationWritesNothingAndKeepsPosition) {
    auto c = open(createTable("K.DB", keyedSchema()));
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b")}).ok());
    // Stands on record 2, away from the key that is about to clash, so a cursor moved by the
    // failed insert would show up in the read below.
    ASSERT_TRUE(c->setSeqNo(2).ok());
    const Status s = c->insert(rec(1, "again"));
    EXPECT_EQ(s.code, engine::KeyViolation);
    // The front entry of the stack carries the general message, the back one the detail, here the
    // key field at fault.
    EXPECT_EQ(s.stack.front().text, "Key violation.");
    EXPECT_EQ(s.stack.back().context, "Key: Id");
    engine::Record r;
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "b");
    ASSERT_TRUE(c->first().ok());
    // A modify that changes the key is held to the same rule: record 1 cannot become 2 while
    // another record has that key. The column read afterwards shows both records unaltered.
    EXPECT_EQ(c->modify(rec(2, "a")).code, engine::KeyViolation);
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a", "b"}));
}

TEST_P(WriteTest, AutoIncAndReadOnlyFields) {
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc), field("Made", engine::FieldType::Alpha, 10, false, true),
                     field("Note", engine::FieldType::Alpha, 10)};
    schema.keyFieldCount = 1;
    auto c = open(createTable("A.DB", schema));
    EXPECT_TRUE(c->schema().fields[0].readOnly) << "an autoinc field is always read-only";
    // The 77 is not used: the counter gives this record 1, and the blank Id of the next insert
    // gets 2. Made is read-only too, yet an insert may set it.
    ASSERT_TRUE(c->insert({std::int64_t{77}, std::string("first"), std::string("n1")}).ok());
    ASSERT_TRUE(c->insert({std::monostate{}, std::string("second"), std::string("n2")}).ok());
    engine::Record r;
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[0]), "2") << "the cursor is on the new record";
    ASSERT_TRUE(c->first().ok());
    // Of the three values just Note is taken: Id 5 and Made "changed" give way to the stored 1 and
    // "first", with no error.
    ASSERT_TRUE(c->modify({std::int64_t{5}, std::string("changed"), std::string("n3")}).ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[0]) + show(r[1]) + show(r[2]), "1firstn3") << "read-only values are kept on modify";
    // The first read may show what the cursor kept after the modify; reading again after a refresh
    // shows that the table holds the same.
    ASSERT_TRUE(c->refresh().ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[0]) + show(r[1]) + show(r[2]), "1firstn3");
}

// Inserters in several sessions at once, each removing some of what it wrote: every record
// gets an autoinc value of its own, none is lost, and the table's bookkeeping stays right.
TEST_P(WriteTest, ConcurrentInsertersGetDistinctAutoIncValues) {
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc), field("Name", engine::FieldType::Alpha, 10)};
    schema.keyFieldCount = 1;
    const std::string path = createTable("A.DB", schema);
    constexpr int kWriters = 4, kEach = 30;
    // One slot for each writer, sized before the threads start. A thread touches its own slot
    // alone and the main thread reads after the joins, so no mutex is needed.
    std::vector<std::string> errors(kWriters);
    std::vector<std::vector<std::string>> kept(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Session and cursor belong to the thread, so the writers meet in the table and not in
            // a shared engine object.
            auto session = newSession();
            std::unique_ptr<engine::Cursor> c;
            Status s = session->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
            engine::Record r;
            for (int i = 0; s && i < kEach; ++i) {
                if (s = c->insert({std::monostate{}, "w" + std::to_string(w)}); !s) break;
                // Insert leaves the cursor on the new record, so this read gets the Id just
                // assigned to it, and the remove below takes that same record.
                if (s = c->read(&r); !s) break;
                // Every third record goes again: i = 2, 5, ... 29 is 10 of the 30, which leaves 20
                // in `kept` for each writer.
                if (i % 3 == 2)
                    s = c->remove();
                else
                    kept[static_cast<std::size_t>(w)].push_back(show(r[0]));
            }
            // The failure is kept as text and checked on the main thread after the joins; an empty
            // slot means the writer got through.
            if (!s) errors[static_cast<std::size_t>(w)] = s.stack.front().text + " " + s.stack.back().context;
        });
    for (std::thread& t : writers) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    std::vector<std::string> expected;
    for (const auto& k : kept) expected.insert(expected.end(), k.begin(), k.end());
    // Sorted as text, so "10" comes before "2". That does no harm, as the Ids read back are sorted
    // the same way, and equal values end up side by side for adjacent_find.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end()) << "a value handed out twice";
    auto c = open(path);
    std::vector<std::string> ids = column(*c, 0);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
    // 4 * (30 - 10) = 80 records. The count is checked by itself because the comparison above
    // would also hold if both lists were short.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kWriters * (kEach - kEach / 3)));
    EXPECT_TRUE(session_->checkTable(path).ok());
}

TEST_P(TwoSessions, RecordLockNamesTheHolderAndEndsWithTheMove) {
    ASSERT_TRUE(mine->lockRecord().ok());
    ASSERT_TRUE(mine->lockRecord().ok()) << "taking a held lock again is fine";

    // The unary plus turns each lambda into a plain function pointer; lambdas have a type each,
    // and the braced list needs a single one.
    for (auto op : {+[](engine::Cursor& c) { return c.lockRecord(); }, +[](engine::Cursor& c) { return c.remove(); },
                    +[](engine::Cursor& c) { return c.modify(rec(1, "x")); }}) {
        const Status s = op(*theirs);
        EXPECT_EQ(s.code, engine::RecordLocked);
        EXPECT_EQ(s.stack.front().text, "Record locked by another user.");
        // On a server the holder's database role too.
        EXPECT_EQ(s.stack.back().context, me() + (GetParam() == Driver::Server ? ", database role browse_user" : ""));
    }
    ASSERT_TRUE(theirs->next().ok());
    EXPECT_TRUE(theirs->lockRecord().ok()) << "other records are free";
    ASSERT_TRUE(mine->next().ok());
    // Both cursors are on record 2 now, and the lock taken by the other session stands in the way.
    EXPECT_EQ(mine->lockRecord().code, engine::RecordLocked);
    ASSERT_TRUE(mine->prior().ok());
    ASSERT_TRUE(theirs->prior().ok());
    // Record 1 was locked twice, yet the single move away freed it: repeated locks are not
    // counted. The other session's step back likewise gave up record 2.
    EXPECT_TRUE(theirs->lockRecord().ok()) << "the move released the first lock";
    ASSERT_TRUE(theirs->unlockRecord().ok());
    EXPECT_TRUE(mine->lockRecord().ok());
    EXPECT_EQ(column(*theirs, 1), (std::vector<std::string>{"a", "b"}));
}

TEST_P(TwoSessions, ErrorAtModifyKeepsTheLock) {
    ASSERT_TRUE(mine->lockRecord().ok());
    // An empty string counts as no value for a required field. The refused modify leaves the lock
    // in place, so the user can correct the value and post again without losing the record.
    EXPECT_EQ(mine->modify(rec(1, "")).code, engine::RequiredField);
    EXPECT_EQ(theirs->lockRecord().code, engine::RecordLocked);
    ASSERT_TRUE(mine->modify(rec(1, "ok")).ok());
    EXPECT_TRUE(theirs->lockRecord().ok()) << "modify released the lock";
}

TEST_P(TwoSessions, PostDetectsChangeOrDeleteElsewhere) {
    ASSERT_TRUE(theirs->modify(rec(1, "theirs")).ok());

    // This cursor read record 1 in SetUp, before the other session's change, and took no lock, so
    // the difference is found when it posts.
    Status s = mine->modify(rec(1, "mine"));
    EXPECT_EQ(s.code, engine::RecordChanged);
    EXPECT_EQ(s.stack.front().text, "Record changed by another user.");
    ASSERT_TRUE(mine->refresh().ok());
    engine::Record r;
    ASSERT_TRUE(mine->read(&r).ok());
    EXPECT_EQ(show(r[1]), "theirs") << "nothing was overwritten";
    ASSERT_TRUE(mine->modify(rec(1, "mine")).ok()) << "after re-reading, the post goes through";

    // The order matters: this cursor has to be on record 2 before the other session removes it, or
    // it would have no stale record to post.
    ASSERT_TRUE(mine->next().ok());
    ASSERT_TRUE(theirs->last().ok());
    ASSERT_TRUE(theirs->remove().ok());
    s = mine->modify(rec(2, "mine"));
    EXPECT_EQ(s.code, engine::RecordDeleted);
    EXPECT_EQ(s.stack.front().text, "Record deleted by another user.");
    EXPECT_EQ(mine->lockRecord().code, engine::RecordDeleted);
    // What is left is record 1 with the second, accepted post; the refused modify did not bring
    // record 2 back.
    EXPECT_EQ(column(*theirs, 1), (std::vector<std::string>{"mine"}));
}

TEST_P(WriteTest, RemovePositionsOnTheFollowingRecord) {
    auto c = open(createTable("K.DB", keyedSchema()));
    ASSERT_TRUE(c->insertBatch({rec(1, "a"), rec(2, "b"), rec(3, "c")}).ok());
    engine::Record r;
    std::int64_t n = 0;
    ASSERT_TRUE(c->setSeqNo(2).ok());
    ASSERT_TRUE(c->remove().ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "c");
    ASSERT_TRUE(c->seqNo(&n).ok());
    // The number stays 2 while the record behind it changes: "c" has moved up into the place of
    // the removed "b".
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(c->remove().ok());
    ASSERT_TRUE(c->read(&r).ok());
    EXPECT_EQ(show(r[1]), "a") << "no record follows: the one before it";
    ASSERT_TRUE(c->remove().ok());
    // With the last record gone the cursor has nothing to stand on: reading reports no current
    // record, while moving on reports the end.
    EXPECT_EQ(c->read(&r).code, engine::NoCurrentRecord);
    EXPECT_EQ(c->next().code, engine::AtEnd);
    ASSERT_TRUE(c->recordCount(&n).ok());
    EXPECT_EQ(n, 0);
}

TEST_P(WriteTest, ReadOnlyAccessRefusesWrites) {
    const std::string path = createTable("K.DB", keyedSchema());
    // The writing cursor is a temporary that is gone at the end of this statement, before the
    // table is opened read-only.
    ASSERT_TRUE(open(path)->insert(rec(1, "a")).ok());
    std::unique_ptr<engine::Cursor> c;
    ASSERT_TRUE(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadOnly, &c).ok());
    EXPECT_FALSE(c->canModify());
    ASSERT_TRUE(c->first().ok());
    // The four calls run from left to right while the list is built, before the first check. Each
    // is refused, so none disturbs the position the next one needs.
    for (const Status& s : {c->insert(rec(2, "b")), c->lockRecord(), c->modify(rec(1, "x")), c->remove()}) {
        EXPECT_EQ(s.code, engine::ReadOnlyTable);
        EXPECT_EQ(s.stack.front().text, "Table is read only.");
    }
    EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a"}));
}

// A bulk write's source that hands out one good batch, then fails: by a status, or by
// throwing, as a caller's code may.
class FailingSource : public engine::RecordSource {
public:
    explicit FailingSource(bool throws) : throws_(throws) {}
    Status next(std::vector<engine::Record>* batch) override {
        // Failing on the second call rather than the first means the engine has already accepted
        // records that it must then undo.
        if (calls_++ == 0) {
            *batch = {rec(10, "j"), rec(11, "k")};
            return {};
        }
        if (throws_) throw std::runtime_error("source failed");
        return Status::error(engine::IoError, "Source failed.");
    }

private:
    bool throws_;
    int calls_ = 0;
};

TEST_F(EngineTest, FailingSourceLeavesTablesAsTheyWere) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "fails");
        const std::string path = createTable(throws ? "T.DB" : "F.DB", keyedSchema());
        auto c = open(path);
        ASSERT_TRUE(c->insert(rec(1, "a")).ok());
        FailingSource appending(throws);
        std::int64_t added = -1;
        const Status s = c->appendRecords(appending, &added);
        // An exception from the source does not pass through the engine: it comes back as status
        // Internal, while a status the source returns keeps its own code.
        EXPECT_EQ(s.code, throws ? engine::Internal : engine::IoError);
        EXPECT_EQ(column(*c, 1), (std::vector<std::string>{"a"})) << "nothing of the write is kept";
        ASSERT_TRUE(c->insert(rec(2, "b")).ok()) << "the table takes the next write";
        // Read through a cursor opened afresh, so the check does not rest on what the writing
        // cursor remembers.
        EXPECT_EQ(column(*open(path), 1), (std::vector<std::string>{"a", "b"}));

        const std::string built = file(throws ? "BT.DB" : "BF.DB");
        FailingSource building(throws);
        EXPECT_EQ(session_->buildTable(built, keyedSchema(), building, &added).code,
                  throws ? engine::Internal : engine::IoError);
        EXPECT_EQ(added, 0);
        std::unique_ptr<engine::Cursor> none;
        // The failed build must not have put a table under its final name.
        EXPECT_EQ(session_->openTable("", built, engine::OpenMode::Shared, engine::Access::ReadWrite, &none).code,
                  engine::TableNotFound);
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
                << "left behind: " << entry.path();
    }
}

// A bulk write's source that hands out the given records in one batch.
class GivenRecords final : public engine::RecordSource {
public:
    explicit GivenRecords(std::vector<engine::Record> recs) : recs_(std::move(recs)) {}
    Status next(std::vector<engine::Record>* batch) override {
        *batch = std::move(recs_);
        // A moved-from vector is valid but its contents are unspecified. Clearing it makes the
        // second call hand out an empty batch, which ends the source.
        recs_.clear();
        return {};
    }

private:
    std::vector<engine::Record> recs_;
};

// A build's source of `count` keyed records in batches of 1000 (keys 1, 2, ...), one of which,
// record `bad`, is spoilt by `spoil`.
class SpoiltSource final : public engine::RecordSource {
public:
    SpoiltSource(std::int64_t count, std::int64_t bad, void (*spoil)(engine::Record*))
        : count_(count), bad_(bad), spoil_(spoil) {}
    Status next(std::vector<engine::Record>* batch) override {
        // `done_` carries on between calls, so 3500 records come as 1000, 1000, 1000 and 500, then
        // an empty batch for the end. The batch has to arrive empty, since records are appended
        // until it holds 1000.
        for (; done_ < count_ && batch->size() < 1000; ++done_) {
            batch->push_back(rec(done_ + 1, "r" + std::to_string(done_ + 1)));
            if (done_ + 1 == bad_) spoil_(&batch->back());
        }
        return {};
    }

private:
    // `bad_` is a record number counted from 1; `done_` is how many records have been made so far.
    std::int64_t count_, bad_, done_ = 0;
    void (*spoil_)(engine::Record*);
};

struct SpoiltBuild {
    const char* name;
    std::int64_t bad;
    void (*spoil)(engine::Record*);
    std::uint16_t code;
    const char* place;  // the context naming the record; "" when none can be named
};
// Parameterised by the kind of bad record instead of the driver, so it has its own instantiation
// below.
class BuildRefuses : public EngineTest, public testing::WithParamInterface<SpoiltBuild> {};

// Whichever batch holds it and whether its values or its key are at fault, a bad record
// stops the build with its number, and no table (nor any scrap of one) is left.
TEST_P(BuildRefuses, ABadRecordAndLeavesNothing) {
    const SpoiltBuild& c = GetParam();
    SpoiltSource source(3500, c.bad, c.spoil);
    const std::string path = file("B.DB");
    std::int64_t added = -1;
    const Status s = session_->buildTable(path, keyedSchema(), source, &added);
    EXPECT_EQ(s.code, c.code);
    bool named = false;
    // All entries are searched, as the one naming the record need not be first or last in the
    // stack. A case with an empty place accepts any stack.
    for (const engine::ErrorEntry& e : s.stack) named = named || e.context == c.place;
    EXPECT_TRUE(named || !*c.place) << "no entry names " << c.place;
    EXPECT_EQ(added, 0);
    // Matches by the start of the name, so files kept beside the table under a longer name are
    // caught along with the table itself.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        if (entry.path().filename().string().rfind("B.DB", 0) == 0) ADD_FAILURE() << "left behind: " << entry.path();
}

// With batches of 1000, record 2500 is in the third and 1500 in the second. Record 1500 repeats
// the key just before it and can be named; record 3000 repeats key 10 from far back, out of key
// order, and no number is expected.
INSTANTIATE_TEST_SUITE_P(
    , BuildRefuses,
    testing::Values(
        SpoiltBuild{"TooLongInTheThirdBatch", 2500, [](engine::Record* r) { (*r)[1] = std::string(30, 'x'); },
                    engine::ValueTooLong, "Record 2500"},
        SpoiltBuild{"RequiredMissingInTheFirstBatch", 7, [](engine::Record* r) { (*r)[1] = std::monostate{}; },
                    engine::RequiredField, "Record 7"},
        SpoiltBuild{"KeyRepeatedInTheSecondBatch", 1500, [](engine::Record* r) { (*r)[0] = std::int64_t{1499}; },
                    engine::KeyViolation, "Record 1500"},
        SpoiltBuild{"WrongValueCountInTheLastBatch", 3500, [](engine::Record* r) { r->pop_back(); },
                    engine::InvalidArgument, "Record 3500"},
        SpoiltBuild{"KeyRepeatedOutOfOrder", 3000, [](engine::Record* r) { (*r)[0] = std::int64_t{10}; },
                    engine::KeyViolation, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A build keeps the AutoInc values it is given and assigns the others from past the highest
// so far; a given value outside 1 to 2^31-1, or a counter run past it, stops the build with
// the record's number.
TEST_F(EngineTest, BuildAssignsAutoIncOrNamesTheRecordOutOfRange) {
    using V = engine::Value;
    // A blank Id, which asks the engine to assign one.
    const V none = std::monostate{};
    auto id = [](std::int64_t v) { return V{v}; };
    struct Case {
        const char* name;
        std::vector<V> ids;
        std::uint16_t code;
        std::vector<std::string> expect;  // Ok: the Ids in key order, then the next insert's; else the place
    };
    // In the first case 5 is kept, the blank gets 6, 3 is kept without lowering the counter, and
    // the next blank gets 7; the insert after the build gets 8. 1 << 31 is 2147483648, one above
    // the limit, and the last case starts at the limit, so its blank has no value left.
    const Case cases[] = {
        {"GivenKeptOthersPastThem", {id(5), none, id(3), none}, engine::Ok, {"3", "5", "6", "7", "8"}},
        {"ZeroGiven", {id(1), id(0)}, engine::ValueOutOfRange, {"Record 2"}},
        {"AboveLongGiven", {id(std::int64_t{1} << 31)}, engine::ValueOutOfRange, {"Record 1"}},
        {"CounterPastLong", {id(2147483647), none}, engine::ValueOutOfRange, {"Record 2"}},
    };
    engine::Schema schema;
    schema.fields = {field("Id", engine::FieldType::AutoInc), field("Name", engine::FieldType::Alpha, 10)};
    schema.keyFieldCount = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<engine::Record> recs;
        for (const V& given : c.ids) recs.push_back({given, std::string("n")});
        GivenRecords source(std::move(recs));
        const std::string path = file(std::string(c.name) + ".DB");
        std::int64_t added = -1;
        const Status s = session_->buildTable(path, schema, source, &added);
        ASSERT_EQ(s.code, c.code);
        // The code already matched, so a failed status here is the expected refusal; there is no
        // table to open and the case ends.
        if (!s) {
            bool named = false;
            for (const engine::ErrorEntry& e : s.stack) named = named || e.context == c.expect.front();
            EXPECT_TRUE(named) << "no entry names " << c.expect.front();
            EXPECT_EQ(added, 0);
            continue;
        }
        auto cur = open(path);
        // Shows that the finished table took over the build's counter: this insert has to continue
        // after the highest Id, not start again from 1.
        ASSERT_TRUE(cur->insert({none, std::string("new")}).ok());
        EXPECT_EQ(column(*cur, 0), c.expect);
    }
}

// Runs the tests of these two fixtures once for each driver; the TEST_F ones above run once, on
// the plain EngineTest fixture.
INSTANTIATE_FOR_EACH_DRIVER(WriteTest);
INSTANTIATE_FOR_EACH_DRIVER(TwoSessions);

}  // namespace
}  // namespace engine_test
