// dataset_p.h — TDataSet's private state, shared by dataset.cpp (the state machine),
// dataset_buffers.cpp (the record window), datasource.cpp, datalink.cpp and the fields.
//
// The record window holds up to capacity() consecutive records of the table, each with its
// engine bookmark; `active` is the index of the current record, the one the fields read
// (painting moves `active` for a moment through TDataLink::setActiveRecord and puts it back).
// The engine cursor is positioned lazily: `cursorIndex` says which window record it stands
// on (-1: none known), and positionCursor() puts it on the current record only when an
// operation needs the engine there (delete, refresh; an edit moves there with its lock,
// lockRecordAt). Moves inside the window cost no
// engine call at all. In edit state the cursor is on the current record and holds its lock,
// or (after beginEdit) the lock is on its way (lockPending: the engine puts the cursor there
// with its answer) or was refused (the post then asks for it again).
// In insert state window[active] is the new record (no bookmark) and the cursor stays on
// the record the new one was inserted before (or on the last record for append).
// An empty window in browse state means an empty table; then BOF and EOF are both set.
//
// Figures: the record count and the window records' numbers, once the engine told them,
// are kept and adjusted on this dataset's own moves and writes, so that showing them costs
// no engine call. They hold while the cursor's change stamp stands still; when it moved
// (another writer's commit was seen) they are dropped at their next use and asked again,
// and refresh and close drop them too.
//
// Watching others: while the dataset is open, a timer asks the cursor ten times a second,
// without a round trip, whether others committed (watchChanges), and so does the cursor's
// descriptor (a server's socket) as soon as something arrives; when they did and the
// dataset is in browse state with no operation under way, what they changed (takeChanges)
// decides: records modified in place out of view need nothing; otherwise the window is
// re-read around the current record (kept by bookmark), and the figures asked again unless
// only records in place changed, so that others' posts, inserts and deletes show without
// any action. An edit or insert is left alone (a change to its record is reported at post),
// and a failure of this re-read is not reported: the window stays as it was and the next
// tick tries again.
#pragma once

#include <datasets/dataset.h>
#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/texts.h>

#include <engine/engine.h>

#include "counted_cursor.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QVarLengthArray>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

/// The sources or links an event goes to, taken before the first is told, so that one
/// leaving or joining while it is handled does not disturb the loop. Kept on the stack:
/// every record operation sends several events, and a heap copy each time cost a move
/// about 7% more instructions.
template <class T>
using EventTargets = QVarLengthArray<T*, 8>;

class TDataSet::Private {
public:
    struct Buffer {
        engine::Record values;
        std::string bookmark;  ///< empty for a record being inserted
        long long no = 0;  ///< the record's number; 0 when not known
    };
    /// A write of this dataset's own, as resync() carries the window's numbers over it: the
    /// written record's bookmark and old number (0: new or not known), whether it left its
    /// old place (modify, remove) and whether it now stands at the new current place
    /// (modify, insert).
    struct OwnWrite {
        std::string mark;
        long long oldNo = 0;
        bool left = false;
        bool entered = false;
    };

    explicit Private(TDataSet* q) : q(q) {}

    TDataSet* const q;
    TDataSetState state = dsInactive;
    bool bof = true;
    bool eof = true;
    bool modified = false;
    bool streamedActive = false;  ///< Active as read while loading; acted on in loaded()
    std::unique_ptr<engine::Cursor> cursor;
    dataset_detail::CountedCursor* countedCursor = nullptr;  ///< `cursor`, counting its calls
    std::vector<TField*> fields;
    std::vector<TDataSource*> sources;

    std::vector<Buffer> window;
    int active = 0;
    int cursorIndex = -1;
    engine::Status lostRecord;  ///< why positionCursor() last failed (record deleted)
    engine::Record nullRecord;  ///< what the fields read when the window is empty

    int operationDepth = 0;  ///< record operations under way (nested ones count)
    engine::Record editedFrom;  ///< in edit state: the record as the lock read it

    // --- an edit whose lock is taken in the background (dataset.cpp) ----------------------
    /// In edit state: the record's lock was begun (beginEdit) and its outcome is not yet known.
    bool lockPending = false;
    std::unique_ptr<QTimer> lockTimer;  ///< looks for the outcome while it is pending
    /// edit() (`wait`) or beginEdit().
    void startEdit(bool wait);
    /// Waits for a pending lock's outcome and applies it (lockAnswered); nothing when none.
    void settleLock();
    /// The timer's tick: applies the outcome once it came, without waiting.
    void pollLock();
    /// The outcome of the lock of the record in edit: the record as the lock re-read it
    /// replaces what was shown in every field not changed since, and an error is raised (a
    /// refusal leaves the edit as it is; a record deleted meanwhile ends it).
    void lockAnswered(const engine::Status& locked);
    /// No outcome wanted any more (cancel, close).
    void forgetLock();

    long long knownCount = -1;  ///< the record count; -1 when not known
    std::uint64_t figureStamp = 0;  ///< the cursor's change stamp when the figures last held

    // --- watching others' commits (dataset.cpp) -------------------------------------------
    std::unique_ptr<QTimer> watchTimer;  ///< runs while open, when there is an event loop
    std::unique_ptr<QSocketNotifier> watchNotifier;  ///< on the cursor's changeDescriptor(), if any
    std::uint64_t watchedStamp = 0;  ///< the change stamp the window was last read at (resync)
    bool watchRetry = false;  ///< the last look's re-read failed: the next one reads anyway
    int callsOutside = 0;  ///< engine calls under way outside an operation (figures, capacity)
    /// Counts one such call in callsOutside for its life: the timer leaves the cursor alone
    /// meanwhile (it may fire while a call waits for a server).
    struct CallOutside {
        explicit CallOutside(Private* d) : n((d->settleRequest(), ++d->callsOutside)) {}
        ~CallOutside() { --n; }
        CallOutside(const CallOutside&) = delete;
        CallOutside& operator=(const CallOutside&) = delete;
        int& n;
    };
    /// Starts the timer (open) / stops it (close).
    void startWatching();
    void stopWatching();
    /// Follows the cursor's changeDescriptor() with watchNotifier (re-enabled at each tick).
    void watchDescriptor();
    void dropNotifier();
    /// The look at others' commits (each tick, and when the descriptor became readable):
    /// re-reads the window when others changed what it shows or the count. False when it
    /// could not look (an edit, an operation or engine call under way).
    bool watchOthers();
    /// Puts the cursor on the current record, read again with the records around it that a
    /// re-read of the window steps through (Cursor::refreshAt). False when the window is
    /// empty or the record was deleted (the cursor stays where it was).
    bool rereadAtActive();
    /// Whether the window shows a record with one of these bookmarks.
    bool showsAny(const std::vector<std::string>& marks) const;

    // --- moves by record number asked for without waiting (dataset_buffers.cpp) ----------
    long long requestedNo = 0;  ///< the record a requested move goes to; 0: none pending
    long long requestedFirst = 0;  ///< and the window's first record asked of the engine
    long long wantedNo = 0;  ///< a newer record asked for while that one was on its way; 0: none
    std::unique_ptr<QTimer> requestTimer;  ///< looks for the answer while one is pending
    /// The window's first record for record n in its middle.
    long long firstAround(long long n) const;
    /// After the cursor's move to record `first` (its status): the window read from there,
    /// record n current (or the last records, at the end).
    void landOn(long long n, long long first, const engine::Status& status);
    /// Makes the pending requested move now, waiting for its answer; nothing when none is.
    void settleRequest();
    /// The timer's tick: makes the pending move once its answer is in, telling the links.
    void requestTick();
    // --- figures (dataset_buffers.cpp) ---------------------------------------------------
    /// Drops the figures when the cursor's change stamp moved since they last held.
    void syncFigures();
    void dropFigures();
    /// Numbers the window consecutively (records being inserted are skipped) so that
    /// window[index] is record `no`.
    void numberWindow(int index, long long no);

    // --- events ---------------------------------------------------------------------
    /// Passes an event to every data source (and so to every link).
    void notify(DataEvent event, long long info = 0);
    /// Runs one record operation: the outermost one is bracketed by OperationBegin and
    /// OperationEnd (sent also when it raises; an error of the end's own is then dropped,
    /// so that the operation's error is the one reported). Returns what `op` returns.
    template <class Op>
    decltype(auto) operation(Op&& op);
    /// The one place the state and the position flags change: sets the state, clears
    /// modified, sets BOF and EOF, then tells the links (UpdateState when the state
    /// changed, then `change`, DataSetChange unless said otherwise).
    void enterState(TDataSetState to, bool atBof, bool atEof, DataEvent change = DataEvent::DataSetChange);

    // --- checks ---------------------------------------------------------------------
    /// Raises "Cannot perform this operation on a closed dataset" when inactive.
    void checkActive() const;
    /// Raises "Cannot modify a read-only dataset" when the table is not writable.
    void checkCanModify() const;

    /// post() after the update-record step: checks required fields, writes, re-reads what
    /// the write may have changed in the window.
    void writeRecord();
    /// After a modify: whether the window stands as it was but for the written record (its
    /// key kept, so its place, and no commit of others seen since the window was read).
    bool keptInPlace(const Buffer& written) const;
    /// Runs a write on the engine (raising its error). When the user asked to cancel its wait
    /// on a server and it succeeded all the same, the server had saved the change before the
    /// cancel reached it: returns true, and the caller tells the user (tellSavedAnyway) once
    /// the window shows the stored record.
    template <class Write>
    bool writeThrough(Write&& write);
    static void tellSavedAnyway();

    // --- fields ---------------------------------------------------------------------
    void createFields();
    void destroyFields();
    /// The values the fields read: the active record, or nulls when there is none.
    engine::Record& activeValues();

    // --- the record window (dataset_buffers.cpp) ---------------------------------------
    /// max(bufferCount of every link), at least 1.
    int capacity() const;
    /// Re-reads the window around the cursor's record (callers put the cursor on the
    /// current record first, see positionCursor()), which lands at index `preferred`
    /// (or as near as the records before it allow). Leaves the cursor on it. When the cursor
    /// is on no record, starts from the first; an empty table leaves the window empty.
    /// Numbers known for records of the old window carry over to the new one, adjusted for
    /// `write` when one was just made.
    void resync(int preferred, const OwnWrite& write);
    void resync(int preferred);
    /// resync() for a caller that numbers the whole window next: nothing is carried over,
    /// which after a jump would only compare every new record with every old one.
    void resyncToNumber(int preferred);
    /// Goes to the first / last record and fills the window from it.
    void fillFromFirst();
    void fillFromLast();
    /// Numbers the window from its end when the record count is known (it ends at the last).
    void numberFromLast();
    /// Moves the current record by `distance`, scrolling the window as needed (reads only
    /// the records that come into view; jumps by record number past a whole window).
    /// Sets BOF/EOF when the move ran out. Returns the distance moved.
    int moveWindow(int distance);
    /// moveWindow to a record already in the window (`target`, its index): reads nothing,
    /// leaves the cursor where it is.
    int moveInWindow(int target);
    /// moveWindow past more than a window: goes to the record number and refills the window
    /// around it; at an end, to the first / last record with BOF / EOF set.
    int jumpWindow(int distance);
    /// moveWindow past the window's edge by `beyond` records (at most a window, unless the
    /// table has no record numbers): reads them from the edge record on, dropping as many
    /// from the far end. Nothing, and the window unchanged, when the edge record no longer
    /// exists (deleted by another program).
    std::optional<int> scrollWindow(int distance, int beyond);
    /// After the links' buffer counts changed: grow or shrink the window.
    void capacityChanged();
    /// Puts the cursor on window[active]. When that record was deleted by another program,
    /// re-reads the window around its nearest surviving neighbour, tells the links, and
    /// returns false (the current record is then another one).
    bool positionCursor();
    /// Raises EDBEngineError for a failed status; AtBeginning/AtEnd pass as signals.
    static bool isEdgeSignal(const engine::Status& status);

private:
    bool readCurrent(Buffer* out);
    void carryNumbers(const std::vector<Buffer>& old, const OwnWrite& write);
    /// Puts the cursor on window[index]; false when that record no longer exists.
    bool positionOn(int index);
    /// Moves the cursor `steps` records on (back when negative); its bookmark then, or empty
    /// when a step failed.
    std::string stepCursor(int steps);
};

template <class Op>
decltype(auto) TDataSet::Private::operation(Op&& op) {
    if (requestedNo != 0) settleRequest();
    if (operationDepth++ == 0) {
        try {
            notify(DataEvent::OperationBegin);
        } catch (...) {
            --operationDepth;
            throw;
        }
    }
    struct End {
        Private* d;
        int exceptions = std::uncaught_exceptions();
        ~End() noexcept(false) {
            if (--d->operationDepth != 0) return;
            if (std::uncaught_exceptions() > exceptions) {
                try {
                    d->notify(DataEvent::OperationEnd);
                } catch (...) {}
            } else {
                d->notify(DataEvent::OperationEnd);
            }
        }
    } end{this};
    return op();
}

template <class Write>
bool TDataSet::Private::writeThrough(Write&& write) {
    (void)Session().takeCancelAsked();
    check(write());
    return Session().takeCancelAsked();
}

/// Maps the engine's column types to field types.
TFieldType fieldTypeFor(engine::FieldType type);
