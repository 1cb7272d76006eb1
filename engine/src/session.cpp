// session.cpp — the Session, common to every store: path mapping, the in-memory password
// list, and the boundary every call crosses (guarded, so no exception leaves the engine;
// each failure naming its table); the store does the rest (store.h). And the library's C
// entry point.
#include "engine/engine.h"

#include "crypto.h"
#include "path_map.h"
#include "server_driver.h"
#include "server_map.h"
#include "sqlite/file_store.h"
#include "store.h"
#include "texts.h"

#include <algorithm>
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

/// Where a table path as the user wrote it leads: the location of a server table when the
/// engine configuration maps its directory to a server (server_map.h), else the host path.
std::string locate(const std::string& shownPath) {
    if (std::optional<ServerTable> table = serverTableFor(shownPath)) return serverLocation(*table);
    return detail::mapPath(shownPath);
}

class TableSession final : public Session {
public:
    TableSession() : files_(makeFileStore(passwords_, ties_)) {}
    ~TableSession() override {
        assert(ties_.liveCursors() == 0 && "a cursor outlives the session that opened it");
        removeAllPasswords();
    }
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    Status mapPath(const std::string& path, std::string* out) const noexcept override {
        assert(out);
        return onOwnThread([&] {
            *out = locate(path);
            return Status{};
        });
    }

    Status openTable(const std::string& dir, const std::string& name, OpenMode mode, Access access,
                     std::unique_ptr<Cursor>* out) noexcept override {
        assert(out);
        return onOwnThread([&] {
            const std::string shown = joinTablePath(dir, name);
            const std::string host = locate(shown);
            return tableContext(inStore(host, [&](Store& s) { return s.openTable(host, mode, access, out); }), shown, host);
        });
    }

    Status createTable(const std::string& path, const Schema& schema) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            return tableContext(inStore(host, [&](Store& s) { return s.buildTable(host, schema, nullptr, nullptr); }), path, host);
        });
    }

    Status buildTable(const std::string& path, const Schema& schema, RecordSource& source,
                      std::int64_t* added) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            return tableContext(inStore(host, [&](Store& s) { return s.buildTable(host, schema, &source, added); }), path, host);
        });
    }

    Status setTablePassword(const std::string& path, const std::string& password) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            Status s = inStore(host, [&](Store& s) { return s.setTablePassword(host, password); });
            if (s && !password.empty()) s = addPassword(password);
            return tableContext(std::move(s), path, host);
        });
    }

    Status grantTable(const std::string& path, const std::string& role, bool readOnly) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            return tableContext(inStore(host, [&](Store& s) { return s.grantTable(host, role, readOnly); }), path, host);
        });
    }

    Status rewriteTable(const std::string& path) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            return tableContext(inStore(host, [&](Store& s) { return s.rewriteTable(host); }), path, host);
        });
    }

    Status checkTable(const std::string& path) noexcept override {
        return onOwnThread([&] {
            const std::string host = locate(path);
            return tableContext(inStore(host, [&](Store& s) { return s.checkTable(host); }), path, host);
        });
    }

    Status salvageTable(const std::string& from, const std::string& to, SalvageResult* result) noexcept override {
        assert(result);
        return onOwnThread([&] {
            *result = {};
            const std::string fromHost = locate(from);
            const std::string toHost = locate(to);
            bool targetFailed = false;
            if (!parseServerLocation(toHost))
                if (Status s = checkNameLength(toHost); !s) return tableContext(std::move(s), to, toHost);
            Status s = inStore(fromHost, [&](Store& s) { return s.salvageTable(fromHost, toHost, result, &targetFailed); });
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
        files_->forgetPassword(password);
        if (servers_) servers_->forgetPassword(password);
        wipe(it->data(), it->size());
        passwords_.erase(it);
    }

    void removeAllPasswords() noexcept override {
        assert(ties_.onOwnThread());
        for (std::string& p : passwords_) {
            files_->forgetPassword(p);
            if (servers_) servers_->forgetPassword(p);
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

    /// Runs f on the store that holds the tables at a location: the server store for a server
    /// table's location (server_map.h), its driver loaded on first use, else the file store.
    template <class F>
    Status inStore(const std::string& location, F&& f) {
        if (!parseServerLocation(location)) {
            if (Status s = checkNameLength(location); !s) return s;
            return f(*files_);
        }
        if (!servers_) {
            Status s = makeServerStore(passwords_, ties_, &servers_);
            if (!s) return s;
        }
        return f(*servers_);
    }

    PasswordList passwords_;   // these two declared before the stores, which keep references to them
    SessionTies ties_;
    std::unique_ptr<Store> files_;
    std::unique_ptr<Store> servers_;   // made when a server table is first used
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
        s = initFileStore();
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
