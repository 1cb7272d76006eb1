// texts.h — the engine's own error texts, and the helper that builds a failed Status from them.
// Every text is a short sentence ending with a full stop; detail (a path, a field, a lock
// holder) goes into the context of a second entry, where a caller printing "first text, then
// each further entry" shows it.
#pragma once

#include "engine/engine.h"

#include <new>
#include <string>

namespace engine::detail {

namespace text {
inline constexpr const char* kRequired = "Field value required.";
inline constexpr const char* kKeyViolation = "Key violation.";
inline constexpr const char* kOutOfRange = "Field value out of range.";
inline constexpr const char* kTooLong = "Field value too long.";
inline constexpr const char* kInvalidValue = "Invalid field value.";
inline constexpr const char* kReadOnlyField = "Field is read only.";
inline constexpr const char* kReadOnlyTable = "Table is read only.";
inline constexpr const char* kTableNotFound = "Table does not exist.";
inline constexpr const char* kNoServerDriver = "The server driver could not be loaded.";
inline constexpr const char* kNoCryptoLibrary = "The cryptography library could not be loaded.";
inline constexpr const char* kPathNotFound = "Path not found.";
inline constexpr const char* kBusy = "Table is busy.";
inline constexpr const char* kNotATable = "Not a table of this engine.";
inline constexpr const char* kCorrupt = "Corrupt table.";
inline constexpr const char* kRights = "Insufficient table rights.";
inline constexpr const char* kLocked = "Record locked by another user.";
inline constexpr const char* kChanged = "Record changed by another user.";
inline constexpr const char* kDeleted = "Record deleted by another user.";
inline constexpr const char* kNoRecord = "No current record.";
inline constexpr const char* kIo = "Input/output error.";
inline constexpr const char* kInternal = "Internal engine error.";
inline constexpr const char* kOutOfMemory = "Out of memory.";
// Context of a lost connection's error (server tables).
inline constexpr const char* kUnconfirmed =
    "The server did not confirm the commit: whether the change was saved is not known.";
inline constexpr const char* kNotSaved = "The server did not commit the change.";
}  // namespace text

/// A failed status: the first entry carries `message`; when `context` is given, it is stored
/// on the first entry and repeated as a second entry of its own, so it reaches the user.
inline Status fail(std::uint16_t code, std::string message, std::string context = {}) {
    Status s = Status::error(code, std::move(message), context);
    if (!s.stack.front().context.empty()) s.with({}, std::move(context));
    return s;
}

/// Adds a context entry to a failed status (e.g. the table's path) and returns it.
inline Status withContext(Status s, std::string context) {
    if (!s.ok() && !context.empty()) s.with({}, std::move(context));
    return s;
}

}  // namespace engine::detail

namespace engine::detail {

/// A positional signal (AtBeginning, AtEnd): not a failure, but it carries a text too.
inline Status signal(std::uint16_t code) {
    Status s;
    s.code = code;
    s.stack.push_back({code, 0, code == AtEnd ? "At end of table." : "At beginning of table.", {}});
    return s;
}

/// A failed status thrown from deep inside a call (a malformed configuration file read on the
/// way to a table); guarded() returns it as the call's status.
struct StatusError {
    Status status;
};

/// Runs f, turning an escaping exception (out of memory, mostly) into a status, so that
/// none crosses the engine's boundary.
template <class F>
Status guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const StatusError& e) {
        return e.status;
    } catch (const std::bad_alloc&) {
        return fail(Internal, text::kOutOfMemory);
    } catch (...) {
        return fail(Internal, text::kInternal);
    }
}

/// Asks a caller's source for its next batch of a bulk write. The source may throw: an
/// exception becomes a failed status here, so that the write is undone like any other error.
inline Status nextBatch(RecordSource& source, std::vector<Record>* batch) noexcept {
    return guarded([&] { return source.next(batch); });
}

}  // namespace engine::detail
