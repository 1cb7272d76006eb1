// dataset.cpp — TDataSet's state machine and record operations.
//
// States and the function behind each transition:
//   inactive -> browse          open()      cursor from openCursor(), fields, first record
//   browse   -> edit            edit()      engine record lock taken, record re-read
//                               beginEdit() the same, its outcome taken later (lockAnswered)
//   browse   -> insert          insert(), append(), edit() on an empty table
//   edit     -> browse          post() (engine modify), cancel() (lock released), deleteRecord()
//   insert   -> browse          post() (engine insert), cancel(), deleteRecord() (cancels)
//   any      -> inactive        close()     pending change dropped, cursor (and lock) released
// Every move (first, last, next, prior, moveBy, setRecNo) and edit/refresh begin with
// checkBrowseMode(): typed text is stored, then a changed record is posted and an unchanged
// one cancelled. An operation that fails leaves the state it found.
//
// The state, `modified` and the BOF/EOF flags change in Private::enterState() only, which
// also sends the notifications; every public operation runs inside Private::operation(),
// which brackets its notifications for the links (OperationBegin ... OperationEnd).
//
// Events sent to the data sources: open -> UpdateState, LayoutChange, DataSetChange;
// close -> UpdateState, LayoutChange; edit -> UpdateState, RecordChange; insert/append ->
// UpdateState, DataSetChange; post/cancel/delete/refresh/jumps -> DataSetChange (and
// UpdateState when the state changed); small moves -> DataSetScroll(distance).
#include "dataset_p.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>

namespace {

/// How often an open dataset looks for others' commits. The look costs no I/O on a file table
/// with a lock file (a counter in shared memory) and no round trip on a server, so the window
/// shows them within this and one re-read. Where the cursor has a descriptor to wait on (a
/// server's socket) the look is made as soon as it becomes readable, and this is the fallback.
constexpr int kWatchIntervalMs = 100;
/// How often an edit looks for its record lock's answer while it is on its way (reading the
/// socket without waiting).
constexpr int kLockPollMs = 5;
/// How often a move by record number asked for without waiting looks for its answer.
constexpr int kRequestPollMs = 4;

}  // namespace

void TDataSet::Private::notify(DataEvent event, long long info) {
    const EventTargets<TDataSource> targets(sources.begin(), sources.end());
    for (TDataSource* source : targets) source->dataEvent(event, info);
}

void TDataSet::Private::enterState(TDataSetState to, bool atBof, bool atEof, DataEvent change) {
    const bool stateChanged = to != state;
    state = to;
    modified = false;
    bof = atBof;
    eof = atEof;
    if (stateChanged) notify(DataEvent::UpdateState);
    notify(change);
}

void TDataSet::Private::checkActive() const {
    if (state == dsInactive) throw EDatabaseError(QString::fromLatin1(texts::kClosedDataset));
}

void TDataSet::Private::checkCanModify() const {
    if (!q->canModify()) throw EDatabaseError(QString::fromLatin1(texts::kReadOnlyDataset));
}

engine::Record& TDataSet::Private::activeValues() {
    if (window.empty() || active < 0 || active >= static_cast<int>(window.size())) return nullRecord;
    return window[active].values;
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), d(std::make_unique<Private>(this)) {}

TDataSet::~TDataSet() {
    close();
    // The data sources drop their reference now, while this object is still whole.
    const std::vector<TDataSource*> sources = d->sources;
    for (TDataSource* source : sources) source->setDataSet(nullptr);
}

// --- state and position ---------------------------------------------------------------

TDataSetState TDataSet::state() const { return d->state; }
bool TDataSet::active() const { return d->state != dsInactive; }
bool TDataSet::bof() const { return d->bof; }
bool TDataSet::eof() const { return d->eof; }
bool TDataSet::modified() const { return d->modified; }
bool TDataSet::canModify() const { return d->cursor && d->cursor->canModify(); }

void TDataSet::setActive(bool value) {
    if (isLoading()) {
        d->streamedActive = value;
        return;
    }
    if (value)
        open();
    else
        close();
}

void TDataSet::loaded() {
    if (d->streamedActive) {
        d->streamedActive = false;
        open();
    }
}

void TDataSet::notification(TComponent* component, Operation operation) {
    TComponent::notification(component, operation);
    if (operation != Operation::Remove) return;
    // A data source going away stops receiving events.
    auto& sources = d->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), component), sources.end());
}

void TDataSet::open() {
    if (active()) return;
    d->operation([&] {
        auto counted = std::make_unique<dataset_detail::CountedCursor>(openCursor());
        d->countedCursor = counted.get();
        d->cursor = std::move(counted);
        d->knownCount = -1;
        d->figureStamp = d->cursor->changeStamp();
        try {
            d->createFields();
            d->fillFromFirst();
        } catch (...) {
            d->window.clear();
            d->destroyFields();
            d->cursor.reset();
            d->countedCursor = nullptr;
            throw;
        }
        d->enterState(dsBrowse, true, d->window.empty(), DataEvent::LayoutChange);
        d->notify(DataEvent::DataSetChange);
        d->startWatching();
    });
}

void TDataSet::close() {
    if (!active()) return;
    // A requested move is not waited for: its answer goes with the cursor.
    d->requestedNo = d->wantedNo = 0;
    if (d->requestTimer) d->requestTimer->stop();
    d->operation([&] {
        // Nothing is posted: dropping the cursor releases any record lock with it.
        d->stopWatching();
        d->forgetLock();
        d->window.clear();
        d->active = 0;
        d->cursorIndex = -1;
        d->knownCount = -1;
        d->cursor.reset();
        d->countedCursor = nullptr;
        d->destroyFields();
        d->enterState(dsInactive, true, true, DataEvent::LayoutChange);
    });
}

// --- moves ----------------------------------------------------------------------------

void TDataSet::first() {
    d->operation([&] {
        checkBrowseMode();
        d->fillFromFirst();
        d->enterState(dsBrowse, true, d->window.empty());
    });
}

void TDataSet::last() {
    d->operation([&] {
        checkBrowseMode();
        d->fillFromLast();
        d->enterState(dsBrowse, d->window.empty(), true);
    });
}

void TDataSet::next() { moveBy(1); }
void TDataSet::prior() { moveBy(-1); }

int TDataSet::moveBy(int distance) {
    return d->operation([&] {
        checkBrowseMode();
        if (distance == 0) return 0;
        // At an edge already set, a move further that way does nothing.
        if ((distance > 0 && d->eof) || (distance < 0 && d->bof)) return 0;
        // moveWindow sets the flag of an edge it runs into and tells the links how it moved.
        d->bof = d->eof = false;
        return d->moveWindow(distance);
    });
}

// --- changes --------------------------------------------------------------------------

void TDataSet::insert() {
    d->operation([&] {
        checkBrowseMode();
        d->checkCanModify();
        // The cursor waits on the record the new one goes before; cancel returns there.
        d->positionCursor();
        Private::Buffer fresh{engine::Record(d->fields.size()), {}};
        d->cursorIndex = -1;
        if (d->window.empty()) {
            d->window.push_back(std::move(fresh));
            d->active = 0;
        } else {
            d->window.insert(d->window.begin() + d->active, std::move(fresh));
            if (static_cast<int>(d->window.size()) > d->capacity()) d->window.pop_back();
        }
        d->enterState(dsInsert, false, false);
    });
}

void TDataSet::append() {
    d->operation([&] {
        checkBrowseMode();
        d->checkCanModify();
        // The last records stay in view above the new one.
        d->fillFromLast();
        d->positionCursor();  // the cursor waits on the last record; cancel returns there
        const int cap = d->capacity();
        if (static_cast<int>(d->window.size()) >= cap)
            d->window.erase(d->window.begin(), d->window.begin() + (d->window.size() - cap + 1));
        d->window.push_back({engine::Record(d->fields.size()), {}});
        d->active = static_cast<int>(d->window.size()) - 1;
        d->cursorIndex = -1;
        d->enterState(dsInsert, false, true);
    });
}

void TDataSet::edit() { d->startEdit(true); }

void TDataSet::beginEdit() { d->startEdit(!QCoreApplication::instance()); }

bool TDataSet::lockPending() const { return d->lockPending; }

void TDataSet::Private::startEdit(bool wait) {
    if (state == dsEdit || state == dsInsert) return;
    checkActive();
    operation([&] {
        if (window.empty()) {
            q->insert();
            return;
        }
        q->checkBrowseMode();
        checkCanModify();
        // The lock re-reads the record: what is edited is what the table holds now. With the
        // cursor elsewhere, the move goes with the lock (one round trip to a server).
        const bool there = cursorIndex == active;
        engine::Status locked;
        bool answered = true;
        if (wait) {
            locked = there ? cursor->lockRecord() : cursor->lockRecordAt(window[active].bookmark);
        } else {
            locked = cursor->beginLockAt(window[active].bookmark);
            if (locked.ok()) locked = cursor->lockOutcome(false, &answered);
        }
        if (!answered) {
            // On its way: the record is edited as shown until the answer says otherwise.
            cursorIndex = active;
            editedFrom = window[active].values;
            lockPending = true;
            if (!lockTimer) {
                lockTimer = std::make_unique<QTimer>();
                lockTimer->setInterval(kLockPollMs);
                lockTimer->callOnTimeout([this] { pollLock(); });
            }
            lockTimer->start();
            enterState(dsEdit, bof, eof, DataEvent::RecordChange);
            return;
        }
        cursorIndex = locked.ok() || locked.code == engine::RecordLocked ? active : -1;
        // Deleted by another: the window is re-read around what remains.
        if (!there && locked.code == engine::RecordDeleted && !positionCursor()) throw EDBEngineError(lostRecord);
        check(locked);
        engine::Record fresh;
        const engine::Status read = cursor->read(&fresh);
        if (!read.ok()) {
            // Not editable after all: give the lock back and report why.
            check(cursor->unlockRecord());
            check(read);
        }
        editedFrom = fresh;
        window[active].values = std::move(fresh);
        enterState(dsEdit, bof, eof, DataEvent::RecordChange);
    });
}

void TDataSet::Private::settleLock() {
    if (!lockPending) return;
    bool answered = true;
    const engine::Status locked = cursor->lockOutcome(true, &answered);
    lockAnswered(locked);
}

void TDataSet::Private::pollLock() {
    // An operation or engine call under way (the timer may fire while one waits for a server)
    // owns the cursor; it takes the outcome itself when it needs it.
    if (!lockPending || operationDepth > 0 || callsOutside > 0 || !cursor) return;
    bool answered = true;
    const engine::Status locked = cursor->lockOutcome(false, &answered);
    if (answered) operation([&] { lockAnswered(locked); });
}

void TDataSet::Private::lockAnswered(const engine::Status& locked) {
    forgetLock();
    if (locked.code == engine::RecordDeleted) {
        // Gone: nothing to edit; the window is re-read around what remains.
        cursorIndex = -1;
        window[active].values = editedFrom;
        const bool found = positionCursor();
        enterState(dsBrowse, window.empty(), window.empty());
        if (!found) throw EDBEngineError(lostRecord);
        check(locked);
    }
    if (!locked.ok() && locked.code != engine::RecordLocked) {
        cursorIndex = -1;  // where the cursor stands is not known
        check(locked);
    }
    // On the record, locked or not: its values as stored now go where nothing was changed.
    cursorIndex = active;
    engine::Record fresh;
    if (cursor->read(&fresh).ok() && fresh.size() == editedFrom.size()) {
        engine::Record& shown = window[active].values;
        bool changed = false;
        for (std::size_t i = 0; i < fresh.size() && i < shown.size(); ++i) {
            if (shown[i] == editedFrom[i] && !(shown[i] == fresh[i])) {
                shown[i] = fresh[i];
                changed = true;
            }
        }
        editedFrom = std::move(fresh);
        if (changed) notify(DataEvent::RecordChange);
    }
    // Refused: the edit stays with what was typed; its post asks for the lock again.
    check(locked);
}

void TDataSet::Private::forgetLock() {
    lockPending = false;
    if (lockTimer) lockTimer->stop();
}

void TDataSet::post() {
    if (d->state != dsEdit && d->state != dsInsert) return;
    d->operation([&] {
        updateRecord();
        d->writeRecord();
    });
}

void TDataSet::Private::writeRecord() {
    settleLock();  // never written without the lock's answer
    for (TField* field : fields) {
        if (field->required() && !field->readOnly() && field->isNull()) {
            field->focusControl();
            throw EDatabaseError(QString::fromLatin1(texts::kFieldRequired).arg(field->displayName()));
        }
    }
    const Buffer& written = window[active];
    const bool modify = state == dsEdit;
    const bool savedAnyway =
        writeThrough([&] { return modify ? cursor->modify(written.values) : cursor->insert(written.values); });
    if (modify && keptInPlace(written)) {
        // Nothing else changed: the record as stored (the cursor stands on it) replaces the
        // edited one, and the rest of the window and the figures hold.
        Buffer& stored = window[active];
        check(cursor->read(&stored.values));
        check(cursor->bookmark(&stored.bookmark));
        cursorIndex = active;
    } else {
        // Written: the cursor is on the record; re-read what is visible around it, the
        // numbers following from the write.
        if (!modify && knownCount >= 0) ++knownCount;
        resync(active, {written.bookmark, written.no, modify, true});
    }
    enterState(dsBrowse, false, false);
    if (savedAnyway) tellSavedAnyway();
}

bool TDataSet::Private::keptInPlace(const Buffer& written) const {
    if (cursor->changeStamp() != watchedStamp) return false;  // others committed: re-read
    const int keys = cursor->schema().keyFieldCount;
    if (static_cast<int>(editedFrom.size()) < keys) return false;
    for (int i = 0; i < keys; ++i)
        if (!(written.values[static_cast<std::size_t>(i)] == editedFrom[static_cast<std::size_t>(i)])) return false;
    return true;
}

void TDataSet::Private::tellSavedAnyway() { Session().notice(QString::fromLatin1(texts::kSavedAnyway)); }

void TDataSet::cancel() {
    if (d->state != dsEdit && d->state != dsInsert) return;
    d->operation([&] {
        // A lock still on its way is released as soon as it is granted; its outcome is not wanted.
        d->forgetLock();
        if (d->state == dsEdit) check(d->cursor->unlockRecord());
        d->resync(d->active);
        d->enterState(dsBrowse, d->window.empty(), d->window.empty());
    });
}

void TDataSet::deleteRecord() {
    d->checkActive();
    if (d->state == dsInsert) {
        cancel();
        return;
    }
    if (d->window.empty()) throw EDatabaseError(QString::fromLatin1(texts::kEmptyDataset));
    d->checkCanModify();
    d->operation([&] {
        d->notify(DataEvent::CheckBrowseMode);
        d->settleLock();
        if (d->state != dsEdit && !d->positionCursor()) throw EDBEngineError(d->lostRecord);
        const Private::Buffer& removed = d->window[d->active];
        const bool savedAnyway = d->writeThrough([&] { return d->cursor->remove(); });
        if (d->knownCount > 0) --d->knownCount;
        d->resync(d->active, {removed.bookmark, removed.no, true, false});
        d->enterState(dsBrowse, d->window.empty(), d->window.empty());
        if (savedAnyway) d->tellSavedAnyway();
    });
}

void TDataSet::refresh() {
    d->operation([&] {
        checkBrowseMode();
        if (!d->positionCursor()) return;  // already re-read around what remains
        check(d->cursor->refresh());
        d->resync(d->active);
        d->dropFigures();
        d->enterState(dsBrowse, d->window.empty(), d->window.empty());
    });
}

void TDataSet::updateRecord() {
    if (d->state != dsEdit && d->state != dsInsert) throw EDatabaseError(QString::fromLatin1(texts::kNotEditing));
    d->notify(DataEvent::UpdateRecord);
}

void TDataSet::checkBrowseMode() {
    d->checkActive();
    d->operation([&] {
        d->notify(DataEvent::CheckBrowseMode);
        if (d->state == dsEdit || d->state == dsInsert) {
            updateRecord();  // the one store of typed text for this move
            if (d->modified)
                d->writeRecord();
            else
                cancel();
        }
    });
}

// --- watching others' commits ----------------------------------------------------------------

void TDataSet::Private::startWatching() {
    watchedStamp = cursor->changeStamp();
    if (!QCoreApplication::instance()) return;  // no event loop to run a timer (a tool)
    if (!watchTimer) {
        watchTimer = std::make_unique<QTimer>();
        watchTimer->setInterval(kWatchIntervalMs);
        watchTimer->callOnTimeout([this] {
            watchDescriptor();
            watchOthers();
        });
    }
    watchTimer->start();
    watchDescriptor();
}

void TDataSet::Private::stopWatching() {
    if (watchTimer) watchTimer->stop();
    dropNotifier();
}

void TDataSet::Private::dropNotifier() {
    // Possibly from its own signal: silenced now, deleted by the event loop.
    if (!watchNotifier) return;
    QSocketNotifier* n = watchNotifier.release();
    n->setEnabled(false);
    QObject::disconnect(n, nullptr, nullptr, nullptr);
    n->deleteLater();
}

void TDataSet::Private::watchDescriptor() {
    // Asked at each look: a lost or reconnected server has no socket or another one.
    const int fd = cursor ? cursor->changeDescriptor() : -1;
    if (watchNotifier && watchNotifier->socket() != fd) dropNotifier();
    if (fd < 0) return;
    if (!watchNotifier) {
        watchNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(watchNotifier.get(), &QSocketNotifier::activated, [this] {
            // What made it readable is read by watchOthers only; when it leaves the socket
            // alone (an edit, an engine call waiting on it), the notifier rests until the next
            // tick, so that it does not fire again and again meanwhile.
            if (watchOthers())
                watchDescriptor();
            else if (watchNotifier)
                watchNotifier->setEnabled(false);
        });
    }
    watchNotifier->setEnabled(true);
}

bool TDataSet::Private::showsAny(const std::vector<std::string>& marks) const {
    for (const Buffer& b : window)
        if (!b.bookmark.empty() && std::find(marks.begin(), marks.end(), b.bookmark) != marks.end()) return true;
    return false;
}

bool TDataSet::Private::rereadAtActive() {
    if (window.empty() || window[active].bookmark.empty()) return false;
    const int cap = capacity();
    const engine::Status status = cursor->refreshAt(window[active].bookmark, cap - 1, cap - 1);
    if (status.code == engine::RecordDeleted) return false;
    check(status);
    cursorIndex = active;
    return true;
}

bool TDataSet::Private::watchOthers() {
    // An edit or insert keeps its record as the user sees it; an operation or engine call
    // under way (the timer may fire while one waits for a server) owns the cursor.
    // A move asked for without waiting is the engine's until it is made.
    if (state != dsBrowse || operationDepth > 0 || callsOutside > 0 || requestedNo != 0 || !cursor) return false;
    const std::uint64_t stamp = cursor->watchChanges();
    if (stamp == watchedStamp && !watchRetry) return true;
    // What others changed decides what to read: records modified in place out of view need
    // nothing, and neither the count nor the numbers moved. What was taken is what this
    // look reads; changes noticed while it reads move the stamp past `stamp`, and the next
    // look reads for them. (Changes taken here that an earlier read of the window already
    // showed cost a read too many, never one too few.)
    engine::OthersChanges changes;
    cursor->takeChanges(&changes);
    if (watchRetry) changes.unknown = true;
    const bool figuresHold = changes.onlyModified() && figureStamp >= watchedStamp;
    if (changes.onlyModified() && !showsAny(changes.modified)) {
        if (figuresHold) figureStamp = stamp;
        watchedStamp = stamp;
        return true;
    }
    const std::vector<Buffer> shown = window;
    const int shownActive = active;
    const bool shownBof = bof;
    const bool shownEof = eof;
    try {
        operation([&] {
            // The current record by its bookmark, read again with what the window steps
            // through next (one round trip on a server); when another deleted it,
            // positionCursor re-reads the window around its nearest surviving neighbour.
            const bool reread = rereadAtActive();
            if (reread || positionCursor()) {
                if (!reread) check(cursor->refresh());
                resync(active);
                if (figuresHold)
                    figureStamp = stamp;  // the window's numbers carried over
                else
                    dropFigures();
            }
            // The current record at an edge stays there unless others wrote beyond it, so
            // that the first / last buttons stay as they were.
            bool atBof = window.empty();
            bool atEof = window.empty();
            if (!atBof && (shownBof || shownEof) && window[active].bookmark == shown[shownActive].bookmark) {
                const long long n = q->recNo();
                atBof = shownBof && n == 1;
                atEof = shownEof && n == q->recordCount();
            }
            enterState(dsBrowse, atBof, atEof);
        });
        watchedStamp = stamp;
        watchRetry = false;
    } catch (...) {
        // Shown as it was; the next tick tries again, and a lost server is reported by the
        // next action of the user, not by a box out of the blue.
        watchRetry = true;
        window = shown;
        active = shownActive;
        cursorIndex = -1;
        bof = shownBof;
        eof = shownEof;
        try {
            notify(DataEvent::DataSetChange);
        } catch (...) {}
    }
    return true;
}

// --- record numbering -------------------------------------------------------------------

bool TDataSet::isSequenced() const { return d->cursor != nullptr; }

long long TDataSet::recNo() const {
    if (d->state == dsInactive || d->state == dsInsert || d->window.empty()) return -1;
    const Private::CallOutside call(d.get());
    // The window holds consecutive records, so the number follows from the cursor's record
    // without moving the cursor.
    d->syncFigures();
    if (d->window[d->active].no > 0) return d->window[d->active].no;
    if (d->cursorIndex < 0) {
        check(d->cursor->gotoBookmark(d->window[d->active].bookmark));
        d->cursorIndex = d->active;
    }
    std::int64_t n = 0;
    check(d->cursor->seqNo(&n));
    d->syncFigures();
    d->numberWindow(d->cursorIndex, n);
    return n + (d->active - d->cursorIndex);
}

void TDataSet::setRecNo(long long n) {
    d->operation([&] {
        checkBrowseMode();
        const long long first = d->firstAround(n);
        d->landOn(n, first, d->cursor->setSeqNo(first));
    });
}

void TDataSet::requestRecNo(long long n) {
    d->checkActive();
    // One move on its way at a time: a newer position waits for its answer, which is painted
    // when it comes, and then goes itself; the positions passed meanwhile are never asked for.
    if (d->requestedNo != 0 && !d->cursor->requestArrived()) {
        d->wantedNo = n;
        return;
    }
    d->wantedNo = 0;
    if (d->requestedNo != 0) d->settleRequest();  // answered: shown before the next goes
    checkBrowseMode();
    const long long first = d->firstAround(n);
    d->requestedNo = n;
    d->requestedFirst = first;
    engine::Status status = d->cursor->requestSeqNo(first);
    if (status.ok() && !d->cursor->requestArrived()) {
        d->cursorIndex = -1;  // the move is the engine's until it is made
        if (!d->requestTimer) {
            d->requestTimer = std::make_unique<QTimer>();
            d->requestTimer->setInterval(kRequestPollMs);
            d->requestTimer->callOnTimeout([this] { d->requestTick(); });
        }
        d->requestTimer->start();
        return;
    }
    // Made at once, answered already, or refused: finished now.
    d->requestedNo = 0;
    d->operation([&] {
        if (status.ok()) status = d->cursor->settleRequest();
        d->landOn(n, first, status);
    });
}

void TDataSet::hurryRecNo() {
    if (d->wantedNo == 0) return;
    const long long n = d->wantedNo;
    // The move on its way is given up: the cursor drops its answer when the newer is asked.
    d->requestedNo = d->wantedNo = 0;
    if (d->requestTimer) d->requestTimer->stop();
    requestRecNo(n);
}

bool TDataSet::recNoPending() const { return d->requestedNo != 0; }

bool TDataSet::prepareRecordNumbers() {
    const Private::CallOutside call(d.get());
    return d->cursor && d->state != dsInactive && d->cursor->prepareNumbering().ok();
}

long long TDataSet::recordCount() const {
    if (!d->cursor) return 0;
    const Private::CallOutside call(d.get());
    d->syncFigures();
    if (d->knownCount >= 0) return d->knownCount;
    std::int64_t n = 0;
    check(d->cursor->recordCount(&n));
    d->syncFigures();
    d->knownCount = n;
    return n;
}

std::map<std::string, long long> TDataSet::engineCalls() const {
    std::map<std::string, long long> calls;
    if (!d->countedCursor) return calls;
    const auto& counts = d->countedCursor->counts();
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] > 0) calls[dataset_detail::CountedCursor::kNames[i]] = counts[i];
    return calls;
}

// --- fields and buffers ---------------------------------------------------------------------

int TDataSet::fieldCount() const { return static_cast<int>(d->fields.size()); }

TField* TDataSet::field(int index) const {
    if (index < 0 || index >= fieldCount()) return nullptr;
    return d->fields[index];
}

TField* TDataSet::findField(const QString& name) const {
    for (TField* f : d->fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0) return f;
    return nullptr;
}

TField* TDataSet::fieldByName(const QString& name) const {
    if (TField* f = findField(name)) return f;
    throw EDatabaseError(QString::fromLatin1(texts::kFieldNotFound).arg(name));
}

int TDataSet::bufferCount() const { return d->capacity(); }
int TDataSet::bufferedRecordCount() const { return static_cast<int>(d->window.size()); }
int TDataSet::activeRecord() const { return d->active; }
const std::vector<TDataSource*>& TDataSet::dataSources() const { return d->sources; }
