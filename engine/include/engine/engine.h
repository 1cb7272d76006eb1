// engine.h — the table engine's public boundary: sessions, tables, cursors and statuses.
//
// The engine stores tables and lets several processes work on one table at once. It knows
// nothing of Qt. A table lives in one of two kinds of place, each kept by a driver of its own:
// a SQLite file in WAL mode with its companion files beside it (a ".DB" file under a host
// or DOS path), or a table on a PostgreSQL server, in the schema that the engine
// configuration (engine.conf) maps the table's directory to. Where a path leads decides the
// driver (Session::locate tells a caller which kind of place that is); every call below
// works, and keeps its promises, alike on both.
//
// The boundary. No exception crosses it: every call is noexcept and returns a Status, which
// may not be dropped ([[nodiscard]]); an exception inside (out of memory, mostly) becomes
// Internal. Each call below states its effect, its errors and the state they leave.
// Preconditions are a caller's bugs, asserted in builds with assertions (release builds do
// not check them): an output pointer is not null unless the call says it may be; a session
// and its cursors are used only on the thread that created the session; a cursor is
// destroyed before the session that opened it (asserted when the session is destroyed).
// Everything else a caller may get wrong — a call on a cursor that stands on no record, a
// record with the wrong number of values, a bad schema, path or bookmark — is not a
// precondition but an error status, as each call says.
//
// Inside, the engine has two halves:
// - What every store shares: the field types and how their values are held and checked
//   (kFieldTypes below: one row per type, from which the checks, the schema rules, the
//   stores' column types and the tools' texts follow); the error texts and the error stack;
//   the mapping of the paths users write; the password list, kept in memory only; the
//   guarding of every call and the table's name in every error (the Session); and the
//   registry of drivers (src/drivers.h), one table that says for each driver which
//   locations are its own, how it is prepared and how its store is made, so that the
//   Session names no driver.
// - What a driver provides (src/store.h): the operations on whole tables at a location (open,
//   create and build, password, check, salvage, rewrite) and a Cursor over an open table
//   that keeps the promises below: record order (key order, else insertion order); record
//   numbers 1..recordCount at a cost independent of the table's size; a change stamp that
//   tells, without I/O, whether others' writes were seen (changeStamp); record locks taken by
//   lockRecord or a write, refused to others with RecordLocked naming the holder, released
//   on write, unlock, move, or the holder's death; change detection at modify and remove
//   (RecordChanged, RecordDeleted: nothing written); each write all or nothing; and the
//   changes of other sessions seen at the next move or refresh. The SQLite driver's parts
//   are in src/sqlite/. The server driver's are in src/pgsql/, built as a module of their
//   own (libtableengine_pgsql.so, the only part that links the database client library) and
//   loaded from the library folder the first time a session uses a server table.
//
// Ownership: the caller owns what a create/open call hands out (std::unique_ptr).
// A Cursor must be destroyed before the Session that opened it.
// Threads: a Session and its cursors belong to one thread.
//
// The library is loaded at run time by the component library (dlopen of
// "libtableengine.so", found beside the program as engine/library_path.h says) through the
// single C entry point tableEngineCreateSession below, and linked directly by tabletool and
// the tests.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

/// Version of this interface; tableEngineCreateSession refuses any other.
inline constexpr int kApiVersion = 5;

/// Status codes. Only two are fixed from outside: InsufficientRights ($2902), which makes the
/// caller offer a password, and EngineMissing ($2108), which the loader reports when the
/// library itself cannot be found (the engine never returns it).
enum Code : std::uint16_t {
    Ok = 0x0000,
    // Positional signals: not failures.
    AtBeginning = 0x2101,  ///< a move ran before the first record
    AtEnd = 0x2102,  ///< a move ran past the last record
    NoCurrentRecord = 0x2103,  ///< the cursor is not on a record (empty table, or before/after)
    // Loading and opening.
    EngineMissing = 0x2108,  ///< the engine library could not be found (loader only)
    InitFailed = 0x2109,  ///< the engine could not initialise (e.g. SQLite too old)
    PathNotFound = 0x2203,  ///< the directory does not exist
    TableNotFound = 0x2204,  ///< no table file of that name in the directory
    NotATable = 0x2205,  ///< the file is not a native table (foreign or damaged header)
    Corrupt = 0x2206,  ///< the table file is damaged
    TableBusy = 0x2207,  ///< opened exclusively by another session, or shared while an exclusive open was asked;
    ///< also a table in use where a rewrite needs it alone
    InsufficientRights = 0x2902,  ///< protected table, no matching password in the session's list
    // Writing.
    ReadOnlyTable = 0x2301,  ///< the table is open read-only (file or folder not writable, or asked for)
    ReadOnlyField = 0x2302,  ///< a value was given for a read-only field
    RequiredField = 0x2303,  ///< a required field is empty
    KeyViolation = 0x2304,  ///< another record has the same key
    ValueOutOfRange = 0x2305,  ///< a value does not fit its field's type or range
    ValueTooLong = 0x2306,  ///< an alpha value longer than the field's size
    InvalidValue = 0x2307,  ///< a value of the wrong kind for the field (e.g. text in a number)
    RecordLocked = 0x2401,  ///< another session holds the record's lock; context names the holder
    RecordChanged = 0x2402,  ///< the record changed in another session since it was read; nothing written
    RecordDeleted = 0x2403,  ///< the record was deleted in another session; nothing written
    NotLocked = 0x2404,  ///< reserved: this engine's modify takes the record's lock itself when not held
    // Anything else.
    IoError = 0x2501,  ///< the operating system refused a read or write
    InvalidArgument = 0x2502,  ///< a caller's mistake that could not be asserted (bad schema, bad path)
    Internal =
        0x2503,  ///< an unexpected failure of SQLite or the server (their message in a detail entry), or out of memory
    Cancelled =
        0x2601,  ///< the host asked to cancel a call waiting on a database server (WaitHandler); nothing of it done
};

/// One entry of an error stack. The first entry of a failed Status carries the engine's
/// text for the error; further entries carry detail: a text of their own and/or a context
/// (the table's path, a field's name, who holds a lock).
struct ErrorEntry {
    std::uint16_t code = 0;
    int nativeCode = 0;  ///< non-zero only for entries that come from an outside server
    std::string text;  ///< e.g. "Record locked by another user."
    std::string context;  ///< e.g. "Table: C:\TEMP\DATA.DB", "Field: Name", "User: ann on desk2 (pid 4711)"
};

/// The result of every call. ok() when code == Ok; AtBeginning/AtEnd are signals, not errors.
/// A status may not be dropped: every caller looks at it (or says why not, with a cast).
struct [[nodiscard]] Status {
    std::uint16_t code = Ok;
    std::vector<ErrorEntry> stack;  ///< empty when ok

    bool ok() const { return code == Ok; }
    explicit operator bool() const { return ok(); }
    /// A failed status with one entry.
    static Status error(std::uint16_t code, std::string text, std::string context = {}) {
        Status s;
        s.code = code;
        s.stack.push_back({code, 0, std::move(text), std::move(context)});
        return s;
    }
    /// Adds a detail entry (code of this status) and returns *this.
    Status& with(std::string text, std::string context = {}) {
        stack.push_back({code, 0, std::move(text), std::move(context)});
        return *this;
    }
};

/// Native field types.
enum class FieldType : std::uint8_t {
    Alpha,  ///< text, size = maximum length in characters (1..255)
    Number,  ///< double
    Money,  ///< double, shown as currency
    Short,  ///< 16-bit signed integer
    Long,  ///< 32-bit signed integer
    AutoInc,  ///< 32-bit, assigned by the engine on insert, read-only
    Logical,  ///< boolean
    Date,  ///< "YYYY-MM-DD"
    Time,  ///< "HH:MM:SS" or "HH:MM:SS.mmm"
    Timestamp,  ///< "YYYY-MM-DD HH:MM:SS" or with ".mmm"
    BCD,  ///< exact decimal, kept as text "-123.45"; size = digits after the point (0..32)
    Bytes,  ///< fixed-size binary, size = bytes (1..255)
    Memo,  ///< long text
    FmtMemo,  ///< long formatted text
    Graphic,  ///< picture bytes
    Blob,  ///< binary bytes
    Ole,  ///< embedded object bytes
};

/// The kind of Value that holds a field's values (besides null).
enum class ValueKind : std::uint8_t { Integer, Real, Text, Bytes };

/// The form a text value must have.
enum class TextForm : std::uint8_t {
    Free,  ///< any UTF-8 text without NUL; at most `size` characters when the type is sized
    Decimal,  ///< "[-]digits[.digits]", at most `size` digits after the point, kept canonical
    Date,  ///< "YYYY-MM-DD", a real date
    Time,  ///< "HH:MM:SS[.mmm]"
    Timestamp,  ///< "YYYY-MM-DD HH:MM:SS[.mmm]" ('T' accepted for the space and replaced by it)
};

/// What every store knows of one field type: how its values are held and checked. One row
/// per FieldType, in its order. A new field type is a new FieldType and a row here (and a row
/// in the dataset layer's table of its own types); the checks, the schema rules, the stores'
/// column types and the tools follow from the row.
struct FieldTypeInfo {
    FieldType type;
    const char* name;  ///< as schemas and `tabletool info` write it
    ValueKind kind;  ///< the Value alternative that holds the values
    std::int64_t low = 0;  ///< ValueKind::Integer: the smallest value
    std::int64_t high = 0;  ///< ValueKind::Integer: the largest value
    int minSize = 0;  ///< the range of FieldDesc::size; both 0: the type takes no size.
    int maxSize = 0;  ///< A sized Free text limits its length, sized Bytes are fixed.
    TextForm form = TextForm::Free;  ///< ValueKind::Text: the form a value must have
    bool keyable = true;  ///< may be part of a key (large objects may not)
    bool assigned = false;  ///< the store assigns the value on insert; read-only to callers,
        ///< at most one such field per table
    bool truth = false;  ///< ValueKind::Integer: a truth value, 0 (false) or 1 (true)
};

inline constexpr std::int64_t kShortLow = -32768, kShortHigh = 32767;
inline constexpr std::int64_t kLongLow = -2147483648LL, kLongHigh = 2147483647LL;

inline constexpr FieldTypeInfo kFieldTypes[] = {
    {.type = FieldType::Alpha, .name = "alpha", .kind = ValueKind::Text, .minSize = 1, .maxSize = 255},
    {.type = FieldType::Number, .name = "number", .kind = ValueKind::Real},
    {.type = FieldType::Money, .name = "money", .kind = ValueKind::Real},
    {.type = FieldType::Short, .name = "short", .kind = ValueKind::Integer, .low = kShortLow, .high = kShortHigh},
    {.type = FieldType::Long, .name = "long", .kind = ValueKind::Integer, .low = kLongLow, .high = kLongHigh},
    {.type = FieldType::AutoInc,
     .name = "autoinc",
     .kind = ValueKind::Integer,
     .low = kLongLow,
     .high = kLongHigh,
     .assigned = true},
    {.type = FieldType::Logical, .name = "logical", .kind = ValueKind::Integer, .low = 0, .high = 1, .truth = true},
    {.type = FieldType::Date, .name = "date", .kind = ValueKind::Text, .form = TextForm::Date},
    {.type = FieldType::Time, .name = "time", .kind = ValueKind::Text, .form = TextForm::Time},
    {.type = FieldType::Timestamp, .name = "timestamp", .kind = ValueKind::Text, .form = TextForm::Timestamp},
    {.type = FieldType::BCD, .name = "bcd", .kind = ValueKind::Text, .maxSize = 32, .form = TextForm::Decimal},
    {.type = FieldType::Bytes, .name = "bytes", .kind = ValueKind::Bytes, .minSize = 1, .maxSize = 255},
    {.type = FieldType::Memo, .name = "memo", .kind = ValueKind::Text, .keyable = false},
    {.type = FieldType::FmtMemo, .name = "fmtmemo", .kind = ValueKind::Text, .keyable = false},
    {.type = FieldType::Graphic, .name = "graphic", .kind = ValueKind::Bytes, .keyable = false},
    {.type = FieldType::Blob, .name = "blob", .kind = ValueKind::Bytes, .keyable = false},
    {.type = FieldType::Ole, .name = "ole", .kind = ValueKind::Bytes, .keyable = false},
};
inline constexpr int kFieldTypeCount = static_cast<int>(std::size(kFieldTypes));

namespace detail {
constexpr bool fieldTypesInOrder() {
    for (int i = 0; i < kFieldTypeCount; ++i)
        if (static_cast<int>(kFieldTypes[i].type) != i) return false;
    return true;
}
}  // namespace detail
static_assert(detail::fieldTypesInOrder(), "kFieldTypes holds one row per FieldType, in its order");

/// The row of kFieldTypes for a type. Requires a valid type.
constexpr const FieldTypeInfo& fieldTypeInfo(FieldType type) noexcept { return kFieldTypes[static_cast<int>(type)]; }
/// Whether a number names a FieldType (a schema read from outside may hold any number).
constexpr bool isFieldType(int type) noexcept { return type >= 0 && type < kFieldTypeCount; }
constexpr const char* fieldTypeName(FieldType type) noexcept { return fieldTypeInfo(type).name; }
/// The reverse of fieldTypeName, without regard to case. False for an unknown name.
inline bool fieldTypeFromName(const std::string& name, FieldType* type) noexcept {
    for (const FieldTypeInfo& info : kFieldTypes) {
        const std::string_view candidate = info.name;
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (std::size_t j = 0; j < name.size() && same; ++j) same = (name[j] | 0x20) == candidate[j];
        if (same) {
            *type = info.type;
            return true;
        }
    }
    return false;
}

struct FieldDesc {
    std::string name;
    FieldType type = FieldType::Alpha;
    int size = 0;  ///< Alpha: characters; Bytes: bytes; BCD: decimals; otherwise 0
    bool required = false;  ///< a record may not be posted while this field is null
    bool readOnly = false;  ///< never written by a post (always set for an assigned type)
};

/// A table's structure. The key, when there is one, is the first keyFieldCount fields;
/// the default record order is key order, else insertion order.
struct Schema {
    std::vector<FieldDesc> fields;
    int keyFieldCount = 0;
};

using Bytes = std::vector<std::uint8_t>;
/// A field's value: null, or the alternative its type's ValueKind names (kFieldTypes): whole
/// numbers (Short, Long, AutoInc, Logical 0/1), doubles (Number, Money), text (Alpha, Memo,
/// FmtMemo, Date, Time, Timestamp, BCD), bytes (Bytes, Graphic, Blob, Ole). The engine checks
/// each value against its field on post.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
/// One value per field, in field order.
using Record = std::vector<Value>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

enum class OpenMode : std::uint8_t { Shared, Exclusive };
enum class Access : std::uint8_t { ReadWrite, ReadOnly };

class RecordSource;

/// What a cursor learned of others' commits (Cursor::takeChanges), for deciding what to read
/// again; never a record's values. Records modified where they stand in the order are named
/// by bookmark; inserts, deletes and modifies that move a record in the order change the
/// record count or the numbering, and only say so.
struct OthersChanges {
    std::vector<std::string> modified;  ///< bookmarks of records modified in place
    bool reordered = false;  ///< records inserted, deleted or moved: count and numbers changed
    bool unknown = false;  ///< which records changed is not known: any may have, in any way

    /// Whether only the records in `modified` changed, and nothing moved.
    bool onlyModified() const { return !unknown && !reordered; }
};

/// An open table with a position. A new cursor stands before the first record.
/// Record numbers ("sequence numbers") run 1..recordCount in the default order.
class Cursor {
public:
    virtual ~Cursor() = default;

    /// The structure read at open. Valid for the cursor's life.
    virtual const Schema& schema() const noexcept = 0;
    /// Where the table is, as mapPath gives it: the host path of a table file, or a server
    /// table's location.
    virtual const std::string& path() const noexcept = 0;
    /// True when the table is open for writing. False when Access::ReadOnly was asked, or when
    /// the file or its folder cannot be written or the server takes no changes from this role
    /// (its rights, a standby): the table is then opened read-only.
    virtual bool canModify() const noexcept = 0;

    /// Positions before the first / after the last record. Always Ok.
    [[nodiscard]] virtual Status setToBegin() noexcept = 0;
    [[nodiscard]] virtual Status setToEnd() noexcept = 0;
    /// Moves to the first / last record. Ok: on it. AtEnd / AtBeginning: the table is empty,
    /// the cursor stands before the first record.
    [[nodiscard]] virtual Status first() noexcept = 0;
    [[nodiscard]] virtual Status last() noexcept = 0;
    /// Moves by one record. Ok: on that record. AtEnd / AtBeginning: there is none; the cursor
    /// stands after the last / before the first record.
    [[nodiscard]] virtual Status next() noexcept = 0;
    [[nodiscard]] virtual Status prior() noexcept = 0;

    /// Copies the current record into *out (resized to the field count; not null).
    /// NoCurrentRecord when not on a record. Reads what was fetched at the last move or
    /// refresh; does not touch the file or the server.
    [[nodiscard]] virtual Status read(Record* out) noexcept = 0;

    /// Number of records, into *out (not null). Cost independent of the table's size.
    [[nodiscard]] virtual Status recordCount(std::int64_t* out) noexcept = 0;
    /// The current record's number, 1-based, into *out (not null). NoCurrentRecord when not on
    /// a record.
    /// Cost independent of the table's size.
    [[nodiscard]] virtual Status seqNo(std::int64_t* out) noexcept = 0;
    /// Moves to record number n (1..recordCount). Ok: on it. AtEnd when n > recordCount
    /// (cursor after the last), AtBeginning when n < 1 (cursor before the first).
    /// Cost independent of the table's size.
    [[nodiscard]] virtual Status setSeqNo(std::int64_t n) noexcept = 0;
    /// setSeqNo(n) without waiting for the answer, for a caller that goes on meanwhile (a
    /// scroll bar's thumb being dragged): requestSeqNo starts the move and returns; when the
    /// move was made at once (as here, by default), its status as setSeqNo's, else Ok.
    /// requestArrived tells, without waiting, whether settleRequest would not wait; settleRequest
    /// finishes the move (on record n) and returns its status as setSeqNo's, Ok when none is
    /// pending. A newer request replaces one not yet settled: its answer is dropped, the cursor
    /// never on its record. Any other call abandons a request not settled: the cursor stays
    /// where it was before it.
    [[nodiscard]] virtual Status requestSeqNo(std::int64_t n) noexcept { return setSeqNo(n); }
    [[nodiscard]] virtual bool requestArrived() noexcept { return true; }
    [[nodiscard]] virtual Status settleRequest() noexcept { return {}; }
    /// Reads now what numbering needs, which the first numbering call that needs it would
    /// otherwise read (on large tables, a few milliseconds). For idle time after opening;
    /// moves nothing.
    [[nodiscard]] virtual Status prepareNumbering() noexcept = 0;

    /// Re-reads the current record from the table, keeping the position. If that record was
    /// deleted elsewhere, the cursor moves to the record that now follows its place (or to
    /// the last, or before the first when the table is empty) and returns Ok.
    /// Also picks up changes made by other sessions to the record count and numbering.
    [[nodiscard]] virtual Status refresh() noexcept = 0;
    /// Moves to a bookmarked record and reads it again, with what a re-read of a window around
    /// it needs: as gotoBookmark then refresh, with their errors (RecordDeleted: position
    /// unchanged). `before` and `after` say how many records around it the caller will step
    /// through next; a driver that can read them, the record count and the record's number
    /// with it in one round trip (a server) overrides this. Unlike refresh, it may keep what
    /// no change of others that the cursor noticed made stale (on a server, which hears of
    /// every commit, the numbering blocks after changes in place).
    [[nodiscard]] virtual Status refreshAt(const std::string& mark, int before, int after) noexcept {
        (void)before;
        (void)after;
        if (Status s = gotoBookmark(mark); !s) return s;
        return refresh();
    }

    /// A number that grows whenever this cursor has noticed that a writer other than itself
    /// (another session, process or cursor, this process's included) committed a change to
    /// the table. It is read without I/O and without a round trip; it starts at some value at
    /// open and never falls. The cursor notices others' changes at the latest where it reads
    /// the table: a move onto a record or past the last/first (first, last, next, prior, to a
    /// record number or a bookmark), refresh, recordCount, seqNo, lockRecord and a write.
    /// A driver that learns of others' commits without reading (a counter in shared memory,
    /// a notification already received) moves it sooner, also between calls. This cursor's
    /// own writes (modify, insert, remove, batches) never move it.
    /// So a caller that learned figures from this cursor (recordCount, seqNo) may keep them
    /// and adjust them for its own moves and writes while the stamp stands still; once it
    /// moved, others wrote since, and the figures must be asked again. Compare the stamp
    /// after the call that told a figure with the stamp after a later call.
    virtual std::uint64_t changeStamp() const noexcept = 0;
    /// Looks, without blocking and without a round trip, for commits of others that this
    /// cursor would otherwise notice only at its next read, and returns changeStamp(): a
    /// file table's change counter (no system call) or, without one, the table's data version
    /// (its shared-memory header); a server's notifications that already arrived (read off the
    /// socket without waiting). Cheap enough to call a few times a second on an idle window.
    /// Moves nothing and reports no error (a failure shows at the next real call).
    virtual std::uint64_t watchChanges() noexcept = 0;
    /// Hands over what this cursor learned of others' commits since the last call, at any call
    /// that noticed them (watchChanges, changeStamp, moves, reads), and forgets it; without
    /// I/O. A driver that does not learn which records changed says unknown whenever the
    /// change stamp moved; so does one that learned too many to name.
    virtual void takeChanges(OthersChanges* out) noexcept {
        *out = OthersChanges{};
        out->unknown = true;
    }
    /// A descriptor that becomes readable when others' commits may have arrived, for a caller
    /// that waits on it (then calls watchChanges) instead of only asking every so often; -1
    /// when there is none. It may change after a lost connection, so it is asked again at each
    /// look. Nothing but watchChanges may read from it.
    virtual int changeDescriptor() const noexcept { return -1; }

    /// An opaque position token for the current record into *out (not null), valid while the
    /// record exists.
    [[nodiscard]] virtual Status bookmark(std::string* out) noexcept = 0;
    /// Moves to a bookmarked record. RecordDeleted when it no longer exists (position unchanged).
    [[nodiscard]] virtual Status gotoBookmark(const std::string& mark) noexcept = 0;

    /// Takes this session's edit lock on the current record and re-reads it: read() then
    /// returns the values now in the file, and a later modify is checked against them.
    /// RecordLocked (context names the holder) when another session holds it; RecordDeleted
    /// when it is gone. ReadOnlyTable when !canModify(). Taking a lock already held is Ok.
    /// A lock is released by modify, remove, unlockRecord, a move to another record, or the
    /// death of the process (also on SIGKILL).
    [[nodiscard]] virtual Status lockRecord() noexcept = 0;
    /// Moves to a bookmarked record and takes its lock there: as gotoBookmark, then
    /// lockRecord, with their errors (RecordDeleted: position unchanged; RecordLocked: on the
    /// record, unlocked). A driver that can do both at once (a server: in one round trip)
    /// overrides this.
    [[nodiscard]] virtual Status lockRecordAt(const std::string& mark) noexcept {
        if (Status s = gotoBookmark(mark); !s) return s;
        return lockRecord();
    }
    /// Begins lockRecordAt(mark) without waiting for its outcome, so that the caller can go
    /// on (show a typed key) while a server answers; lockOutcome() then tells the outcome.
    /// An error known at once (a malformed bookmark, no right to write, a lost server) is
    /// returned here, and so is the whole outcome of a driver that decides without waiting
    /// (this version: lockRecordAt now, nothing left pending). While the outcome is pending
    /// every other call waits for it first (a write never runs without the lock's answer);
    /// the outcome stays for lockOutcome, which a caller asks before trusting the lock.
    [[nodiscard]] virtual Status beginLockAt(const std::string& mark) noexcept { return lockRecordAt(mark); }
    /// The outcome of the lock beginLockAt began, as lockRecordAt would have returned it
    /// (RecordLocked naming the holder after the usual retries; the record re-read, so read()
    /// shows it as stored now, a change by another included). *answered (not null) is false
    /// when `wait` is false and the answer has not come yet: then Ok and nothing changed;
    /// with `wait`, waits for it. Once told, an outcome is not told again: Ok and *answered
    /// true when nothing is pending (this version, always).
    [[nodiscard]] virtual Status lockOutcome(bool wait, bool* answered) noexcept {
        (void)wait;
        *answered = true;
        return {};
    }
    /// Releases this session's lock on the current record, if any. Always Ok.
    [[nodiscard]] virtual Status unlockRecord() noexcept = 0;

    /// Writes rec over the current record and releases its lock. Read-only fields in rec are
    /// ignored. Checks required fields, types, ranges, sizes and the key. Without the record's
    /// lock, takes it for the write (RecordLocked when another session holds it).
    /// RecordChanged / RecordDeleted when another session changed or deleted the record since
    /// this cursor last read it (its last move, refresh or lockRecord): nothing is written. On Ok the cursor is on the written record (which may
    /// have moved in the order when its key changed). On any error: nothing written,
    /// position and lock unchanged.
    [[nodiscard]] virtual Status modify(const Record& rec) noexcept = 0;
    /// Adds rec as a new record (assigned fields, AutoInc, get their values from the store;
    /// values given for them are ignored;
    /// other read-only fields take the given value as their first and only one).
    /// Same checks as modify. Ok: the cursor is on the new record. Error: nothing written,
    /// position unchanged.
    [[nodiscard]] virtual Status insert(const Record& rec) noexcept = 0;
    /// Deletes the current record. RecordLocked when another session holds its lock.
    /// Ok: the cursor is on the record that followed it, else the one before it, else
    /// before the first (empty table).
    [[nodiscard]] virtual Status remove() noexcept = 0;

    /// Adds many records in one transaction (import, demo tables). Each is checked as by
    /// insert(); on the first error nothing of the batch is written and the entry's context
    /// names the record's index in the batch. Ok: the cursor stands before the first record.
    [[nodiscard]] virtual Status insertBatch(const std::vector<Record>& recs) noexcept = 0;
    /// Adds every record `source` supplies, in one transaction: each is checked as by
    /// insert(); on the first error (or an error from the source) nothing is written and the
    /// entry's context names the record's place ("Record N", counting from 1 over all
    /// batches). *added (may be null) receives the number of records written.
    /// Ok: the cursor stands before the first record.
    [[nodiscard]] virtual Status appendRecords(RecordSource& source, std::int64_t* added) noexcept = 0;
};

/// Supplies the records of a bulk write (appendRecords, buildTable), a batch at a time, so
/// that a write of any size needs memory for one batch only.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    /// Fills *batch (empty on entry) with the next records; leaves it empty at the end. An
    /// error stops the write, which then leaves the table as it was. Written by the caller,
    /// so it may throw: the engine calls it inside its guard, and an exception from it is an
    /// error like any other (Internal, the table left as it was).
    [[nodiscard]] virtual Status next(std::vector<Record>* batch) = 0;
};

/// Told by a session while one of its calls waits on a database server (a statement, a bulk
/// write, a connection), so that the host can keep its window alive and offer a way out. Each
/// method runs on the session's thread inside the waiting call; none may call the session or
/// its cursors. Calls on table files never wait here.
class WaitHandler {
public:
    virtual ~WaitHandler() = default;
    /// A call has waited for the server a moment (40 ms): an answer that comes sooner tells
    /// the handler nothing.
    virtual void waitBegin() noexcept = 0;
    /// Called again and again while the call waits (every 25 ms or so). True asks the server
    /// to cancel what it is doing: a statement it cancels fails with Cancelled, nothing of it
    /// written. What the server had finished already stays done, and then the call returns as
    /// if no cancel had been asked: a commit waiting for a synchronous standby, for one, is
    /// saved on the server when its wait is cancelled, so the call that asked for the cancel
    /// returns Ok. A server that does not answer within a few seconds of the cancel request
    /// loses its connection (IoError): whether a write was saved is then not known.
    [[nodiscard]] virtual bool waitPoll() noexcept = 0;
    /// The wait that waitBegin told of ended (answered, cancelled or failed), before the call
    /// returns.
    virtual void waitEnd() noexcept = 0;
};

/// Where a path as the user writes it leads (Session::locate).
struct LocationInfo {
    std::string text;  ///< as Session::mapPath reports it: a host path, or the server, schema and table
    bool onServer = false;  ///< the table is on a database server: its records are guarded by the server's roles
    bool hasFolders = false;  ///< the table lies in a folder of the host's file system, which may have to be made first
};

/// A session: the engine's state for one user in one process — its password list and the
/// tables it opened.
class Session {
public:
    virtual ~Session() = default;

    /// Maps a path as the user writes it ("C:\TEMP\DATA.DB", or a host path) to where it leads. When
    /// the engine configuration (engine.conf) maps its directory to a database server, that is
    /// server "SCHEMA"."TABLE" at CONNECTION (no password). Else a host path: a drive X: maps to
    /// ${XDG_DATA_HOME:-$HOME/.local/share}/browse/drive_x/, each component after it matched without regard
    /// to case against what exists (exact match first, else the first in directory order, else as written);
    /// ".." never climbs above the drive's folder ("C:\\.." is "C:\\"); a host path is taken as given.
    /// Ok: *out holds it. InvalidArgument/IoError: engine.conf is malformed/unreadable (file and line).
    [[nodiscard]] virtual Status mapPath(const std::string& path, std::string* out) const noexcept = 0;
    /// Where `path` leads, as mapPath says, and what kind of place that is, so that a caller
    /// never reads it from the text. Ok: *out holds it. Errors as mapPath.
    [[nodiscard]] virtual Status locate(const std::string& path, LocationInfo* out) const noexcept = 0;

    /// Opens the table `name` in directory `dir` (either may be a DOS path; when name is
    /// absolute, dir is ignored; a directory mapped to a server opens a server table). On Ok *out (not null) holds a cursor before the first record.
    /// Errors: PathNotFound, TableNotFound, NotATable, Corrupt, TableBusy,
    /// InsufficientRights (add a password and retry), IoError (also "Unsafe lock file." or
    /// "Cannot use the table's companion file.", naming the file). The table's path is the
    /// context of the error's second entry.
    /// Once damage was seen in a table (at open, reading, a check), every write to it
    /// (lockRecord, modify, insert, remove, insertBatch) fails with Corrupt naming the table.
    [[nodiscard]] virtual Status openTable(const std::string& dir, const std::string& name, OpenMode mode,
                                           Access access, std::unique_ptr<Cursor>* out) noexcept = 0;

    /// Creates a new, empty, unprotected table. InvalidArgument for a bad schema (no fields,
    /// duplicate or empty names, bad sizes, a key over a large-object field);
    /// IoError when the file exists already or cannot be written.
    [[nodiscard]] virtual Status createTable(const std::string& path, const Schema& schema) noexcept = 0;
    /// Creates a new table filled with the records `source` supplies, checked as by insert(),
    /// except that an AutoInc value given (a copy) is kept and the counter continues after the
    /// largest. Records first, then key index and numbering, under a temporary name: the table appears
    /// complete or not at all. Errors as createTable, the source's error, or the first bad
    /// record's (its context "Record N"); KeyViolation names a duplicated key. On any error
    /// nothing is left behind. *added (may be null) receives the number of records written.
    [[nodiscard]] virtual Status buildTable(const std::string& path, const Schema& schema, RecordSource& source,
                                            std::int64_t* added) noexcept = 0;

    /// Sets (non-empty) or clears (empty) the table's password by rewriting the table: with a
    /// password every page is encrypted under a key derived from it (slowly, with a salt);
    /// without, every page is checksummed. The table must be openable by this session (its
    /// current password in the list) and open nowhere else (TableBusy). Crash-safe: killed at
    /// any moment, the table is the old one or the new one. On Ok the new password is in the
    /// session's list.
    [[nodiscard]] virtual Status setTablePassword(const std::string& path, const std::string& password) noexcept = 0;

    /// Gives the database role `role` what it needs to work with the server table at `path`:
    /// its schema, the engine's own tables there and the table (to read it only, with
    /// `readOnly`, which takes back the rights to change its records). Run by the table's
    /// owner. InvalidArgument for a table file, whose rights are its file's.
    [[nodiscard]] virtual Status grantTable(const std::string& path, const std::string& role,
                                            bool readOnly) noexcept = 0;

    /// Checks a table's integrity (SQLite's own check plus the engine's bookkeeping).
    /// Ok, or Corrupt with one entry per problem found. Damage found here makes every later
    /// write to the table fail with Corrupt, in any session and process, until a check finds
    /// none.
    [[nodiscard]] virtual Status checkTable(const std::string& path) noexcept = 0;

    /// What salvageTable copied: records written to the new table, records read but refused
    /// by it (a damaged value, a repeated key), and whether parts of the table could not be
    /// read at all (their records are lost; how many is not known).
    struct SalvageResult {
        std::int64_t copied = 0;
        std::int64_t refused = 0;
        bool unreadable = false;
    };
    /// Copies every record of the table at `from` that can still be read into a new table at
    /// `to` with the same structure, in record-id order. `from` is only read. The structure
    /// must be readable (else the error of opening `from`); IoError when `to` exists.
    /// Ok: *result (not null) says what was copied and lost. On another error `to` may hold part of it.
    [[nodiscard]] virtual Status salvageTable(const std::string& from, const std::string& to,
                                              SalvageResult* result) noexcept = 0;
    /// Rewrites the table in the current page format with a checksum (or, protected, the
    /// encryption) on every page; a table written before pages were checked gains checksums.
    /// Same conditions and safety as setTablePassword; the password stays as it is.
    [[nodiscard]] virtual Status rewriteTable(const std::string& path) noexcept = 0;

    /// The password list, held in memory only; what is removed is wiped, with the keys
    /// derived from it. Adding a password already listed changes nothing. Internal only when
    /// memory runs out (the list then as before).
    [[nodiscard]] virtual Status addPassword(const std::string& password) noexcept = 0;
    virtual void removePassword(const std::string& password) noexcept = 0;
    virtual void removeAllPasswords() noexcept = 0;

    /// The handler told when a call of this session, or of a cursor it opened, waits on a
    /// database server; null (the default) for none: the call then waits until the server
    /// answers or its connection ends. The handler must outlive its installation.
    virtual void setWaitHandler(WaitHandler* handler) noexcept = 0;
};

}  // namespace engine

extern "C" {
/// The library's entry point. Creates a session; apiVersion must be engine::kApiVersion.
/// Returns null and fills *status (may be null) on failure (InitFailed).
/// The caller owns the session and deletes it with `delete`.
engine::Session* tableEngineCreateSession(int apiVersion, engine::Status* status);
}
