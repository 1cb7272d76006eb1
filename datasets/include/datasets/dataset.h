// dataset.h — TDataSet (states, position flags, record operations, the record buffers
// the controls read from), TDataSource, and TDataLink, through which a control learns of
// every change and asks for edits.
//
// States and the operations that move between them:
//   inactive --open()--> browse --edit()/insert()/append()--> edit|insert
//   edit|insert --post()/cancel()--> browse;  any --close()--> inactive (pending change dropped)
//
// Record buffers: the dataset keeps a window of consecutive records around the current one,
// as many as the largest bufferCount() among its links (at least 1). Only those records are
// read from the engine. activeRecord() is the current record's index in that window; a link
// sees a sub-window of its own size that always contains the current record.
// A control paints row i by calling link.setActiveRecord(i) and reading the fields, then
// restoring the old value; it never moves the cursor to paint.
//
// Others' commits: an open dataset in browse state re-reads its window by itself within a
// fraction of a second of another session's commit (when the program runs an event loop),
// keeping the current record; an edit or insert is left alone. The links see it as a refresh
// (DataSetChange between OperationBegin and OperationEnd).
//
// Each record operation (open, a move, edit, post, ...) sends its events between
// OperationBegin and OperationEnd, nested operations inside the outermost pair only, so that
// a control can show the outcome once, when the operation is over, whoever called it.
#pragma once

#include <datasets/component.h>
#include <datasets/fields.h>

#include <engine/engine.h>

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TDataSource;
class TDataLink;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

/// What a data source passes on to its links.
enum class DataEvent {
    FieldChange,  ///< info: the TField* whose value changed
    RecordChange,  ///< info: the TField* (or null for the whole record)
    DataSetChange,  ///< the whole window was re-read (open, refresh, post, cancel, jumps)
    DataSetScroll,  ///< info: distance the window moved, in records
    LayoutChange,  ///< fields created or destroyed
    UpdateRecord,  ///< controls must store their typed text into the fields now
    UpdateState,  ///< state changed (also active/inactive)
    CheckBrowseMode,  ///< a move is about to happen
    FocusControl,  ///< info: the TField* whose control should take the focus
    OperationBegin,  ///< the events up to OperationEnd belong to one dataset operation
    OperationEnd,  ///< that operation is over (sent also when it failed)
};

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;

    // --- state and position ---------------------------------------------------------
    TDataSetState state() const;
    bool active() const;
    /// Opens (true) or closes (false). While loading, only notes the wish; loaded() acts on it.
    void setActive(bool value);
    void open();
    /// Drops any pending change (nothing is posted), state inactive, engine cursor released.
    void close();
    bool bof() const;
    bool eof() const;
    bool isEmpty() const { return bof() && eof(); }
    /// True when the underlying table is open for writing.
    virtual bool canModify() const;
    /// True when the current record's values differ from what was read or started.
    bool modified() const;

    // --- record operations (see the behaviour rules in each implementation file) ----
    void first();
    void last();
    void next();
    void prior();
    /// Moves by distance records (post-or-cancel first); returns how far it moved.
    int moveBy(int distance);
    void insert();
    void append();
    void edit();
    /// As edit(), without waiting for the record's lock where the engine can take it in the
    /// background (a server): the dataset is in edit state at once, so a typed key shows
    /// without a round trip, and the lock's outcome is taken a moment later by a timer, or
    /// by the next operation (post, cancel, a move, refresh, delete), which waits for it. A
    /// refused lock is raised then (from the timer: through the application's event
    /// dispatch, which shows it); the edit stays, with what was typed and nothing posted,
    /// until it is cancelled or its post succeeds. A record another changed meanwhile shows
    /// the stored values in every field not yet changed here. Data-aware controls start
    /// their edits this way (TDataSource::edit). Without an event loop, as edit().
    void beginEdit();
    /// In edit state after beginEdit(): whether the record's lock has not answered yet.
    bool lockPending() const;
    void post();
    void cancel();
    void deleteRecord();
    void refresh();
    /// In edit/insert: asks the links to store typed text (DataEvent::UpdateRecord).
    void updateRecord();
    /// Before a move: updateRecord(), then post() when modified(), else cancel().
    void checkBrowseMode();

    // --- record numbering (engine sequence numbers) ---------------------------------
    /// True when the engine numbers the records (native tables always do).
    virtual bool isSequenced() const;
    /// The current record's number, 1-based; -1 when there is none (empty, inserting,
    /// closed). Raises EDBEngineError when the engine fails to say (e.g. the record was
    /// deleted by another program).
    virtual long long recNo() const;
    /// Moves to record number n (post-or-cancel first).
    virtual void setRecNo(long long n);
    /// setRecNo(n) without waiting for a database server (a scroll bar's thumb being dragged):
    /// the move is asked for at once and made when its answer comes (the links are told then,
    /// as setRecNo tells them). One move is on its way at a time: a newer request waits for
    /// its answer, which is shown, and then goes itself (the latest one only). Any other
    /// operation, or a call that asks the engine, makes a pending move first. Where the engine
    /// answers at once (a file table) it is setRecNo. Finishing by itself needs an event loop.
    void requestRecNo(long long n);
    /// The latest requested move goes now, the answer on its way no longer wanted (the drag
    /// was let go: its end is what is shown next). Nothing when no request waits to go.
    void hurryRecNo();
    /// Whether a requested move waits for its answer.
    bool recNoPending() const;
    /// Reads ahead what moving by record number needs, so that the first such move is as
    /// quick as the rest; for controls to call when idle. False when the engine failed (the
    /// error shows again on the move that needs it).
    bool prepareRecordNumbers();
    /// The number of records in the table; 0 when closed.
    virtual long long recordCount() const;

    /// The calls this dataset made to the engine since it opened, by call ("read", "next",
    /// "modify", ...; calls never made are left out); empty when closed. For measuring what
    /// an action costs.
    std::map<std::string, long long> engineCalls() const;

    // --- fields -------------------------------------------------------------------
    int fieldCount() const;
    TField* field(int index) const;
    /// The field of that name (case-insensitive), or null.
    TField* findField(const QString& name) const;
    /// As findField, but throws EDatabaseError "Field '%s' not found".
    TField* fieldByName(const QString& name) const;

    // --- buffers, for links ---------------------------------------------------------
    int bufferCount() const;
    /// Records held in the window (<= bufferCount()).
    int bufferedRecordCount() const;
    /// Index of the current record in the window.
    int activeRecord() const;

    const std::vector<TDataSource*>& dataSources() const;

    /// Opaque implementation; visible to the library's own files through dataset_p.h.
    class Private;
    Private* d_func() const { return d.get(); }

protected:
    void loaded() override;
    void notification(TComponent* component, Operation operation) override;

    // The engine side, supplied by TTable. The base class holds the state machine,
    // buffers and links; a subclass opens the cursor and describes the fields.
    virtual std::unique_ptr<engine::Cursor> openCursor() = 0;

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    std::unique_ptr<Private> d;
};

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;
    QString className() const override { return QStringLiteral("TDataSource"); }

    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);
    /// Typing into a control starts an edit without a separate Edit command. Default on.
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool value) { autoEdit_ = value; }
    /// When off, links see the dataset as inactive. Default on.
    bool enabled() const { return enabled_; }
    void setEnabled(bool value);
    /// dataSet() ? dataSet()->state() : dsInactive (inactive too when !enabled()).
    TDataSetState state() const;
    /// Starts an edit when autoEdit() and the dataset is in browse state.
    void edit();

    const std::vector<TDataLink*>& links() const { return links_; }

    /// Properties "DataSet" (reference), "AutoEdit", "Enabled".
    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

    /// Called by the dataset; passes the event on to every link.
    void dataEvent(DataEvent event, long long info);

protected:
    void notification(TComponent* component, Operation operation) override;

private:
    friend class TDataLink;
    TDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

/// A control's connection to a data source. Controls derive from it and override the hooks.
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* dataSource() const { return dataSource_; }
    void setDataSource(TDataSource* source);
    TDataSet* dataSet() const;
    /// The data source is enabled and its dataset open.
    bool active() const { return active_; }
    /// The dataset is in edit or insert state (and the link is not read-only).
    bool editing() const { return editing_; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool value);

    /// How many records this control shows; the dataset reads at least that many.
    int bufferCount() const { return bufferCount_; }
    void setBufferCount(int count);
    /// Records available in this link's window (<= bufferCount()).
    int recordCount() const;
    /// Index of the current record in this link's window.
    int activeRecord() const;
    /// Makes record `index` of the window the one the fields read (for painting).
    void setActiveRecord(int index);

    /// Asks for edit state through the data source (AutoEdit). Returns editing().
    bool edit();
    /// Stores this control's typed text now (calls updateData()).
    void updateRecord();

protected:
    virtual void activeChanged() {}
    virtual void editingChanged() {}
    /// The window was re-read; everything shown may have changed.
    virtual void dataSetChanged() {}
    /// The window moved by `distance` records (rows scroll; then the current one changes).
    virtual void dataSetScrolled(int distance) {}
    /// A value of the current record changed; field null means the whole record.
    virtual void recordChanged(TField* field) {}
    /// Fields were created or destroyed.
    virtual void layoutChanged() {}
    /// Store any typed text into the field(s) now; may throw a conversion error.
    virtual void updateData() {}
    /// Give the focus to the control that shows `field`; set *handled when done.
    virtual void focusControl(TField* field, bool* handled) {}
    /// A move is about to happen.
    virtual void checkBrowseMode() {}
    /// A dataset operation begins / ended (see the file comment); the hooks between them may
    /// note what changed and leave showing it to operationEnded(). Always paired, even when
    /// the operation fails or the link becomes active or inactive meanwhile.
    virtual void operationStarted() {}
    virtual void operationEnded() {}

private:
    friend class TDataSource;
    friend class TDataSet;
    void dataEvent(DataEvent event, long long info);
    void updateState();

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool readOnly_ = false;
    bool updating_ = false;
    int operations_ = 0;  ///< operations begun and not yet ended, as this link heard them
    int bufferCount_ = 1;
    int firstRecord_ = 0;  ///< index of this link's window in the dataset's window
};
