// memory_cursor.cpp — the in-memory engine cursor (see memory_cursor.h).
// A row that vanished under the cursor (removed through another cursor) leaves it on the
// row as last read until the next move or refresh, as the engine's cursors do.
#include "memory_cursor.h"

#include <utility>

#include <algorithm>
#include <sstream>

namespace test_support {

using engine::Status;

// Records keep the order given and are not sorted. On a table with a key they must come in key
// order, because indexAfter() and orderedPosition() search the rows by bisection.
void MemoryStore::load(const std::vector<engine::Record>& records) {
    for (const engine::Record& r : records) {
        Row row{nextId++, 1, r};
        row.values.resize(schema.fields.size());
        for (std::size_t i = 0; i < schema.fields.size(); ++i)
            if (schema.fields[i].type == engine::FieldType::AutoInc) {
                // A null gets the next number, and a number supplied by the record pushes the
                // counter past itself: null, 7, null load as 1, 7, 8.
                if (engine::isNull(row.values[i])) row.values[i] = nextAutoInc;
                if (auto* v = std::get_if<std::int64_t>(&row.values[i])) nextAutoInc = std::max(nextAutoInc, *v + 1);
            }
        rows.push_back(std::move(row));
    }
    // Counted as a foreign write, so cursors already open on the store notice the new rows.
    changedElsewhere();
}

// A plain scan, since in a table with a key the ids follow no order.
int MemoryStore::indexOf(std::int64_t id) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == id) return static_cast<int>(i);
    return -1;
}

engine::Schema makeSchema(const std::string& description) {
    engine::Schema schema;
    std::stringstream all(description);
    std::string part;
    while (std::getline(all, part, ';')) {
        std::stringstream words(part);
        engine::FieldDesc f;
        std::string type;
        // Skips a part without both a name and a type, such as the blank after a trailing
        // semicolon.
        if (!(words >> f.name >> type)) continue;
        // For "alpha(20)" stoi reads 20 and stops at the bracket, then the type is cut to "alpha"
        // for the name lookup.
        if (auto open = type.find('('); open != std::string::npos) {
            f.size = std::stoi(type.substr(open + 1));
            type.resize(open);
        }
        engine::fieldTypeFromName(type, &f.type);
        std::string word;
        while (words >> word) {
            // Only the number of key fields is kept, not which ones. The code compares the first
            // keyFieldCount values of a row, hence the rule that key fields come first.
            if (word == "required")
                f.required = true;
            else if (word == "readonly")
                f.readOnly = true;
            else if (word == "key")
                ++schema.keyFieldCount;
        }
        // Being read-only, the number is exempt from the required check, and modify() keeps the
        // stored one.
        if (f.type == engine::FieldType::AutoInc) f.readOnly = true;
        schema.fields.push_back(f);
    }
    return schema;
}

// Writes made before the cursor existed are taken as seen, so they do not move its stamp.
MemoryCursor::MemoryCursor(std::shared_ptr<MemoryStore> store, int session)
    : store_(std::move(store)), session_(session), seenWrites_(store_->writes) {}

// However many writes were missed, the stamp moves by one, the same one changeStamp() already adds
// while they are unseen. With stamp_ 3 and three foreign writes pending, changeStamp() gives 4
// before this call and 4 after it.
void MemoryCursor::noticeOthers() {
    if (store_->writes == seenWrites_) return;
    seenWrites_ = store_->writes;
    ++stamp_;
    window_.forgetNeighbours();
}

// Marks everything up to now as seen, so noticeOthers() must have run earlier in the same
// operation; otherwise a foreign write would be swallowed without moving the stamp.
void MemoryCursor::wrote() {
    ++store_->writes;
    seenWrites_ = store_->writes;
}

// Goes by session number rather than lockedId_, so locks taken by another cursor with the same
// number are dropped too.
MemoryCursor::~MemoryCursor() {
    for (auto it = store_->locks.begin(); it != store_->locks.end();)
        it = it->second == session_ ? store_->locks.erase(it) : std::next(it);
}

void MemoryCursor::injectFailure(Op op, Status status, int times) {
    for (int i = 0; i < times; ++i) injected_[op].push_back(status);
}

// Hands out the queued statuses oldest first, one per call. Once the queue for op is empty, the
// operation runs normally again.
bool MemoryCursor::takeInjected(Op op, Status* status) {
    auto it = injected_.find(op);
    if (it == injected_.end() || it->second.empty()) return false;
    *status = it->second.front();
    it->second.erase(it->second.begin());
    return true;
}

Status MemoryCursor::look() {
    noticeOthers();
    return {};
}

// Both ends are clamped to the table, so callers need no range checks: the last 10 of 3 rows
// arrive as [-7, 3) and give rows 0 to 2. The version copied here is what modify() later compares.
void MemoryCursor::fetchRange(int from, int to, std::vector<Row>* rows) {
    for (int i = std::max(from, 0); i < std::min(to, static_cast<int>(store_->rows.size())); ++i) {
        const MemoryStore::Row& r = store_->rows[i];
        rows->push_back(Row{r.id, r.version, {}, r.values});
        ++store_->fetchCount;
    }
}

// The place is found from the row's key or id, not by looking for the row itself. With keys 10,
// 20, 30 and row 20 the result is 2, or 1 with orEqual; if 20 has been removed, both give 1, so
// moves still reach 30 forwards and 10 backwards.
int MemoryCursor::indexAfter(const Row& row, bool orEqual) const {
    const int keys = store_->schema.keyFieldCount;
    const auto& rows = store_->rows;
    // Without a key the order is insertion order, which ids follow.
    auto after = [&](const MemoryStore::Row& r) {
        if (keys == 0) return orEqual ? r.id >= row.rid : r.id > row.rid;
        const auto mine = row.values.begin(), theirs = r.values.begin();
        return orEqual ? !std::lexicographical_compare(theirs, theirs + keys, mine, mine + keys)
                       : std::lexicographical_compare(mine, mine + keys, theirs, theirs + keys);
    };
    // Bisection works only while the rows are sorted by key, or by id when there is no key.
    return static_cast<int>(
        std::partition_point(rows.begin(), rows.end(), [&](const MemoryStore::Row& r) { return !after(r); }) -
        rows.begin());
}

Status MemoryCursor::fetchFirst(int limit, std::vector<Row>* rows) {
    fetchRange(0, limit, rows);
    return {};
}

Status MemoryCursor::fetchLast(int limit, std::vector<Row>* rows) {
    const int count = static_cast<int>(store_->rows.size());
    fetchRange(count - limit, count, rows);
    return {};
}

Status MemoryCursor::fetchAfter(const Row& row, int limit, std::vector<Row>* rows) {
    const int from = indexAfter(row, false);
    fetchRange(from, from + limit, rows);
    return {};
}

// With orEqual the end of the range is the row's own place, which leaves the row itself out. The
// rows come in table order, so the nearest one is last.
Status MemoryCursor::fetchBefore(const Row& row, int limit, std::vector<Row>* rows) {
    const int to = indexAfter(row, true);
    fetchRange(to - limit, to, rows);
    return {};
}

// A vanished row is not an error here: the status is success and *rows gets nothing.
Status MemoryCursor::fetchById(std::int64_t rid, std::vector<Row>* rows) {
    const int index = store_->indexOf(rid);
    if (index >= 0) fetchRange(index, index + 1, rows);
    return {};
}

int MemoryCursor::currentIndex() const {
    if (!window_.onRecord()) return -1;
    const auto& rows = store_->rows;
    const std::int64_t id = window_.cur().rid;
    // The hint saves the scan when the row has not moved. Other writes can shift rows, so it
    // counts only if the id at that index still matches.
    if (indexHint_ >= 0 && indexHint_ < static_cast<int>(rows.size()) && rows[indexHint_].id == id) return indexHint_;
    const int index = store_->indexOf(id);
    if (index >= 0) indexHint_ = index;
    return index;
}

// Any index is accepted: a negative one puts the cursor before the rows, one at or past the count
// puts it after them. An empty table therefore has no index that lands on a row.
void MemoryCursor::landOn(int index) {
    const int count = static_cast<int>(store_->rows.size());
    if (index < 0 || index >= count) {
        releaseLock();
        window_.placeOff(index < 0 ? engine::detail::Position::BeforeFirst : engine::detail::Position::AfterLast);
        return;
    }
    // A lock lasts only while the cursor stays on its row. Landing on the same row again keeps it.
    if (store_->rows[index].id != lockedId_) releaseLock();
    std::vector<Row> rows;
    fetchRange(index, index + 1, &rows);
    window_.placeOn(std::move(rows), 0, index + 1);
    indexHint_ = index;
}

void MemoryCursor::releaseLock() {
    // 0 means no lock, which cannot clash with a row because ids start at 1.
    if (!lockedId_) return;
    auto it = store_->locks.find(lockedId_);
    if (it != store_->locks.end() && it->second == session_) store_->locks.erase(it);
    lockedId_ = 0;
}

const engine::Schema& MemoryCursor::schema() const noexcept { return store_->schema; }
const std::string& MemoryCursor::path() const noexcept { return store_->path; }
bool MemoryCursor::canModify() const noexcept { return store_->canModify; }

Status MemoryCursor::setToBegin() noexcept { return window_.setToBegin(); }
Status MemoryCursor::setToEnd() noexcept { return window_.setToEnd(); }
Status MemoryCursor::first() noexcept { return window_.first(); }
Status MemoryCursor::last() noexcept { return window_.last(); }
Status MemoryCursor::next() noexcept { return window_.next(); }
Status MemoryCursor::prior() noexcept { return window_.prior(); }

Status MemoryCursor::read(engine::Record* out) noexcept {
    Status injected;
    if (takeInjected(Op::Read, &injected)) return injected;
    return window_.read(out);
}

Status MemoryCursor::recordCount(std::int64_t* out) noexcept {
    noticeOthers();
    *out = static_cast<std::int64_t>(store_->rows.size());
    return {};
}

Status MemoryCursor::seqNo(std::int64_t* out) noexcept {
    Status injected;
    if (takeInjected(Op::SeqNo, &injected)) return injected;
    noticeOthers();
    const int index = currentIndex();
    // Covers both a cursor that is off the rows and one whose row has vanished, as currentIndex()
    // gives -1 for either.
    if (index < 0) return Status::error(engine::NoCurrentRecord, "No current record.");
    *out = index + 1;
    return {};
}

// A number out of range still moves the cursor as well as returning an error. With 3 rows, 3 lands
// on the last row, 4 goes after it with AtEnd, and 0 goes before the first with AtBeginning.
Status MemoryCursor::setSeqNo(std::int64_t n) noexcept {
    noticeOthers();
    const auto count = static_cast<std::int64_t>(store_->rows.size());
    if (n < 1) {
        landOn(-1);
        return Status::error(engine::AtBeginning, "At beginning of table.");
    }
    if (n > count) {
        landOn(static_cast<int>(count));
        return Status::error(engine::AtEnd, "At end of table.");
    }
    landOn(static_cast<int>(n - 1));
    return {};
}

Status MemoryCursor::refresh() noexcept {
    noticeOthers();
    // noticeOthers() drops the neighbours only after a foreign write; a refresh drops them
    // regardless.
    window_.forgetNeighbours();
    return window_.reread();  // the lock, if any, stays while the row does
}

Status MemoryCursor::bookmark(std::string* out) noexcept { return window_.bookmark(out); }
Status MemoryCursor::gotoBookmark(const std::string& mark) noexcept { return window_.gotoBookmark(mark); }

// The checks lockRecord, modify and remove share: an injected failure, a read-only table,
// no current row or the current row gone, or its lock held by another session. *index gets
// the row's index.
Status MemoryCursor::checkCurrentWritable(Op op, int* index) {
    Status injected;
    // Comes before the real checks, so an injected status is returned even on a read-only table or
    // off a row.
    if (takeInjected(op, &injected)) return injected;
    noticeOthers();
    if (!store_->canModify)
        return Status::error(engine::ReadOnlyTable, "Table is read only.", "Table: " + store_->path);
    // Tested apart from the index so that being on no row and being on a removed row give
    // different statuses.
    if (!window_.onRecord()) return Status::error(engine::NoCurrentRecord, "No current record.");
    *index = currentIndex();
    if (*index < 0) return Status::error(engine::RecordDeleted, "Record deleted by another user.");
    auto it = store_->locks.find(window_.cur().rid);
    if (it != store_->locks.end() && it->second != session_)
        return Status::error(engine::RecordLocked, "Record locked by another user.",
                             "User: session " + std::to_string(it->second));
    return {};
}

Status MemoryCursor::lockRecord() noexcept {
    int index = -1;
    if (Status s = checkCurrentWritable(Op::Lock, &index); !s) return s;
    const MemoryStore::Row& row = store_->rows[index];
    store_->locks[row.id] = session_;
    lockedId_ = row.id;
    // Takes over the row as it is now. Without the fresh version, a modify after the lock would
    // fail with RecordChanged if another cursor had written the row since it was read.
    window_.cur().values = row.values;
    window_.cur().version = row.version;
    ++store_->fetchCount;
    return {};
}

Status MemoryCursor::beginLockAt(const std::string& mark) noexcept {
    // When answers come later, the mark is only stored. A bad mark or a row locked elsewhere shows
    // up in lockOutcome(), and a second call replaces the first request.
    if (!store_->locksAnswerLater) return Cursor::beginLockAt(mark);
    pendingLock_ = mark;
    return {};
}

// With nothing pending, the answer is an immediate success. A pending request is cleared before it
// is tried, so its outcome, even a refusal, is reported once.
Status MemoryCursor::lockOutcome(bool wait, bool* answered) noexcept {
    *answered = wait || !pendingLock_ || store_->lockAnswerIn;
    if (!*answered || !pendingLock_) return {};
    const std::string mark = *std::exchange(pendingLock_, std::nullopt);
    return lockRecordAt(mark);
}

Status MemoryCursor::unlockRecord() noexcept {
    // Withdraws a request not yet answered, so a later lockOutcome() locks nothing.
    pendingLock_.reset();
    releaseLock();
    return {};
}

// Applies the engine's checks to rec (AutoInc and read-only values are taken from the old
// record or assigned); selfId is the row being modified, 0 for an insert.
Status MemoryCursor::check(engine::Record* rec, std::int64_t selfId) const {
    const auto& fields = store_->schema.fields;
    // Brings a short record up to the schema's width, so that each field can be indexed below.
    rec->resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const engine::FieldDesc& f = fields[i];
        if (f.required && !f.readOnly && engine::isNull((*rec)[i]))
            return Status::error(engine::RequiredField, "Field value required.", "Field: " + f.name);
        if (f.type == engine::FieldType::Short) {
            // get_if gives null for a value of another type, so a null field passes the range and
            // length tests.
            if (auto* v = std::get_if<std::int64_t>(&(*rec)[i]); v && (*v < -32768 || *v > 32767))
                return Status::error(engine::ValueOutOfRange, "Field value out of range.", "Field: " + f.name);
        }
        if (f.type == engine::FieldType::Alpha && f.size > 0) {
            if (auto* s = std::get_if<std::string>(&(*rec)[i]); s && static_cast<int>(s->size()) > f.size)
                return Status::error(engine::ValueTooLong, "Field value too long.", "Field: " + f.name);
        }
    }
    const int keys = store_->schema.keyFieldCount;
    if (keys > 0) {
        for (const MemoryStore::Row& row : store_->rows) {
            // Lets a modify keep its own key. An insert passes 0, which matches no row.
            if (row.id == selfId) continue;
            if (std::equal(row.values.begin(), row.values.begin() + keys, rec->begin()))
                return Status::error(engine::KeyViolation, "Key violation.", "Table: " + store_->path);
        }
    }
    return {};
}

int MemoryCursor::orderedPosition(const engine::Record& rec) const {
    const int keys = store_->schema.keyFieldCount;
    const auto& rows = store_->rows;
    // Without a key a new row goes last, which keeps the rows in id order.
    if (keys == 0) return static_cast<int>(rows.size());
    auto it =
        std::lower_bound(rows.begin(), rows.end(), rec, [keys](const MemoryStore::Row& row, const engine::Record& r) {
            return std::lexicographical_compare(row.values.begin(), row.values.begin() + keys, r.begin(),
                                                r.begin() + keys);
        });
    return static_cast<int>(it - rows.begin());
}

// Works on copies until every check has passed, so a refused change leaves the store untouched.
// The row keeps its id, so marks and locks that go by id still mean the same row.
Status MemoryCursor::modify(const engine::Record& in) noexcept {
    int index = -1;
    if (Status s = checkCurrentWritable(Op::Modify, &index); !s) return s;
    MemoryStore::Row row = store_->rows[index];
    // The window holds the version from its last fetch. If that was 1 and another cursor has since
    // modified the row to 2, the change is refused rather than overwriting theirs.
    if (row.version != window_.cur().version)
        return Status::error(engine::RecordChanged, "Record changed by another user.", "Table: " + store_->path);
    engine::Record rec = in;
    rec.resize(row.values.size());
    for (std::size_t i = 0; i < rec.size(); ++i)
        if (store_->schema.fields[i].readOnly) rec[i] = row.values[i];
    if (Status s = check(&rec, row.id); !s) return s;
    // The old row must go before the new place is sought. Changing 10 to 25 among 10, 20, 30
    // searches 20, 30 and gives index 1; with 10 still there it would give 2, past the 30 after
    // the erase.
    store_->rows.erase(store_->rows.begin() + index);
    row.values = rec;
    ++row.version;
    const int at = store_->schema.keyFieldCount ? orderedPosition(rec) : index;
    store_->rows.insert(store_->rows.begin() + at, row);
    wrote();
    // Needed before landOn(), which would keep the lock because the row id is unchanged.
    releaseLock();
    landOn(at);
    return {};
}

Status MemoryCursor::insert(const engine::Record& in) noexcept {
    Status injected;
    if (takeInjected(Op::Insert, &injected)) return injected;
    noticeOthers();
    if (!store_->canModify)
        return Status::error(engine::ReadOnlyTable, "Table is read only.", "Table: " + store_->path);
    engine::Record rec = in;
    rec.resize(store_->schema.fields.size());
    // The counter itself moves only after check() accepts the record, so a refused insert uses up
    // no number.
    std::int64_t autoInc = store_->nextAutoInc;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const engine::FieldDesc& f = store_->schema.fields[i];
        // Values the caller gives for AutoInc and other read-only fields are replaced, not
        // refused.
        if (f.type == engine::FieldType::AutoInc)
            rec[i] = autoInc;
        else if (f.readOnly)
            rec[i] = std::monostate{};
    }
    if (Status s = check(&rec, 0); !s) return s;
    for (const engine::FieldDesc& f : store_->schema.fields)
        if (f.type == engine::FieldType::AutoInc) {
            store_->nextAutoInc = autoInc + 1;
            break;
        }
    const int at = orderedPosition(rec);
    store_->rows.insert(store_->rows.begin() + at, MemoryStore::Row{store_->nextId++, 1, rec});
    wrote();
    landOn(at);
    return {};
}

Status MemoryCursor::remove() noexcept {
    int index = -1;
    if (Status s = checkCurrentWritable(Op::Remove, &index); !s) return s;
    releaseLock();
    // Clears an entry that another cursor of the same session may have made, which releaseLock()
    // does not cover.
    store_->locks.erase(window_.cur().rid);
    store_->rows.erase(store_->rows.begin() + index);
    wrote();
    const int count = static_cast<int>(store_->rows.size());
    // The next row slides into the removed one's index and becomes current. Removing the last row
    // lands on the new last one, and emptying the table gives -1, before the first.
    landOn(index < count ? index : count - 1);
    return {};
}

Status MemoryCursor::insertBatch(const std::vector<engine::Record>& recs) noexcept {
    // All or nothing: the store as it was comes back when a record is refused.
    const MemoryStore before = *store_;
    for (std::size_t i = 0; i < recs.size(); ++i) {
        if (Status s = insert(recs[i]); !s) {
            // The fetch count survives the rollback, since the inserts that succeeded did fetch
            // their rows.
            const long long fetched = store_->fetchCount;
            *store_ = before;
            store_->fetchCount = fetched;
            return s.with({}, "Batch index: " + std::to_string(i));
        }
    }
    landOn(-1);
    return {};
}

// The source is drained before anything is inserted, so one that fails midway adds no records. An
// empty batch marks its end, and *added is written only on success.
Status MemoryCursor::appendRecords(engine::RecordSource& source, std::int64_t* added) noexcept {
    std::vector<engine::Record> all, batch;
    for (;;) {
        batch.clear();
        if (Status s = source.next(&batch); !s) return s;
        if (batch.empty()) break;
        all.insert(all.end(), batch.begin(), batch.end());
    }
    if (Status s = insertBatch(all); !s) return s;
    if (added) *added = static_cast<std::int64_t>(all.size());
    return {};
}

}  // namespace test_support
