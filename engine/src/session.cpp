// session.cpp — the Session, common to every store: where a path leads and which driver's
// store holds it (the registry, drivers.h), the in-memory password list, and the boundary
// every call crosses (guarded, so no exception leaves the engine; each failure naming its
// table); the store does the rest (store.h). And the library's C entry point.
#include "engine/engine.h"

#include "crypto.h"
#include "drivers.h"
#include "path_map.h"
#include "store.h"
#include "texts.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace engine::detail {
namespace {

/// The context entries naming a table: "Table: <as written>" and, when it differs,
/// "File: <host path>".
Status tableContext(Status s, const std::string& shownPath, const std::string& hostPath) {
    if (s.ok()) return s;
    s = withContext(std::move(s), "Table: " + shownPath);
    if (hostPath != shownPath) s = withContext(std::move(s), "File: " + hostPath);
    return s;
}

/// Where a table path as the user wrote it leads, and the driver (an index into drivers())
/// whose tables are there.
struct Located {
    std::string location;
    std::size_t driver;
};

/// The location: the first driver's claim on the path (a directory the engine configuration
/// maps to a server, say), else the mapped host path; its driver: the first that holds it.
Located resolve(const std::string& shownPath) {
    const std::span<const Driver, kDriverCount> all = drivers();
    std::optional<std::string> claimed;
    for (const Driver& d : all)
        if (d.claim && (claimed = d.claim(shownPath))) break;
    Located where{claimed ? std::move(*claimed) : detail::mapPath(shownPath), all.size() - 1};
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i].holds(where.location)) {
            where.driver = i;
            break;
        }
    return where;
}

class TableSession final : public Session {
public:
    TableSession() = default;
    ~TableSession() override {
        assert(ties_.liveCursors() == 0 && "a cursor outlives the session that opened it");
        removeAllPasswords();
    }
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    Status mapPath(const std::string& path, std::string* out) const noexcept override {
        assert(out);
        return onOwnThread([&] {
            *out = resolve(path).location;
            return Status{};
        });
    }

    Status locate(const std::string& path, LocationInfo* out) const noexcept override {
        assert(out);
        return onOwnThread([&] {
            Located where = resolve(path);
            const Driver& driver = drivers()[where.driver];
            *out = {std::move(where.location), driver.onServer, driver.hasFolders};
            return Status{};
        });
    }

    Status openTable(const std::string& dir, const std::string& name, OpenMode mode, Access access,
                     std::unique_ptr<Cursor>* out) noexcept override {
        assert(out);
        return onOwnThread([&] {
            return onTable(joinTablePath(dir, name),
                           [&](Store& s, const std::string& host) { return s.openTable(host, mode, access, out); });
        });
    }

    Status createTable(const std::string& path, const Schema& schema) noexcept override {
        return onOwnThread([&] {
            return onTable(
                path, [&](Store& s, const std::string& host) { return s.buildTable(host, schema, nullptr, nullptr); });
        });
    }

    Status buildTable(const std::string& path, const Schema& schema, RecordSource& source,
                      std::int64_t* added) noexcept override {
        return onOwnThread([&] {
            return onTable(
                path, [&](Store& s, const std::string& host) { return s.buildTable(host, schema, &source, added); });
        });
    }

    Status setTablePassword(const std::string& path, const std::string& password) noexcept override {
        return onOwnThread([&] {
            return onTable(path, [&](Store& s, const std::string& host) {
                Status set = s.setTablePassword(host, password);
                if (set && !password.empty()) set = addPassword(password);
                return set;
            });
        });
    }

    Status grantTable(const std::string& path, const std::string& role, bool readOnly) noexcept override {
        return onOwnThread([&] {
            return onTable(path, [&](Store& s, const std::string& host) { return s.grantTable(host, role, readOnly); });
        });
    }

    Status rewriteTable(const std::string& path) noexcept override {
        return onOwnThread(
            [&] { return onTable(path, [&](Store& s, const std::string& host) { return s.rewriteTable(host); }); });
    }

    Status checkTable(const std::string& path) noexcept override {
        return onOwnThread(
            [&] { return onTable(path, [&](Store& s, const std::string& host) { return s.checkTable(host); }); });
    }

    Status salvageTable(const std::string& from, const std::string& to, SalvageResult* result) noexcept override {
        assert(result);
        return onOwnThread([&] {
            *result = {};
            const Located fromWhere = resolve(from), toWhere = resolve(to);
            const std::string &fromHost = fromWhere.location, &toHost = toWhere.location;
            bool targetFailed = false;
            if (Status s = check(toWhere); !s) return tableContext(std::move(s), to, toHost);
            Status s =
                inStore(fromWhere, [&](Store& s) { return s.salvageTable(fromHost, toHost, result, &targetFailed); });
            return targetFailed ? tableContext(std::move(s), to, toHost) : tableContext(std::move(s), from, fromHost);
        });
    }

    Status addPassword(const std::string& password) noexcept override {
        return onOwnThread([&] {
            if (std::find(passwords_.begin(), passwords_.end(), password) == passwords_.end())
                passwords_.push_back(password);
            return Status{};
        });
    }

    void removePassword(const std::string& password) noexcept override {
        assert(ties_.onOwnThread());
        auto it = std::find(passwords_.begin(), passwords_.end(), password);
        if (it == passwords_.end()) return;
        for (const std::unique_ptr<Store>& store : stores_)
            if (store) store->forgetPassword(password);
        wipe(it->data(), it->size());
        passwords_.erase(it);
    }

    void removeAllPasswords() noexcept override {
        assert(ties_.onOwnThread());
        for (std::string& p : passwords_) {
            for (const std::unique_ptr<Store>& store : stores_)
                if (store) store->forgetPassword(p);
            wipe(p.data(), p.size());
        }
        passwords_.clear();
    }

    void setWaitHandler(WaitHandler* handler) noexcept override {
        assert(ties_.onOwnThread());
        ties_.setWaitHandler(handler);
    }

private:
    /// Runs a call on the session's thread (asserted), guarded (texts.h).
    template <class F>
    Status onOwnThread(F&& f) const noexcept {
        assert(ties_.onOwnThread());
        return guarded(std::forward<F>(f));
    }

    /// Refuses a location its driver cannot use.
    static Status check(const Located& where) {
        const Driver& driver = drivers()[where.driver];
        return driver.check ? driver.check(where.location) : Status{};
    }

    /// Runs f(store, location) on the store that holds the table at `shown` (a path as the user
    /// wrote it), the error naming the table.
    template <class F>
    Status onTable(const std::string& shown, F&& f) {
        const Located where = resolve(shown);
        return tableContext(inStore(where, [&](Store& s) { return f(s, where.location); }), shown, where.location);
    }

    /// Runs f on the store of the driver that holds the tables at a location, once the driver
    /// accepts the location; the store is made on the first call that needs it.
    template <class F>
    Status inStore(const Located& where, F&& f) {
        if (Status s = check(where); !s) return s;
        std::unique_ptr<Store>& store = stores_[where.driver];
        if (!store)
            if (Status s = drivers()[where.driver].make(passwords_, ties_, &store); !s) return s;
        return f(*store);
    }

    PasswordList passwords_;  // these two declared before the stores, which keep references to them
    SessionTies ties_;
    std::array<std::unique_ptr<Store>, kDriverCount>
        stores_;  // one per driver, as drivers() lists them; made on first use
};

}  // namespace
}  // namespace engine::detail

extern "C" engine::Session* tableEngineCreateSession(int apiVersion, engine::Status* status) {
    using namespace engine;
    using namespace engine::detail;
    Status s;
    if (apiVersion != kApiVersion) {
        s = fail(InitFailed, "The engine interface version does not match.",
                 "Asked for " + std::to_string(apiVersion) + ", engine has " + std::to_string(kApiVersion));
    } else {
        for (const Driver& d : drivers())
            if (d.init && !(s = d.init())) break;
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
