// dataset_p.h — TDataSet's private state, shared by dataset.cpp (the state machine),
// dataset_buffers.cpp (the record window), datasource.cpp, datalink.cpp and the fields.
//
// The record window holds up to capacity() consecutive records of the table, each with its
// engine bookmark; `active` is the index of the record the fields read. Invariant in browse
// and edit state: the engine cursor stands on window[active] (painting moves `active` for a
// moment through TDataLink::setActiveRecord and puts it back; it never moves the cursor).
// In insert state window[active] is the new record (no bookmark) and the cursor stays on
// the record the new one was inserted before (or on the last record for append).
// An empty window in browse state means an empty table; then BOF and EOF are both set.
#pragma once

#include <datasets/dataset.h>
#include <datasets/errors.h>

#include <engine/engine.h>

#include <string>
#include <vector>

class TDataSet::Private {
public:
    struct Buffer {
        engine::Record values;
        std::string bookmark;   ///< empty for a record being inserted
    };

    explicit Private(TDataSet* q) : q(q) {}

    TDataSet* const q;
    TDataSetState state = dsInactive;
    bool bof = true;
    bool eof = true;
    bool modified = false;
    bool streamedActive = false;   ///< Active as read while loading; acted on in loaded()
    std::unique_ptr<engine::Cursor> cursor;
    std::vector<TField*> fields;
    std::vector<TDataSource*> sources;

    std::vector<Buffer> window;
    int active = 0;
    engine::Record nullRecord;     ///< what the fields read when the window is empty

    // --- events ---------------------------------------------------------------------
    /// Passes an event to every data source (and so to every link).
    void notify(DataEvent event, long long info = 0);

    // --- checks ---------------------------------------------------------------------
    /// Raises "Cannot perform this operation on a closed dataset" when inactive.
    void checkActive() const;
    /// Raises "Cannot modify a read-only dataset" when the table is not writable.
    void checkCanModify() const;

    // --- fields ---------------------------------------------------------------------
    void createFields();
    void destroyFields();
    /// The values the fields read: the active record, or nulls when there is none.
    engine::Record& activeValues();

    // --- the record window (dataset_buffers.cpp) ---------------------------------------
    /// max(bufferCount of every link), at least 1.
    int capacity() const;
    /// Re-reads the window around the cursor's record, which lands at index `preferred`
    /// (or as near as the records before it allow). Leaves the cursor on it. When the cursor
    /// is on no record, starts from the first; an empty table leaves the window empty.
    void resync(int preferred);
    /// Goes to the first / last record and fills the window from it.
    void fillFromFirst();
    void fillFromLast();
    /// Moves the current record by `distance`, scrolling the window as needed (reads only
    /// the records that come into view; jumps by record number past a whole window).
    /// Sets BOF/EOF when the move ran out. Returns the distance moved.
    int moveWindow(int distance);
    /// After the links' buffer counts changed: grow or shrink the window.
    void capacityChanged();
    /// Puts the cursor back on window[active] (after a read moved it).
    void gotoActive();
    /// Raises EDBEngineError for a failed status; AtBeginning/AtEnd pass as signals.
    static bool isEdgeSignal(const engine::Status& status);

private:
    bool readCurrent(Buffer* out);
};

/// Maps the engine's column types to field types.
TFieldType fieldTypeFor(engine::FieldType type);
