// session.cpp — the Session: path mapping, opening and creating tables, table passwords,
// the in-memory password list; and the library's C entry point.
#include "engine/engine.h"

#include "check.h"
#include "damage.h"
#include "salvage.h"
#include "cursor.h"
#include "open_table.h"
#include "page_vfs.h"
#include "password.h"
#include "path_map.h"
#include "protected_header.h"
#include "rewrite.h"
#include "table_format.h"
#include "texts.h"

#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace engine::detail {
namespace {

class TableSession final : public Session {
public:
    ~TableSession() override { removeAllPasswords(); }
    TableSession() = default;
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    std::string mapPath(const std::string& path) const override { return detail::mapPath(path); }

    Status openTable(const std::string& dir, const std::string& name, OpenMode mode, Access access,
                     std::unique_ptr<Cursor>* out) noexcept override {
        return guarded([&] {
            const std::string shown = joinTablePath(dir, name);
            const std::string host = detail::mapPath(shown);
            std::unique_ptr<TableCursor> cursor;
            Status s = openCursor(host, mode, access, &cursor);
            if (!s) return tableContext(std::move(s), shown, host);
            *out = std::move(cursor);
            return Status{};
        });
    }

    Status createTable(const std::string& path, const Schema& schema) noexcept override {
        return guarded([&] { return tableContext(create(detail::mapPath(path), schema), path, detail::mapPath(path)); });
    }

    Status buildTable(const std::string& path, const Schema& schema, RecordSource& source,
                      std::int64_t* added) noexcept override {
        return guarded([&] {
            const std::string host = detail::mapPath(path);
            return tableContext(build(host, schema, &source, added), path, host);
        });
    }

    Status setTablePassword(const std::string& path, const std::string& password) noexcept override {
        return guarded([&] {
            const std::string host = detail::mapPath(path);
            return tableContext(changePassword(host, password), path, host);
        });
    }

    Status rewriteTable(const std::string& path) noexcept override {
        return guarded([&] {
            const std::string host = detail::mapPath(path);
            return tableContext(rewrite(host), path, host);
        });
    }

    Status checkTable(const std::string& path) noexcept override {
        return guarded([&] {
            const std::string host = detail::mapPath(path);
            std::unique_ptr<TableCursor> cursor;
            Status s = openCursor(host, OpenMode::Shared, Access::ReadOnly, &cursor);
            if (s) {
                s = checkOpenTable(*cursor);
                cursor->noteCheckResult(s.ok());
            }
            return tableContext(std::move(s), path, host);
        });
    }

    Status salvageTable(const std::string& from, const std::string& to, SalvageResult* result) noexcept override {
        return guarded([&] {
            *result = {};
            const std::string fromHost = detail::mapPath(from);
            const std::string toHost = detail::mapPath(to);
            OpenedTable source;
            Status s = openFile(fromHost, OpenMode::Shared, Access::ReadOnly, &source);
            if (!s) return tableContext(std::move(s), from, fromHost);
            if (s = create(toHost, source.meta.schema); !s) return tableContext(std::move(s), to, toHost);
            std::unique_ptr<TableCursor> target;
            if (s = openCursor(toHost, OpenMode::Exclusive, Access::ReadWrite, &target); !s)
                return tableContext(std::move(s), to, toHost);
            return tableContext(salvageRecords(source, *target, result), from, fromHost);
        });
    }

    void addPassword(const std::string& password) override {
        if (std::find(passwords_.begin(), passwords_.end(), password) == passwords_.end())
            passwords_.push_back(password);
    }
    void removePassword(const std::string& password) override {
        auto it = std::find(passwords_.begin(), passwords_.end(), password);
        if (it == passwords_.end()) return;
        sodium_memzero(it->data(), it->size());
        passwords_.erase(it);
        for (auto m = matched_.begin(); m != matched_.end();) m = m->second == password ? matched_.erase(m) : std::next(m);
        for (auto k = keys_.begin(); k != keys_.end();) {
            if (k->password == password) {
                k->wipe();
                k = keys_.erase(k);
            } else {
                ++k;
            }
        }
    }
    void removeAllPasswords() override {
        for (std::string& p : passwords_) sodium_memzero(p.data(), p.size());
        passwords_.clear();
        matched_.clear();
        for (DerivedKey& k : keys_) k.wipe();
        keys_.clear();
    }

private:
    /// Whether a password in the list matches `hash`. A match is remembered, so a table is
    /// not re-hashed (a deliberately slow step) on every open.
    bool matchPassword(const std::string& hash) {
        if (auto it = matched_.find(hash); it != matched_.end() &&
            std::find(passwords_.begin(), passwords_.end(), it->second) != passwords_.end())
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

    Status openCursor(const std::string& host, OpenMode mode, Access access, std::unique_ptr<TableCursor>* out) {
        OpenedTable table;
        if (Status s = openFile(host, mode, access, &table); !s) {
            if (s.code == Corrupt) noteDamage(host);
            return s;
        }
        auto cursor = std::make_unique<TableCursor>(std::move(table));
        if (Status s = cursor->init(); !s) {
            if (s.code == Corrupt) cursor->noteCheckResult(false);
            return s;
        }
        *out = std::move(cursor);
        return {};
    }

    Status create(const std::string& host, Schema schema) { return build(host, std::move(schema), nullptr, nullptr); }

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
            const int rc = db.open(fileUri(tmp, false, false, newChecksummedFileParameters(kNewTablePageSize, kChecksumReserve)),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            if (rc != SQLITE_OK) s = fail(IoError, text::kIo).with(db.message());
            if (s) s = writeNewTable(db, schema);
            if (s && db.exec("PRAGMA journal_mode = WAL") != SQLITE_OK) s = sqlFailure(db.get(), sqlite3_errcode(db.get()));
        }
        if (s && source) {
            std::unique_ptr<TableCursor> cursor;
            s = openCursor(tmp, OpenMode::Exclusive, Access::ReadWrite, &cursor);
            if (s) s = cursor->buildFrom(*source, added);
            cursor.reset();
            // Written without syncs: make it durable before it takes the table's name.
            if (s) s = syncFile(tmp);
        }
        if (s) {
            // Leftover -wal/-shm files of an earlier table by this name must not be replayed
            // into the new one.
            ::unlink((host + "-wal").c_str());
            ::unlink((host + "-shm").c_str());
            if (::link(tmp.c_str(), host.c_str()) != 0)
                s = errno == EEXIST ? fail(IoError, "Table already exists.") : fail(IoError, text::kIo).with(std::strerror(errno));
            else if (source)
                s = syncFile(dir);
        }
        removeTemporary();
        if (!s && added) *added = 0;
        return s;
    }

    static Status syncFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(IoError, text::kIo).with(std::strerror(errno));
        const int rc = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        return rc == 0 ? Status{} : fail(IoError, text::kIo).with(std::strerror(err));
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
        if (!password.empty()) {
            addPassword(password);
            keys_.push_back(std::move(made));
        }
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
        ~DerivedKey() { sodium_memzero(key.data(), key.size()); }
        void wipe() {
            sodium_memzero(password.data(), password.size());
            sodium_memzero(key.data(), key.size());
        }
    };

    std::vector<std::string> passwords_;
    std::map<std::string, std::string> matched_;  // stored hash → the listed password that matched it
    std::vector<DerivedKey> keys_;
};

}  // namespace
}  // namespace engine::detail

extern "C" engine::Session* tableEngineCreateSession(int apiVersion, engine::Status* status) {
    using namespace engine;
    using namespace engine::detail;
    Status s;
    // No allocation statistics: they take a global mutex on every SQLite allocation. Only
    // possible before SQLite is first used in the process; harmless when too late.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (apiVersion != kApiVersion) {
        s = fail(InitFailed, "The engine interface version does not match.",
                 "Asked for " + std::to_string(apiVersion) + ", engine has " + std::to_string(kApiVersion));
    } else if (sqlite3_libversion_number() < 3035000) {
        s = fail(InitFailed, "The SQLite library is too old.").with(std::string("SQLite ") + sqlite3_libversion());
    } else if (sodium_init() < 0) {
        s = fail(InitFailed, "The cryptography library could not be initialised.");
    } else if (registerPageVfs() != SQLITE_OK) {
        s = fail(InitFailed, "The engine's file layer could not be registered with SQLite.");
    }
    Session* session = nullptr;
    if (s) {
        try {
            session = new TableSession();
        } catch (...) {
            s = fail(InitFailed, text::kOutOfMemory);
        }
    }
    if (status) *status = std::move(s);
    return session;
}
