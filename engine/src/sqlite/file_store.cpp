// file_store.cpp — the SQLite driver's Store: opening, creating and building table files,
// checking, salvaging and rewriting them, and the keys of protected tables derived from the
// session's passwords.
#include "file_store.h"

#include "check.h"
#include "crypto.h"
#include "cursor.h"
#include "damage.h"
#include "file_io.h"
#include "open_table.h"
#include "page_vfs.h"
#include "password.h"
#include "path_map.h"
#include "protected_header.h"
#include "rewrite.h"
#include "salvage.h"
#include "table_format.h"
#include "table_names.h"
#include "texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace engine::detail {
namespace {

class FileStore final : public Store {
public:
    FileStore(const PasswordList& passwords, const SessionTies& ties) : passwords_(passwords), ties_(ties) {}
    ~FileStore() override {
        for (DerivedKey& k : keys_) k.wipe();
    }
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    Status openTable(const std::string& location, OpenMode mode, Access access, std::unique_ptr<Cursor>* out) override {
        if (Status s = checkTableName(location); !s) return s;
        return openCursor(location, mode, access, out);
    }

    Status buildTable(const std::string& location, const Schema& schema, RecordSource* source,
                      std::int64_t* added) override {
        if (Status s = checkTableName(location); !s) return s;
        return build(location, schema, source, added);
    }

    Status setTablePassword(const std::string& location, const std::string& password) override {
        if (Status s = checkTableName(location); !s) return s;
        return changePassword(location, password);
    }

    Status rewriteTable(const std::string& location) override {
        if (Status s = checkTableName(location); !s) return s;
        return rewrite(location);
    }

    Status grantTable(const std::string&, const std::string&, bool) override {
        return fail(InvalidArgument,
                    "A table file's rights are its file's; grants are for tables on a database server.");
    }

    Status checkTable(const std::string& location) override {
        if (Status s = checkTableName(location); !s) return s;
        removeKilledBuilds(parentDir(location));
        std::unique_ptr<TableCursor> cursor;
        Status s = openCursor(location, OpenMode::Shared, Access::ReadOnly, &cursor);
        if (s) {
            s = checkOpenTable(*cursor);
            cursor->noteCheckResult(s.ok());
        }
        return s;
    }

    Status salvageTable(const std::string& from, const std::string& to, Session::SalvageResult* result,
                        bool* targetFailed) override {
        for (const std::string& name : {from, to})
            if (Status s = checkTableName(name); !s) return s;
        OpenedTable source;
        if (Status s = openFile(from, OpenMode::Shared, Access::ReadOnly, &source); !s) {
            if (s.code != Corrupt && s.code != NotATable) return s;
            return salvagePages(from, to, std::move(s), result, targetFailed);
        }
        *targetFailed = true;
        if (Status s = build(to, source.meta.schema, nullptr, nullptr); !s) return s;
        if (source.isProtected)
            if (Status s = protectCopy(to, &source.header, &source.key); !s) return s;
        std::unique_ptr<TableCursor> target;
        if (Status s = openCursor(to, OpenMode::Exclusive, Access::ReadWrite, &target); !s) return s;
        *targetFailed = false;
        std::set<std::int64_t> seen;
        if (Status s = salvageRecords(source, *target, result, &seen); !s || !result->unreadable) return s;
        // Parts of the record tree could not be read through it (a damaged inner page cuts off
        // the leaves under it): what the leaf pages themselves still hold of those records.
        // The file is read directly: SQLite's connection goes first, since closing the
        // reader's descriptor would drop the connection's locks on the file.
        source.db.close();
        Schema found;
        std::vector<std::pair<std::int64_t, Record>> rest;
        bool lost = false;
        if (!salvageFromPages(from, source.isProtected ? &source.key : nullptr, &found, &rest, &lost).ok() ||
            found.fields.size() != source.meta.schema.fields.size())
            return {};
        rest.erase(std::remove_if(rest.begin(), rest.end(), [&](const auto& r) { return seen.count(r.first) > 0; }),
                   rest.end());
        return addSalvaged(*target, &rest, result);
    }

    void forgetPassword(const std::string& password) noexcept override {
        for (auto m = matched_.begin(); m != matched_.end();)
            m = m->second == password ? matched_.erase(m) : std::next(m);
        for (auto k = keys_.begin(); k != keys_.end();) {
            if (k->password == password) {
                k->wipe();
                k = keys_.erase(k);
            } else {
                ++k;
            }
        }
    }

private:
    /// Whether a password in the list matches `hash`. A match is remembered, so a table is
    /// not re-hashed (a deliberately slow step) on every open.
    bool matchPassword(const std::string& hash) {
        if (auto it = matched_.find(hash);
            it != matched_.end() && std::find(passwords_.begin(), passwords_.end(), it->second) != passwords_.end())
            return true;
        for (const std::string& p : passwords_) {
            if (verifyPassword(hash, p)) {
                matched_[hash] = p;
                return true;
            }
        }
        return false;
    }

    /// The key of a protected table's header from the listed passwords. Each password's key is
    /// derived once per table header (a deliberately slow step) and kept in memory only.
    bool findKey(const ProtectedHeader& header, TableKey* key) {
        for (const std::string& p : passwords_) {
            auto it = std::find_if(keys_.begin(), keys_.end(), [&](const DerivedKey& k) {
                return k.password == p && std::equal(k.header.begin(), k.header.end(), header.bytes.begin());
            });
            if (it == keys_.end()) {
                DerivedKey k;
                k.password = p;
                std::copy(header.bytes.begin(), header.bytes.begin() + k.header.size(), k.header.begin());
                if (!deriveTableKey(header, p, &k.key)) continue;
                keys_.push_back(std::move(k));
                it = std::prev(keys_.end());
            }
            if (keyOpensHeader(header, it->key)) {
                *key = it->key;
                return true;
            }
        }
        return false;
    }

    Status openFile(const std::string& host, OpenMode mode, Access access, OpenedTable* table) {
        PasswordCheck check{[this](const std::string& h) { return matchPassword(h); },
                            [this](const ProtectedHeader& h, TableKey* k) { return findKey(h, k); }};
        return openTableFile(host, mode, access, check, table);
    }

    /// Opens a cursor on the table at `host` into *out (a std::unique_ptr to it or to its
    /// base); *out is left alone on error.
    template <class Out>
    Status openCursor(const std::string& host, OpenMode mode, Access access, Out* out) {
        OpenedTable table;
        if (Status s = openFile(host, mode, access, &table); !s) {
            if (s.code == Corrupt) noteDamage(host);
            return s;
        }
        auto cursor = std::make_unique<TableCursor>(std::move(table), ties_);
        if (Status s = cursor->init(); !s) {
            if (s.code == Corrupt) cursor->noteCheckResult(false);
            return s;
        }
        *out = std::move(cursor);
        return {};
    }

    /// Creates the table at `host`, filled from `source` when there is one. The table is
    /// built under a temporary name and linked into place, so that nobody ever sees half a
    /// table and an existing file is never replaced; on any error nothing is left behind.
    Status build(const std::string& host, Schema schema, RecordSource* source, std::int64_t* added) {
        const std::string dir = parentDir(host);
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(PathNotFound, text::kPathNotFound);
        if (::lstat(host.c_str(), &st) == 0) return fail(IoError, "Table already exists.");
        if (Status s = validateSchema(&schema); !s) return s;
        const std::string tmp = host + ".new-" + std::to_string(::getpid());
        auto removeTemporary = [&] {
            for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) ::unlink((tmp + suffix).c_str());
        };
        removeTemporary();
        Status s;
        {
            Db db;
            const int rc =
                db.open(fileUri(tmp, false, false, newChecksummedFileParameters(kNewTablePageSize, kChecksumReserve)),
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            if (rc != SQLITE_OK) s = fail(IoError, text::kIo).with(db.message());
            if (s) s = writeNewTable(db, schema);
            if (s && db.exec("PRAGMA journal_mode = WAL") != SQLITE_OK)
                s = sqlFailure(db.get(), sqlite3_errcode(db.get()));
        }
        if (s && source) {
            std::unique_ptr<TableCursor> cursor;
            s = openCursor(tmp, OpenMode::Exclusive, Access::ReadWrite, &cursor);
            if (s) s = cursor->buildFrom(*source, added);
            cursor.reset();
            // Written without syncs: make it durable before it takes the table's name.
            if (s) s = syncPath(tmp);
        }
        if (s) {
            // Leftover -wal/-shm files of an earlier table by this name must not be replayed
            // into the new one; a file there that is a table (named so by an older version)
            // is neither removed nor used.
            for (const char* suffix : {"-wal", "-shm"}) {
                const std::string companion = host + suffix;
                if (s && isTableFile(companion))
                    s = fail(IoError, "A table has the name of the new table's companion file.", "File: " + companion);
                else if (s)
                    ::unlink(companion.c_str());
            }
            if (s && ::link(tmp.c_str(), host.c_str()) != 0)
                s = errno == EEXIST ? fail(IoError, "Table already exists.")
                                    : fail(IoError, text::kIo).with(std::strerror(errno));
            else if (s && source)
                s = syncPath(dir);
        }
        removeTemporary();
        if (!s && added) *added = 0;
        return s;
    }

    /// The salvage of a table SQLite cannot open (`opened` says why): its records read
    /// straight from its pages (salvageFromPages). When not even its structure can be found
    /// there, the open's own error.
    Status salvagePages(const std::string& from, const std::string& to, Status opened, Session::SalvageResult* result,
                        bool* targetFailed) {
        ProtectedHeader header;
        TableKey key{};
        bool isProtected = false;
        const ssize_t n = readFileHead(from, header.bytes.data(), header.bytes.size());
        if (n > 0 && isProtectedFile(header.bytes.data(), static_cast<std::size_t>(n))) {
            if (Status s = checkProtectedHeader(header, static_cast<std::size_t>(n)); !s) return s;
            Status failure;
            if (!sodium(&failure)) return failure;
            if (!findKey(header, &key)) return fail(InsufficientRights, text::kRights);
            isProtected = true;
        }
        Schema schema;
        std::vector<std::pair<std::int64_t, Record>> records;
        bool lost = false;
        const Status read = salvageFromPages(from, isProtected ? &key : nullptr, &schema, &records, &lost);
        if (!read) return opened;
        *targetFailed = true;
        Status s = build(to, schema, nullptr, nullptr);
        if (s && isProtected) s = protectCopy(to, &header, &key);
        std::unique_ptr<TableCursor> target;
        if (s) s = openCursor(to, OpenMode::Exclusive, Access::ReadWrite, &target);
        if (s) {
            *targetFailed = false;
            // Commits still in a -wal are not read from the pages: they count as lost.
            result->unreadable = lost || holdsLog(from + "-wal");
            s = addSalvaged(*target, &records, result);
        }
        wipe(key.data(), key.size());
        return s;
    }

    /// Rewrites the new, still empty copy `to` of a protected table under the table's own
    /// header and key (so the same password opens it), before any record goes in.
    Status protectCopy(const std::string& to, ProtectedHeader* header, TableKey* key) {
        OpenedTable empty;
        if (Status s = openForRewrite(to, &empty); !s) return s;
        RewriteTarget protect;
        protect.format = PageFormat::Encrypted;
        protect.header = header;
        protect.key = key;
        return rewriteTableFile(empty, protect);
    }

    /// Opens the table exclusively for a rewrite; TableBusy while others have it open.
    Status openForRewrite(const std::string& host, OpenedTable* table) {
        if (Status s = openFile(host, OpenMode::Exclusive, Access::ReadWrite, table); !s) return s;
        if (!table->writable) return fail(ReadOnlyTable, text::kReadOnlyTable);
        return {};
    }

    Status changePassword(const std::string& host, const std::string& password) {
        OpenedTable table;
        if (Status s = openForRewrite(host, &table); !s) return s;
        RewriteTarget target;
        target.dropPasswordHash = true;
        DerivedKey made;
        if (!password.empty()) {
            int pageSize = 0;
            if (Status s = pageSizeOf(table.db, &pageSize); !s) return s;
            ProtectedHeader header;
            if (Status s = newProtectedHeader(pageSize, password, &header, &made.key); !s) return s;
            made.password = password;
            std::copy(header.bytes.begin(), header.bytes.begin() + made.header.size(), made.header.begin());
            target.format = PageFormat::Encrypted;
            target.header = &header;
            target.key = &made.key;
            if (Status s = rewriteTableFile(table, target); !s) return s;
        } else if (Status s = rewriteTableFile(table, target); !s) {
            return s;
        }
        if (!password.empty()) keys_.push_back(std::move(made));
        return {};
    }

    Status rewrite(const std::string& host) {
        OpenedTable table;
        if (Status s = openForRewrite(host, &table); !s) return s;
        RewriteTarget target;
        if (table.isProtected) {
            target.format = PageFormat::Encrypted;
            target.header = &table.header;
            target.key = &table.key;
        }
        return rewriteTableFile(table, target);
    }

    /// A key derived from a listed password for one table header.
    struct DerivedKey {
        std::string password;
        std::array<unsigned char, 136> header{};  // the header's meaningful bytes: salt, limits, check block
        TableKey key{};
        ~DerivedKey() { detail::wipe(key.data(), key.size()); }
        void wipe() {
            detail::wipe(password.data(), password.size());
            detail::wipe(key.data(), key.size());
        }
    };

    const PasswordList& passwords_;
    const SessionTies& ties_;
    std::map<std::string, std::string> matched_;  // stored hash → the listed password that matched it
    std::vector<DerivedKey> keys_;
};

}  // namespace

Status initFileStore() {
    // No allocation statistics: they take a global mutex on every SQLite allocation. Only
    // possible before SQLite is first used in the process; harmless when too late.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_libversion_number() < 3035000)
        return fail(InitFailed, "The SQLite library is too old.").with(std::string("SQLite ") + sqlite3_libversion());
    if (registerPageVfs() != SQLITE_OK)
        return fail(InitFailed, "The engine's file layer could not be registered with SQLite.");
    return {};
}

std::unique_ptr<Store> makeFileStore(const PasswordList& passwords, const SessionTies& ties) {
    return std::make_unique<FileStore>(passwords, ties);
}

}  // namespace engine::detail
