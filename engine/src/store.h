// store.h — the seam between the engine's common half and a storage driver.
//
// The common half knows what every store shares: the field types and their checks
// (kFieldTypes in engine.h; values.h checks a value, and a record before a post), the texts
// and the error stack (texts.h), names written as SQL identifiers (quote.h), the mapping of
// the paths users write (path_map.h), and the Session (session.cpp), which keeps the
// password list, guards every call so that no exception leaves the engine, and names the
// table in every error. A driver provides a Store — the operations on whole tables at a
// location — and its own Cursor (engine.h) over an open table. The registry (drivers.h)
// lists the drivers and which locations each holds: the SQLite driver (sqlite/, file_store.h)
// keeps tables in files; the server driver (pgsql/, a module loaded on first use:
// server_driver.h) keeps them on a PostgreSQL server, at the locations server_map.h describes.
#pragma once

#include "engine/engine.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace engine::detail {

/// The session's passwords, held in memory only, in the order they were added.
using PasswordList = std::vector<std::string>;

/// What ties the cursors a session hands out to it: the thread the session belongs to and how
/// many of its cursors live (for asserting the boundary's preconditions), and its wait handler.
/// The count is shared, so that a cursor that outlives its session (the caller's bug) still
/// counts down safely where assertions are off.
class SessionTies {
public:
    /// Held by a driver's cursor for its life: counts it among the session's live cursors.
    class Mark {
    public:
        explicit Mark(const SessionTies& ties) : thread_(ties.thread_), live_(ties.live_) { ++*live_; }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() { --*live_; }
        /// Whether the caller is on the thread of the cursor's session.
        bool onOwnThread() const noexcept { return std::this_thread::get_id() == thread_; }

    private:
        std::thread::id thread_;
        std::shared_ptr<int> live_;
    };

    bool onOwnThread() const noexcept { return std::this_thread::get_id() == thread_; }
    int liveCursors() const noexcept { return *live_; }

    /// The session's wait handler (Session::setWaitHandler), read by a driver at each wait.
    WaitHandler* waitHandler() const noexcept { return waitHandler_; }
    void setWaitHandler(WaitHandler* handler) noexcept { waitHandler_ = handler; }

private:
    WaitHandler* waitHandler_ = nullptr;
    std::thread::id thread_ = std::this_thread::get_id();
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

/// The operations on whole tables a driver provides. Each `location` is a host path the
/// session mapped. A failed status needs no table context: the session adds the table's
/// path as written and the host path. An exception may escape a store's call: the session
/// turns it into a status.
class Store {
public:
    virtual ~Store() = default;

    /// As Session::openTable. The store reads the session's password list for a protected
    /// table (InsufficientRights when none fits). A driver's cursor holds a SessionTies::Mark of
    /// the session's ties for its life and asserts onOwnThread() at each call.
    virtual Status openTable(const std::string& location, OpenMode mode, Access access,
                             std::unique_ptr<Cursor>* out) = 0;
    /// As Session::buildTable, or createTable when source is null (then added is null).
    virtual Status buildTable(const std::string& location, const Schema& schema, RecordSource* source,
                              std::int64_t* added) = 0;
    /// As Session::setTablePassword; on Ok the session adds the password to its list.
    virtual Status setTablePassword(const std::string& location, const std::string& password) = 0;
    /// As Session::grantTable.
    virtual Status grantTable(const std::string& location, const std::string& role, bool readOnly) = 0;
    /// As Session::checkTable.
    virtual Status checkTable(const std::string& location) = 0;
    /// As Session::salvageTable, from and to both in this store. On error *targetFailed says
    /// whether the error concerns `to` (else `from`); it is false on entry.
    virtual Status salvageTable(const std::string& from, const std::string& to, Session::SalvageResult* result,
                                bool* targetFailed) = 0;
    /// As Session::rewriteTable.
    virtual Status rewriteTable(const std::string& location) = 0;

    /// A password left the session's list: the store wipes and forgets what it derived from
    /// it (keys, remembered matches).
    virtual void forgetPassword(const std::string& password) noexcept = 0;
};

}  // namespace engine::detail
