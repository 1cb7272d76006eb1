// dataset_buffers.cpp — the record window of a dataset: the few consecutive records around
// the current one that the linked controls show, read from the engine through moves and
// bookmarks. Never reads more records than the window holds (plus the current one again
// after a lock): a jump refills it, a small move scrolls it by the records that come into
// view, and a move past a whole window jumps by record number when the engine numbers them.
// Also keeps the figures (record count, window records' numbers) across its own moves.
#include "dataset_p.h"

#include <algorithm>
#include <deque>

bool TDataSet::Private::isEdgeSignal(const engine::Status& status) {
    return status.code == engine::AtBeginning || status.code == engine::AtEnd;
}

int TDataSet::Private::capacity() const {
    int count = 1;
    for (TDataSource* source : sources)
        for (TDataLink* link : source->links()) count = std::max(count, link->bufferCount());
    return count;
}

void TDataSet::Private::syncFigures() {
    const std::uint64_t stamp = cursor->changeStamp();
    if (stamp == figureStamp) return;
    dropFigures();
    figureStamp = stamp;
}

void TDataSet::Private::dropFigures() {
    knownCount = -1;
    for (Buffer& b : window) b.no = 0;
}

void TDataSet::Private::numberWindow(int index, long long no) {
    if (no <= 0) return;
    long long n = no;
    for (int i = index; i < static_cast<int>(window.size()); ++i)
        if (!window[i].bookmark.empty()) window[i].no = n++;
    n = no;
    for (int i = index - 1; i >= 0; --i)
        if (!window[i].bookmark.empty()) window[i].no = --n;
}

bool TDataSet::Private::readCurrent(Buffer* out) {
    const engine::Status status = cursor->read(&out->values);
    if (status.code == engine::NoCurrentRecord) return false;
    check(status);
    check(cursor->bookmark(&out->bookmark));
    return true;
}

std::string TDataSet::Private::stepCursor(int steps) {
    for (; steps != 0; steps += steps > 0 ? -1 : 1)
        if (!(steps > 0 ? cursor->next() : cursor->prior()).ok()) return {};
    std::string landed;
    return cursor->bookmark(&landed).ok() ? landed : std::string();
}

bool TDataSet::Private::positionOn(int index) {
    if (index == cursorIndex) return true;
    const engine::Status status = cursor->gotoBookmark(window[index].bookmark);
    if (status.code == engine::RecordDeleted) {
        cursorIndex = -1;
        lostRecord = status;
        return false;
    }
    check(status);
    cursorIndex = index;
    return true;
}

bool TDataSet::Private::positionCursor() {
    if (window.empty() || window[active].bookmark.empty()) return true;
    if (positionOn(active)) return true;
    // Deleted elsewhere: go on from the nearest record of the window that still exists.
    const int count = static_cast<int>(window.size());
    for (int step = 1; step < count; ++step) {
        for (int index : {active + step, active - step}) {
            if (index < 0 || index >= count) continue;
            if (positionOn(index)) {
                resync(std::min(active, index));
                dropFigures();
                notify(DataEvent::DataSetChange);
                return false;
            }
        }
    }
    check(cursor->refresh());
    resync(active);
    dropFigures();
    notify(DataEvent::DataSetChange);
    return false;
}

void TDataSet::Private::resync(int preferred) { resync(preferred, OwnWrite{}); }

void TDataSet::Private::resyncToNumber(int preferred) {
    window.clear();  // no old window: no numbers to carry
    resync(preferred, OwnWrite{});
}

void TDataSet::Private::resync(int preferred, const OwnWrite& write) {
    // The window is read at this stamp: a commit of others seen later moves it on.
    watchedStamp = cursor->changeStamp();
    const std::vector<Buffer> old = std::move(window);
    window.clear();
    active = 0;
    cursorIndex = -1;
    Buffer current;
    if (!readCurrent(&current)) {
        const engine::Status status = cursor->first();
        if (isEdgeSignal(status)) return;  // empty table
        check(status);
        if (!readCurrent(&current)) return;
    }
    const int cap = capacity();
    preferred = std::clamp(preferred, 0, cap - 1);

    std::deque<Buffer> records;
    records.push_back(current);
    int before = 0;
    std::string cursorAt = current.bookmark;  // the record the cursor stands on; empty: none
    auto readMore = [&](bool backward, int wanted) {
        while (static_cast<int>(records.size()) < cap && wanted-- > 0) {
            const engine::Status status = backward ? cursor->prior() : cursor->next();
            cursorAt.clear();
            if (isEdgeSignal(status)) return false;
            check(status);
            Buffer b;
            if (!readCurrent(&b)) return false;
            cursorAt = b.bookmark;
            if (backward) {
                records.push_front(std::move(b));
                ++before;
            } else
                records.push_back(std::move(b));
        }
        return true;
    };
    auto moveTo = [&](const std::string& bookmark) {
        if (cursorAt == bookmark) return;
        // Back over records just read, step by step: the engine has them at hand (a server
        // cursor holds them with the one it stands on), where a bookmark would ask again.
        // When the steps land elsewhere (the table changed meanwhile), by bookmark after all.
        int from = -1, to = -1;
        for (int i = 0; i < static_cast<int>(records.size()); ++i) {
            if (!cursorAt.empty() && records[i].bookmark == cursorAt) from = i;
            if (records[i].bookmark == bookmark) to = i;
        }
        if (from < 0 || to < 0 || stepCursor(to - from) != bookmark) check(cursor->gotoBookmark(bookmark));
        cursorAt = bookmark;
    };
    // Records before the current one, up to its preferred place; then after it; then,
    // when the table ended early, more before it to fill the window.
    const bool startReached = !readMore(true, preferred);
    if (static_cast<int>(records.size()) < cap) {
        moveTo(current.bookmark);
        readMore(false, cap);
    }
    if (!startReached && static_cast<int>(records.size()) < cap) {
        moveTo(records.front().bookmark);
        readMore(true, cap);
    }
    // After a write of this dataset's the cursor goes back to the current record, over the
    // records just read (see moveTo): the next edit or removal most likely acts on it.
    if (write.left || write.entered) moveTo(current.bookmark);
    window.assign(std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    active = before;
    for (int i = 0; i < static_cast<int>(window.size()) && !cursorAt.empty(); ++i)
        if (window[i].bookmark == cursorAt) cursorIndex = i;
    carryNumbers(old, write);
}

void TDataSet::Private::carryNumbers(const std::vector<Buffer>& old, const OwnWrite& write) {
    // A record that was in the old window and is in the new one tells the new window's
    // numbers: its old number m, less one when the written record left a place before it,
    // plus one when the written record now stands before it.
    if (write.left && write.oldNo <= 0) return;
    for (int j = 0; j < static_cast<int>(window.size()); ++j) {
        const std::string& mark = window[j].bookmark;
        if (mark.empty() || mark == write.mark) continue;
        for (const Buffer& b : old) {
            if (b.no <= 0 || b.bookmark != mark) continue;
            long long n = b.no;
            if (write.left && n > write.oldNo) --n;
            if (write.entered && j > active) ++n;
            numberWindow(j, n);
            return;
        }
    }
    // Nothing else of the old window is in view. In a table without a key a changed record
    // keeps its place and a new one goes last.
    if (window.empty() || !write.entered || cursor->schema().keyFieldCount != 0) return;
    if (write.left)
        numberWindow(active, write.oldNo);
    else if (knownCount > 0)
        numberWindow(active, knownCount);
}

void TDataSet::Private::fillFromFirst() {
    const engine::Status status = cursor->first();
    if (isEdgeSignal(status)) {
        window.clear();
        active = 0;
        cursorIndex = -1;
        return;
    }
    check(status);
    resyncToNumber(0);
    numberWindow(0, 1);
}

void TDataSet::Private::fillFromLast() {
    const engine::Status status = cursor->last();
    if (isEdgeSignal(status)) {
        window.clear();
        active = 0;
        cursorIndex = -1;
        return;
    }
    check(status);
    // With the record count known the window is numbered from its end; without it, the
    // numbers of records that were in view before are the only ones there are.
    syncFigures();
    if (knownCount > 0)
        resyncToNumber(capacity() - 1);
    else
        resync(capacity() - 1);
    numberFromLast();
}

void TDataSet::Private::numberFromLast() {
    // The last record's number is the record count, when that is known.
    syncFigures();
    if (knownCount > 0 && !window.empty()) numberWindow(static_cast<int>(window.size()) - 1, knownCount);
}

int TDataSet::Private::moveWindow(int distance) {
    // Only the near path can fail: its edge record was deleted by another program. The window
    // is then re-read around the current record (or what replaced it) and the move is made
    // once more on what is there now.
    constexpr int kAttempts = 2;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (window.empty()) {
            bof = eof = true;
            return 0;
        }
        const int count = static_cast<int>(window.size());
        const int target = active + distance;
        if (target >= 0 && target < count) return moveInWindow(target);
        const int beyond = distance > 0 ? target - (count - 1) : -target;  // records past the window's edge
        if (beyond > capacity() && q->isSequenced()) return jumpWindow(distance);
        if (const std::optional<int> moved = scrollWindow(distance, beyond)) return *moved;
        if (positionCursor()) {
            resync(active);
            notify(DataEvent::DataSetChange);
        }
    }
    return 0;
}

int TDataSet::Private::moveInWindow(int target) {
    const int moved = target - active;
    active = target;
    notify(DataEvent::DataSetScroll, 0);
    return moved;
}

int TDataSet::Private::jumpWindow(int distance) {
    const bool forward = distance > 0;
    // A known number needs neither the cursor on the record nor the engine's count.
    syncFigures();
    std::int64_t from = window[active].no;
    if (from <= 0) {
        if (!positionCursor()) return 0;
        check(cursor->seqNo(&from));
    }
    engine::Status status = cursor->setSeqNo(from + distance);
    std::int64_t to = from + distance;
    if (isEdgeSignal(status)) {
        status = forward ? cursor->last() : cursor->first();
        check(status);
        (forward ? eof : bof) = true;
        syncFigures();
        to = !forward ? 1 : knownCount > 0 ? knownCount : 0;
        if (to <= 0) check(cursor->seqNo(&to));
    } else {
        check(status);
    }
    resync(forward ? capacity() - 1 : 0);
    numberWindow(active, to);
    notify(DataEvent::DataSetChange);
    return static_cast<int>(to - from);
}

std::optional<int> TDataSet::Private::scrollWindow(int distance, int beyond) {
    const bool forward = distance > 0;
    const int count = static_cast<int>(window.size());
    if (!positionOn(forward ? count - 1 : 0)) return std::nullopt;
    const int cap = capacity();
    int read = 0;
    int shift = 0;
    while (read < beyond) {
        const engine::Status status = forward ? cursor->next() : cursor->prior();
        cursorIndex = -1;
        if (isEdgeSignal(status)) {
            (forward ? eof : bof) = true;
            break;
        }
        check(status);
        Buffer b;
        if (!readCurrent(&b)) break;
        ++read;
        // Numbered from the neighbour it joins (checked against the stamp when used).
        if (forward)
            b.no = window.back().no > 0 ? window.back().no + 1 : 0;
        else
            b.no = window.front().no > 1 ? window.front().no - 1 : 0;
        if (forward) {
            window.push_back(std::move(b));
            if (static_cast<int>(window.size()) > cap) {
                window.erase(window.begin());
                ++shift;
            }
        } else {
            window.insert(window.begin(), std::move(b));
            --shift;
            if (static_cast<int>(window.size()) > cap) window.pop_back();
        }
        cursorIndex = forward ? static_cast<int>(window.size()) - 1 : 0;
    }
    const int moved = forward ? (count - 1 - active) + read : -(active + read);
    active = forward ? static_cast<int>(window.size()) - 1 : 0;
    notify(DataEvent::DataSetScroll, shift);
    return moved;
}

void TDataSet::Private::capacityChanged() {
    if (state == dsInactive) return;
    const CallOutside call(this);
    const int cap = capacity();
    const bool grow = state == dsBrowse && static_cast<int>(window.size()) < cap;
    // A smaller window keeps the active record and drops records from its far end, reading
    // nothing. While editing or inserting the window only shrinks: it grows again at the
    // next re-read.
    bool changed = false;
    int cursorAt = cursorIndex;  // the cursor's record, counted from the window's new start
    while (static_cast<int>(window.size()) > cap) {
        if (active < static_cast<int>(window.size()) - 1) {
            window.pop_back();
        } else {
            window.erase(window.begin());
            --active;
            --cursorAt;
        }
        changed = true;
    }
    if (cursorIndex >= 0 && changed) {
        // The cursor's record was cut off: in browse state, step the cursor back onto the
        // window (from records it holds nearby), so that it keeps its record number.
        const int last = static_cast<int>(window.size()) - 1;
        cursorIndex = cursorAt >= 0 && cursorAt <= last ? cursorAt : -1;
        if (cursorIndex < 0 && state == dsBrowse && last >= 0) {
            bool on = true;
            for (int i = cursorAt; on && i > last; --i) on = cursor->prior().ok();
            for (int i = cursorAt; on && i < 0; ++i) on = cursor->next().ok();
            // Another program may have changed the table since the window was read: the
            // cursor counts only if it landed on the window's record.
            const int landed = std::clamp(cursorAt, 0, last);
            std::string mark;
            if (on && cursor->bookmark(&mark).ok() && mark == window[landed].bookmark) cursorIndex = landed;
        }
    }
    if (grow) {
        if (!window.empty() && positionCursor()) resync(std::min(active, cap - 1));
        changed = true;
    }
    if (changed) notify(DataEvent::DataSetChange);
}
