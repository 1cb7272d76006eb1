// lock_file_test.cpp — a table's lock and companion files against other users: planted links
// and other unsafe lock and companion files refused by name, the lock file's mode following the
// table's, readers (other users, when run as root) who can neither block a writer nor leave
// files behind; the names of those files, refused as table names, never deleted or written over
// when a table has them, and the leftovers of killed builds removed.
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace engine_test {
namespace {

using engine::Status;

// Both numbers double as group ids in the chown and asUser calls, so each user gets a group of its
// own. The exception is the folder in PlantedCompanion, which belongs to kOwner but has kOther's
// group, so that the planter may write there.
constexpr uid_t kOwner = 65534;  // "nobody": owns the table in the shared-folder cases
// The ForeignOwner case spells this user's name out as "daemon"; the other tests get it through
// userName.
constexpr uid_t kOther = 1;  // "daemon": another user who may only read it

// Owner name as the tests expect it in engine messages. Account names for a uid differ between
// systems, so it is looked up; a uid without an account gives, for example, "uid 65534".
std::string userName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// Binary mode keeps the bytes exact for before-and-after comparisons. A file that cannot be opened
// gives an empty string, not a failure.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares whole strings, not parts of them, so expected text needs its "File: " or "Table: "
// prefix and its final full stop. The position in the stack does not matter here; tests that care
// which entry comes first look at stack.front().
bool hasEntry(const Status& s, const std::string& text) {
    for (const auto& e : s.stack)
        if (e.text == text || e.context == text) return true;
    return false;
}

/// The names in a folder.
std::set<std::string> listing(const std::string& dir) {
    // A set compares equal whatever order readdir returns, so two listings can be checked with one
    // EXPECT_EQ. A folder that cannot be opened gives an empty set.
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// One way to put something wrong at the lock file's path. `plant` gets that path and a private
// file it may link to; `why` must equal a whole entry of the error stack. needsRoot marks cases
// that call chown.
struct UnsafeCase {
    const char* name;
    bool needsRoot;
    std::function<void(const std::string& lock, const std::string& victim)> plant;
    const char* why;
};

class UnsafeLockFile : public EngineTest, public testing::WithParamInterface<UnsafeCase> {};

// Plants the case's object where the lock file belongs, then opens the table for writing and for
// reading. Both opens must fail with the same first entry and name the lock file, the reason and
// the table. The victim is checked last, so that a change made by either open would show.
TEST_P(UnsafeLockFile, IsRefusedByNameAndLeftAlone) {
    const UnsafeCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    const std::string table = createTable("T.DB", keyedSchema());
    const std::string lock = table + ".lck";
    const std::string victim = file("private.txt");
    // The temporary stream closes at the end of the statement, so all 300 bytes are on disk before
    // the plant links to the file.
    std::ofstream(victim) << std::string(300, 'v');
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    // symlink, link, mkdir and mkfifo all fail if the name is taken, so the plants rely on
    // createTable leaving no lock file behind.
    c.plant(lock, victim);
    for (const auto access : {engine::Access::ReadWrite, engine::Access::ReadOnly}) {
        std::unique_ptr<engine::Cursor> cursor;
        const Status s = session_->openTable("", table, engine::OpenMode::Shared, access, &cursor);
        EXPECT_EQ(s.code, engine::IoError);
        // Must stay fatal: front() on an empty stack in the next check is undefined.
        ASSERT_FALSE(s.stack.empty());
        EXPECT_EQ(s.stack.front().text, "Unsafe lock file.");
        EXPECT_TRUE(hasEntry(s, "File: " + lock)) << "the lock file is named";
        EXPECT_TRUE(hasEntry(s, c.why)) << c.why;
        EXPECT_TRUE(hasEntry(s, "Table: " + table));
    }
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions plus setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the victim's mode is untouched";
    EXPECT_EQ(readAll(victim), std::string(300, 'v')) << "and so is its content";
}

INSTANTIATE_TEST_SUITE_P(, UnsafeLockFile,
                         testing::Values(UnsafeCase{"PlantedLink", false,
                                                    [](const std::string& lock, const std::string& victim) {
                                                        ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
                                                    },
                                                    "It is a symbolic link."},
                                         UnsafeCase{"DanglingLink", false,
                                                    [](const std::string& lock, const std::string& victim) {
                                                        // symlink does not check its target, so the link can
                                                        // point at a name that does not exist.
                                                        ASSERT_EQ(::symlink((victim + ".new").c_str(), lock.c_str()),
                                                                  0);
                                                    },
                                                    "It is a symbolic link."},
                                         UnsafeCase{"HardLink", false,
                                                    [](const std::string& lock, const std::string& victim) {
                                                        // The result is a regular file with mode 0600 and
                                                        // the tester's own uid; only its link count of 2
                                                        // sets it apart from a proper lock file.
                                                        ASSERT_EQ(::link(victim.c_str(), lock.c_str()), 0);
                                                    },
                                                    "It has more than one name (a hard link)."},
                                         UnsafeCase{"Folder", false,
                                                    [](const std::string& lock, const std::string&) {
                                                        ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
                                                    },
                                                    "It is not a regular file."},
                                         UnsafeCase{"Fifo", false,
                                                    [](const std::string& lock, const std::string&) {
                                                        // A plain open of a FIFO for reading waits until a
                                                        // writer comes, so an engine that opened it without
                                                        // checking could hang here instead of failing.
                                                        ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
                                                    },
                                                    "It is not a regular file."},
                                         UnsafeCase{"ForeignOwner", true,
                                                    [](const std::string& lock, const std::string&) {
                                                        std::ofstream{lock};
                                                        // With mode 0600 nobody but the owner has access,
                                                        // which leaves the foreign owner as the only thing
                                                        // to refuse.
                                                        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
                                                        ASSERT_EQ(::chown(lock.c_str(), kOther, kOther), 0);
                                                    },
                                                    "It belongs to daemon, who may not write the table."}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening with O_CREAT follows a dangling link and creates its target. Besides the failed open,
// the test therefore checks that the target's name still does not exist.
TEST_F(EngineTest, DanglingLinkCreatesNothing) {
    const std::string table = createTable("T.DB", keyedSchema());
    ASSERT_EQ(::symlink(file("made-by-link").c_str(), (table + ".lck").c_str()), 0);
    std::unique_ptr<engine::Cursor> cursor;
    EXPECT_FALSE(session_->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadWrite, &cursor).ok());
    EXPECT_NE(::access(file("made-by-link").c_str(), F_OK), 0);
}

// A class counts only if it may write the table: 0664 gives 0660, because the group writes and
// others merely read, while 0640 gives 0600, because the group merely reads.
struct ModeCase {
    const char* name;
    mode_t table;
    mode_t lock;  // expected: read and write for exactly the classes that may write the table
};

class LockFileMode : public EngineTest, public testing::WithParamInterface<ModeCase> {};

// Sets the table's mode, lets an open create the lock file, then compares the lock file's mode and
// group with what the table calls for.
TEST_P(LockFileMode, FollowsWhoMayWriteTheTable) {
    const ModeCase& c = GetParam();
    const std::string table = createTable("T.DB", keyedSchema());
    ASSERT_EQ(::chmod(table.c_str(), c.table), 0);
    // Under this umask a file created with 0660 or 0666 would end up as 0600, so GroupWrites and
    // AllWrite fail if the engine leaves the mode to open() alone. The umask belongs to the whole
    // process and is put back before the checks.
    const mode_t old = ::umask(077);  // the lock file's mode does not come from the umask
    {
        // The cursor is closed at the end of this block; the lock file has to outlast it for the
        // checks below.
        auto cursor = open(table);
        ASSERT_TRUE(cursor);
    }
    ::umask(old);
    struct stat lock, data;
    // lstat looks at the entry itself, so a link in its place would not pass for the file it
    // points to.
    ASSERT_EQ(::lstat((table + ".lck").c_str(), &lock), 0);
    ASSERT_EQ(::stat(table.c_str(), &data), 0);
    EXPECT_EQ(lock.st_mode & 07777, c.lock);
    EXPECT_EQ(lock.st_gid, data.st_gid) << "the table's group";
}

INSTANTIATE_TEST_SUITE_P(, LockFileMode,
                         testing::Values(ModeCase{"OwnerWrites", 0644, 0600}, ModeCase{"GroupWrites", 0664, 0660},
                                         ModeCase{"AllWrite", 0666, 0666}, ModeCase{"Private", 0600, 0600},
                                         ModeCase{"GroupReads", 0640, 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through both answers to a lock file that is too wide: with no cursor open it is replaced
// and the open succeeds; with `holder` open the next open is refused and the file stays.
TEST_F(EngineTest, WideLockFileIsReplacedWhenUnusedRefusedWhenInUse) {
    // Lock files of older versions gave everyone who could read the table read access.
    const std::string table = createTable("T.DB", keyedSchema());
    const std::string lock = table + ".lck";
    // Creates the lock file and closes the cursor at once, so that the file exists but nobody uses
    // it when its mode is widened.
    open(table).reset();
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    struct stat before, after;
    ASSERT_EQ(::stat(lock.c_str(), &before), 0);
    auto holder = open(table);
    ASSERT_TRUE(holder) << "unused: replaced";
    ASSERT_EQ(::stat(lock.c_str(), &after), 0);
    // A new inode number shows another file took its place. Narrowing the old one would not be
    // enough, since a descriptor opened while it was wide stays usable after a chmod.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    ASSERT_TRUE(holder->insert(rec(1, "a")).ok());

    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // now wide while `holder` uses it
    std::unique_ptr<engine::Cursor> other;
    const Status s = session_->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadWrite, &other);
    EXPECT_EQ(s.code, engine::IoError);
    EXPECT_EQ(s.stack.front().text, "Unsafe lock file.");
    EXPECT_TRUE(hasEntry(s, "Users who may not write the table can open it (owner " + userName(::geteuid()) + ")."));
    struct stat still;
    ASSERT_EQ(::stat(lock.c_str(), &still), 0);
    // Locks belong to the inode. If the file were swapped under `holder`, later users would lock a
    // different file and neither side would see the other's locks.
    EXPECT_EQ(still.st_ino, after.st_ino) << "a lock file in use is never replaced";
}

/// A shared folder (sticky, writable by all) holding T.DB, owned by kOwner and writable only by it.
class SharedFolder : public EngineTest {
protected:
    // Root builds the table first and hands it to kOwner afterwards. Each test then starts with
    // one row, "a", and no lock file, so the first writer has to create it.
    void SetUp() override {
        EngineTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        // Other users need search permission on the test's folder to reach anything below it.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        shared_ = file("shared");
        ASSERT_EQ(::mkdir(shared_.c_str(), 0755), 0);
        // The umask applies to mkdir but not to chmod, so the sticky, world-writable mode is set
        // in a step of its own.
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        table_ = createTable("shared/T.DB", keyedSchema());
        {
            // This open also creates the lock file, which the chown below requires to exist.
            auto c = open(table_);
            ASSERT_TRUE(c->insert(rec(1, "a")).ok());
        }
        for (const char* suffix : {"", ".lck"}) ASSERT_EQ(::chown((table_ + suffix).c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(table_.c_str(), 0644), 0);
        ::unlink((table_ + ".lck").c_str());
    }

    // Gives forked children, other users and the second writer a session of their own beside the
    // fixture's session_.
    static std::unique_ptr<engine::Session> newSession() {
        return std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
    }

    std::string shared_, table_;
};

// A user who may only read the table opens it, counts and reads its row; the folder's listing must
// be the same afterwards. Then the owner opens the table and inserts, which would fail if the
// reader had left something in the way.
TEST_F(SharedFolder, ReaderLeavesNoFilesAndOwnerKeepsWriting) {
    const auto before = listing(shared_);
    // The lambda's number comes back as `read` and tells which step failed: 1 the open, 2
    // canModify, 3 the row count or contents.
    const int read = asUser(kOther, kOther, [&] {
        auto s = newSession();
        std::unique_ptr<engine::Cursor> c;
        // Asks for ReadWrite on purpose: the open must still succeed for a reader, and canModify
        // then reports that writing is not possible.
        if (!s->openTable("", table_, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok()) return 1;
        if (c->canModify()) return 2;
        std::int64_t n = 0;
        if (!c->recordCount(&n).ok() || n != 1 || column(*c, 1) != std::vector<std::string>{"a"}) return 3;
        return 0;
    });
    EXPECT_EQ(read, 0);
    EXPECT_EQ(listing(shared_), before) << "the reader created no file";
    const int wrote = asUser(kOwner, kOwner, [&] {
        auto s = newSession();
        std::unique_ptr<engine::Cursor> c;
        if (!s->openTable("", table_, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok()) return 1;
        return c->insert(rec(2, "b")).ok() ? 0 : 2;
    });
    EXPECT_EQ(wrote, 0) << "the owner still writes";
}

// Keeps a reader in a child process with the table open while the parent writes from two sessions
// and then opens the table exclusively. The pipes fix the order: the child reports once it has the
// table open, the parent does its writes, and only then is the child told to refresh and count.
TEST_F(SharedFolder, ReaderCannotBlockWritersAndSeesTheirCommits) {
    int toReader[2], fromReader[2];
    ASSERT_EQ(::pipe(toReader), 0);
    ASSERT_EQ(::pipe(fromReader), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        // The order matters: after setuid the process is no longer root and could not change its
        // groups. The child leaves through _exit everywhere, so that it does not run the exit
        // handlers of the test process it was copied from.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(99);
        auto s = newSession();
        std::unique_ptr<engine::Cursor> c;
        if (!s->openTable("", table_, engine::OpenMode::Shared, engine::Access::ReadOnly, &c).ok()) ::_exit(1);
        // The hostile part: a reader must not even get a descriptor to lock in.
        const std::string lock = table_ + ".lck";
        const bool locked = ::open(lock.c_str(), O_RDONLY) >= 0 || ::open(lock.c_str(), O_RDWR) >= 0;
        char go = locked ? 'L' : 'r';
        // Reports the result of the attempt, then blocks with the cursor still open, so the
        // parent's writes all happen beside an open reader.
        if (::write(fromReader[1], &go, 1) != 1 || ::read(toReader[0], &go, 1) != 1) ::_exit(2);
        // Three rows are expected: "a" from SetUp, and "b" and "c" inserted by the parent's two
        // sessions while this process waited.
        std::int64_t n = 0;
        Status st = c->refresh();
        if (st.ok()) st = c->recordCount(&n);
        if (!st.ok()) {
            for (const auto& e : st.stack) std::fprintf(stderr, "reader: %s %s\n", e.text.c_str(), e.context.c_str());
            ::_exit(3);
        }
        ::_exit(n == 3 && column(*c, 1) == std::vector<std::string>{"a", "b", "c"} ? 0 : 4);
    }
    char state = 0;
    ASSERT_EQ(::read(fromReader[0], &state, 1), 1);
    EXPECT_EQ(state, 'r') << "the reader could open the lock file";
    // Writers (root here; locks bind root as well) work as if the reader were not there.
    auto second = newSession();
    {
        auto c = open(table_);
        ASSERT_TRUE(c);
        // lockRecord needs a current record, and first() provides it.
        ASSERT_TRUE(c->first().ok());
        EXPECT_TRUE(c->lockRecord().ok());
        // Writes the same text back, so that the reader's expected rows stay "a", "b", "c".
        EXPECT_TRUE(c->modify(rec(1, "a")).ok());
        EXPECT_TRUE(c->insert(rec(2, "b")).ok());
        // `c` is still open, so two sessions have the table open for writing at once. Both cursors
        // close with the block, before the exclusive open.
        auto d = open(table_, second.get());
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->insert(rec(3, "c")).ok());
    }
    std::unique_ptr<engine::Cursor> exclusive;
    EXPECT_TRUE(second->openTable("", table_, engine::OpenMode::Exclusive, engine::Access::ReadWrite, &exclusive).ok())
        << "a reader does not hold off even an exclusive open";
    // `exclusive` stays open until the reader has ended, so the reader's refresh and count also
    // have to work beside an exclusive holder.
    ASSERT_EQ(::write(toReader[1], "g", 1), 1);
    int st = 0;
    ::waitpid(reader, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reader status " << st;
    for (int fd : {toReader[0], toReader[1], fromReader[0], fromReader[1]}) ::close(fd);
    // Closed before the listing, so that the check sees the folder as it is once nobody uses the
    // table.
    exclusive.reset();
    for (const std::string& name : listing(shared_)) {
        struct stat f;
        ASSERT_EQ(::lstat((shared_ + "/" + name).c_str(), &f), 0);
        EXPECT_NE(f.st_uid, kOther) << name << " was left by the reader";
    }
}

// Plants a -wal that the table's owner can read but not write, then opens the table as that owner.
// The error must name the file and its owner, so that somebody knows what to remove.
TEST_F(SharedFolder, WriterNamesCompanionFileItCannotUse) {
    // What a reader of an older version left behind: a -wal only its creator may write.
    const std::string wal = table_ + "-wal";
    std::ofstream{wal};
    ASSERT_EQ(::chown(wal.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(wal.c_str(), 0644), 0);
    // The results 1 to 4 stand for the four checks in their order: code, first entry, file name,
    // owner.
    const int result = asUser(kOwner, kOwner, [&] {
        auto s = newSession();
        std::unique_ptr<engine::Cursor> c;
        const Status st = s->openTable("", table_, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
        if (st.code != engine::IoError) return 1;
        if (st.stack.front().text != "Cannot use the table's companion file.") return 2;
        if (!hasEntry(st, "File: " + wal)) return 3;
        if (!hasEntry(st, "It was made by a user who may not write the table. Owner: " + userName(kOther) + "."))
            return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

/// A companion file (-wal or -shm) planted beside a table of kOwner's by another user.
struct PlantCase {
    const char* name;
    // Appended to the table's path; it selects both the file to copy for a forgery and the place
    // for the plant.
    const char* suffix;
    bool forged;  // a copy of the table's own companion, as a user who may read the table could make
    mode_t mode;
    uid_t owner;
    const char* why;  // expected reason ("" when the file is the owner's and is used)
};

class PlantedCompanion : public EngineTest, public testing::WithParamInterface<PlantCase> {};

// For each folder mode, builds a table, copies its companion if the case asks for a forgery, hands
// everything to kOwner, puts the plant in the companion's place and opens the table as kOwner.
// Files made by kOther must be refused and keep their bytes; files of kOwner that are merely too
// wide must be narrowed and used.
TEST_P(PlantedCompanion, IsRefusedByNameAndNothingIsWrittenIntoIt) {
    const PlantCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The same plants in a sticky folder open to all and in a folder the planter's group may write.
    for (const mode_t folderMode : {mode_t(01777), mode_t(02775)}) {
        SCOPED_TRACE(folderMode == 01777 ? "sticky folder" : "group-writable folder");
        const std::string folder = file(folderMode == 01777 ? "sticky" : "group");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kOwner, kOther), 0);
        // In 02775 the setgid bit gives new files the folder's group. This is kOther's group,
        // which may also create and delete files there, whereas in 01777 the sticky bit limits
        // deleting to the owners.
        ASSERT_EQ(::chmod(folder.c_str(), folderMode), 0);
        // createTable takes a name relative to dir_, so the folder's prefix and its slash are cut
        // off, leaving "sticky/T.DB" or "group/T.DB".
        const std::string table = createTable(folder.substr(dir_.size() + 1) + "/T.DB", keyedSchema());
        std::string forged;
        {
            auto w = open(table);
            ASSERT_TRUE(w->insert(rec(1, "a")).ok());
            // Read while `w` is still open, because a companion need not remain once the last
            // cursor closes.
            if (c.forged) forged = readAll(table + c.suffix);
        }
        for (const char* suffix : {"", "-wal", "-shm", ".lck"}) {
            if (::chown((table + suffix).c_str(), kOwner, kOwner) != 0) {
                ASSERT_NE(*suffix, '\0') << "the table itself";  // a companion may not be there
            }
        }
        // With 0600 nobody but kOwner has access to the table, so a companion narrowed to match
        // may have no group or other bits left.
        ASSERT_EQ(::chmod(table.c_str(), 0600), 0);
        ::unlink((table + ".lck").c_str());
        const std::string plant = table + c.suffix;
        ::unlink(plant.c_str());
        // The unlink before this makes it a new file instead of new contents in the engine's own.
        // Without a forgery it is empty.
        std::ofstream(plant, std::ios::binary) << forged;
        ASSERT_EQ(::chown(plant.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(plant.c_str(), c.mode), 0);
        const std::string planted = readAll(plant);
        // 0 is a pass; any other number names the step that failed, and 2 is the worst, since a
        // row was accepted with the planted file in place.
        const int result = asUser(kOwner, kOwner, [&] {
            auto s = std::unique_ptr<engine::Session>(tableEngineCreateSession(engine::kApiVersion, nullptr));
            std::unique_ptr<engine::Cursor> cur;
            const Status st = s->openTable("", table, engine::OpenMode::Shared, engine::Access::ReadWrite, &cur);
            if (*c.why == 0) {
                // The owner's own companion, merely too wide: narrowed to the table's mode and used.
                struct stat now;
                if (!st.ok() || !cur->insert(rec(2, "b")).ok()) return 1;
                // A file left at 0666 gives 0666 & 077 = 066, which is not 0, and so returns 7.
                return ::lstat(plant.c_str(), &now) == 0 && (now.st_mode & 077) == 0 ? 0 : 7;
            }
            // The open should have been refused. Trying an insert tells whether data would also
            // have been written (2) or not (3).
            if (st.ok()) return cur->insert(rec(2, "secret")).ok() ? 2 : 3;
            if (st.code != engine::IoError || st.stack.front().text != "Cannot use the table's companion file.")
                return 4;
            if (!hasEntry(st, "File: " + plant)) return 5;
            // The reason and the owner form one entry, for example "It was made by a user who may
            // not write the table. Owner: daemon."
            if (!hasEntry(st, std::string(c.why) + " Owner: " + userName(c.owner) + ".")) return 6;
            return 0;
        });
        EXPECT_EQ(result, 0);
        if (*c.why) {
            EXPECT_EQ(readAll(plant), planted) << "nothing of the table went into the planted file";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PlantedCompanion,
    testing::Values(
        PlantCase{"EmptyWal", "-wal", false, 0666, kOther, "It was made by a user who may not write the table."},
        PlantCase{"ForgedWal", "-wal", true, 0600, kOther, "It was made by a user who may not write the table."},
        PlantCase{"EmptyShm", "-shm", false, 0666, kOther, "It was made by a user who may not write the table."},
        PlantCase{"ForgedShm", "-shm", true, 0644, kOther, "It was made by a user who may not write the table."},
        PlantCase{"OwnersWideWal", "-wal", false, 0666, kOwner, ""},
        PlantCase{"OwnersWideShm", "-shm", false, 0644, kOwner, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Reserved names: the engine's own files beside a table name no table -------------

/// A process id no process has: a child's, after it ended and was reaped.
pid_t deadPid() {
    // The wait is needed: until it is reaped, an ended child still holds its process id and would
    // look like an existing process.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class ReservedName : public EngineTest, public testing::WithParamInterface<const char*> {};

// Checks both ways to a reserved name: creating a table under it, and opening a proper table that
// was copied to it. Both must give InvalidArgument.
TEST_P(ReservedName, NamesNoTable) {
    const std::string path = file(GetParam());
    const Status created = session_->createTable(path, keyedSchema());
    EXPECT_EQ(created.code, engine::InvalidArgument);
    ASSERT_FALSE(created.stack.empty());
    EXPECT_EQ(created.stack.front().text, "Reserved table name.");
    EXPECT_TRUE(hasEntry(created, "Table: " + path));
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing was made";
    // A table given such a name from outside is not opened as one either.
    std::filesystem::copy_file(createTable("PLAIN.DB", keyedSchema()), path);
    std::unique_ptr<engine::Cursor> c;
    EXPECT_EQ(session_->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).code,
              engine::InvalidArgument);
}

// Covers companions, lock files, rewrites, unfinished builds and combinations such as a build's
// own -wal. "Z.DB.LCK" shows that letter case does not matter.
INSTANTIATE_TEST_SUITE_P(, ReservedName,
                         testing::Values("X.DB-wal", "X.DB-shm", "X.DB-journal", "Z.DB.lck", "R.DB.rewrite",
                                         "NEW.DB.new-4242", "NEW.DB.new-4242-wal", "Z.DB.LCK", "L.DB.lck.new-17"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "X.DB-wal" becomes "X_DB_wal". Case is kept, which keeps the names
                             // for "Z.DB.lck" and "Z.DB.LCK" apart.
                             std::string n = info.param;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Tables that have a companion's name (made before such names were refused, or copied in):
// a new table beside them and a writer of the table they seem to belong to leave them alone.
TEST_F(EngineTest, TableWithACompanionsNameIsNeitherDeletedNorUsed) {
    const std::string model = createTable("MODEL.DB", keyedSchema());
    // The temporary cursor closes at the end of the statement, so the model is complete on disk
    // before it is copied.
    ASSERT_TRUE(open(model)->insert(rec(1, "kept")).ok());
    for (const char* suffix : {"-wal", "-shm", ".lck"}) {
        SCOPED_TRACE(suffix);
        // suffix + 1 skips the first character: "-wal" gives the base Twal.DB and the victim
        // Twal.DB-wal. Each round thus has names of its own.
        const std::string base = file(std::string("T") + (suffix + 1) + ".DB");
        const std::string victim = base + suffix;
        std::filesystem::copy_file(model, victim);
        const std::string before = readAll(victim);
        // The refusal comes at different times. Beside a table named like the lock file the new
        // table can be created, and opening it fails; beside one named like -wal or -shm the
        // creation itself fails and leaves no file.
        if (std::string(suffix) == ".lck") {
            createTable(base.substr(dir_.size() + 1), keyedSchema());
            std::unique_ptr<engine::Cursor> c;
            const Status s = session_->openTable("", base, engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
            EXPECT_EQ(s.code, engine::IoError);
            EXPECT_TRUE(hasEntry(s, "It is a table, not a lock file."));
        } else {
            const Status s = session_->createTable(base, keyedSchema());
            EXPECT_FALSE(s.ok()) << "the new table would take the table beside it for its companion";
            EXPECT_TRUE(hasEntry(s, "File: " + victim));
            EXPECT_FALSE(std::filesystem::exists(base));
        }
        EXPECT_EQ(readAll(victim), before) << "the table with the companion's name is untouched";
    }
}

// The leftovers belong to other table names than T.DB, so the test shows that opening or checking
// one table clears the dead builds of its whole folder. The process id at the end of a name
// decides whether the build is dead.
TEST_F(EngineTest, KilledBuildsLeftoversAreRemovedByTheNextWriterOrCheck) {
    const std::string table = createTable("T.DB", keyedSchema());
    for (const bool byCheck : {false, true}) {
        SCOPED_TRACE(byCheck ? "check" : "open");
        const std::string dead = file("NEW.DB.new-" + std::to_string(deadPid()));
        // The parent process runs as long as the test does, which makes its id that of a live
        // build.
        const std::string live = file("LIVE.DB.new-" + std::to_string(::getppid()));
        for (const std::string& f : {dead, dead + "-wal", live}) std::filesystem::copy_file(table, f);
        if (byCheck) {
            EXPECT_TRUE(session_->checkTable(table).ok());
        } else {
            ASSERT_TRUE(open(table));
        }
        EXPECT_FALSE(std::filesystem::exists(dead)) << "the killed build's table";
        EXPECT_FALSE(std::filesystem::exists(dead + "-wal")) << "and its companion";
        EXPECT_TRUE(std::filesystem::exists(live)) << "a build whose process runs is kept";
        // The parent's id is the same in the next round, and copy_file throws if its target
        // already exists.
        std::filesystem::remove(live);
    }
}

}  // namespace
}  // namespace engine_test
