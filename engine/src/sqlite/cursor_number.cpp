// cursor_number.cpp — TableCursor: record count, the current record's number, and moving to
// a record number, all through the numbering blocks (order_blocks.h), so their cost does not
// grow with the table.
#include "cursor.h"

#include "texts.h"

#include <cassert>

namespace engine::detail {

Status TableCursor::recordCount(std::int64_t* out) noexcept {
    assert(out);
    return onOwnThread([&] {
        if (Status s = checkDataVersion(false); !s) return s;
        if (knownCount() < 0) {
            Transaction t(*this);
            if (Status s = t.beginRead(); !s) return s;
            if (Status s = readCount(); !s) return s;
            if (Status s = t.commit(); !s) return s;
        }
        *out = knownCount();
        return Status{};
    });
}

Status TableCursor::seqNo(std::int64_t* out) noexcept {
    assert(out);
    return onOwnThread([&] {
        if (!window_.onRecord()) return fail(NoCurrentRecord, text::kNoRecord);
        if (Status s = checkDataVersion(false); !s) return s;
        if (window_.seq() > 0) {
            *out = window_.seq();
            return Status{};
        }
        Transaction t(*this);
        if (Status s = t.beginRead(); !s) return s;
        if (Status s = ensureBlocks(); !s) return s;
        const Key key = keyOf(cur());
        const std::size_t b = blocks_.find(key);
        const bool firstBlock = b == 0;
        Query q(firstBlock ? sql_.countBelow : sql_.countBetween);
        int p = 1;
        for (int i = 0; !firstBlock && i < sql_.keyWidth; ++i) q.bindValue(p++, blocks_.start(b)[i]);
        for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(p++, key[i]);
        const int rc = q.step();
        if (rc != SQLITE_ROW) return sqlFailure(db_.get(), rc);
        window_.setSeq(blocks_.before(b) + q.columnInt(0) + 1);
        *out = window_.seq();
        return t.commit();
    });
}

Status TableCursor::prepareNumbering() noexcept {
    return onOwnThread([&] {
        Transaction t(*this);
        if (Status s = t.beginRead(); !s) return s;
        if (Status s = ensureBlocks(); !s) return s;
        return t.commit();
    });
}

Status TableCursor::setSeqNo(std::int64_t n) noexcept {
    return onOwnThread([&] {
        releaseLock();
        Transaction t(*this);
        if (Status s = t.beginRead(); !s) return s;
        // Where the record is: *offset records on from `start` (from the first record when
        // `start` is empty). Without the blocks in memory, a number inside the intact blocks
        // needs only its own block's row; any other loads the blocks.
        Key start;
        std::int64_t offset = 0;
        bool found = false;
        if (Status s = checkDataVersion(true); !s) return s;
        if (!blocksChecked_ || !blocks_.isLoaded()) {
            if (storedCount_ < 0)
                if (Status s = readStoredCount(); !s) return s;
            if (n >= 1 && n <= storedCount_)
                if (Status s = blocks_.findIntact(db_, sql_, n, &found, &start, &offset); !s) return s;
        }
        if (!found) {
            if (Status s = ensureBlocks(); !s) return s;
            if (n < 1) {
                window_.placeOff(Position::BeforeFirst);
                if (Status s = t.commit(); !s) return s;
                return signal(AtBeginning);
            }
            if (n > blocks_.total()) {
                window_.placeOff(Position::AfterLast);
                if (Status s = t.commit(); !s) return s;
                return signal(AtEnd);
            }
            const std::size_t b = blocks_.locate(n, &offset);
            if (b > 0) start.assign(blocks_.start(b), blocks_.start(b) + sql_.keyWidth);
        }
        // The record's key first, counted off in the key index alone; then its page from
        // that key. Counting off whole records would step the table beside the index.
        Key key;
        {
            const bool fromFirst = start.empty();
            Query q(fromFirst ? sql_.keyAt0 : sql_.keyAt);
            int p = 1;
            for (int i = 0; !fromFirst && i < sql_.keyWidth; ++i) q.bindValue(p++, start[i]);
            q.bind(p, offset);
            const int rc = q.step();
            if (rc == SQLITE_DONE) return fail(Corrupt, text::kCorrupt).with("The record numbering is damaged.");
            if (rc != SQLITE_ROW) return sqlFailure(db_.get(), rc);
            for (int i = 0; i < sql_.keyWidth; ++i) key.push_back(q.columnValue(i));
        }
        std::vector<Row> rows;
        {
            Query q(sql_.pageFrom);
            int p = 1;
            for (int i = 0; i < sql_.keyWidth; ++i) q.bindValue(p++, key[i]);
            q.bind(p, window_.jumpPage());
            if (Status s = readRows(q, &rows); !s) return s;
        }
        if (rows.empty()) return fail(Corrupt, text::kCorrupt).with("The record numbering is damaged.");
        window_.placeOn(std::move(rows), 0, n);
        return t.commit();
    });
}

}  // namespace engine::detail
