// salvage.cpp — salvageTable's copy: reads the records of a damaged table by record id,
// steps past pages that cannot be read, and adds what it read to a fresh table.
//
// Reading goes through the record-id tree alone (not the key index or the numbering, which
// may be damaged too). A read that fails leaves the records after the last good id unread;
// the copy then looks ever further ahead (1, 2, 4, ... ids) for a place it can read from
// again, and fetches the ids in the gap one by one, so a damaged page loses only its own
// records.
#include "salvage.h"

#include "cursor.h"
#include "page_vfs.h"
#include "schema.h"
#include "texts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace engine::detail {
namespace {

constexpr int kBatch = 512;
constexpr std::int64_t kGapProbe = 1 << 16;  // gaps up to this many ids are fetched id by id

class Reader {
public:
    Reader(OpenedTable& source) : db_(source.db), schema_(source.meta.schema) {}

    Status prepare() {
        std::string cols = "_rid";
        for (const FieldDesc& f : schema_.fields) cols += ", " + quoteName(f.name);
        if (int rc = after_.prepare(db_.get(), "SELECT " + cols + " FROM data WHERE _rid > ?1 ORDER BY _rid LIMIT ?2");
            rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        if (int rc = one_.prepare(db_.get(), "SELECT " + cols + " FROM data WHERE _rid = ?1"); rc != SQLITE_OK)
            return sqlFailure(db_.get(), rc);
        return {};
    }

    /// Reads up to `limit` records after id `rid`. True when the read ended cleanly;
    /// *rows holds whatever was read before a failure too.
    bool readAfter(std::int64_t rid, int limit, std::vector<std::pair<std::int64_t, Record>>* rows) {
        Query q(after_);
        q.bind(1, rid).bind(2, limit);
        return collect(q, rows);
    }
    /// Reads the record with id `rid`, if it exists and can be read.
    void readOne(std::int64_t rid, std::vector<std::pair<std::int64_t, Record>>* rows) {
        Query q(one_);
        q.bind(1, rid);
        collect(q, rows);
    }

private:
    bool collect(Query& q, std::vector<std::pair<std::int64_t, Record>>* rows) {
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            Record r;
            r.reserve(schema_.fields.size());
            for (std::size_t i = 0; i < schema_.fields.size(); ++i)
                r.push_back(q.columnAs(static_cast<int>(i) + 1, fieldTypeInfo(schema_.fields[i].type).kind));
            rows->emplace_back(q.columnInt(0), std::move(r));
        }
        return rc == SQLITE_DONE;
    }

    Db& db_;
    const Schema& schema_;
    Stmt after_, one_;
};

/// Adds the rows to the target; a batch the target refuses is added record by record,
/// counting the records it refuses.
Status add(TableCursor& target, std::vector<std::pair<std::int64_t, Record>>* rows, Session::SalvageResult* result,
           std::set<std::int64_t>* seen = nullptr) {
    if (rows->empty()) return {};
    if (seen)
        for (const auto& row : *rows) seen->insert(row.first);
    std::vector<Record> batch;
    batch.reserve(rows->size());
    for (auto& row : *rows) batch.push_back(std::move(row.second));
    rows->clear();
    Status s = target.insertBatch(batch);
    if (s) {
        result->copied += static_cast<std::int64_t>(batch.size());
        return s;
    }
    for (const Record& r : batch) {
        s = target.insert(r);
        if (s)
            ++result->copied;
        else if (s.code == IoError || s.code == Internal || s.code == TableBusy)
            return s;  // the target's own trouble
        else
            ++result->refused;
    }
    return {};
}

// --- Reading records straight from the pages (SQLite's file format) ----------------------

/// A SQLite varint at p (before end): its value, and *len its length (0 when cut short).
std::uint64_t varint(const unsigned char* p, const unsigned char* end, int* len) {
    std::uint64_t v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end) break;
        if (i == 8) {
            *len = 9;
            return (v << 8) | p[i];
        }
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            *len = i + 1;
            return v;
        }
    }
    *len = 0;
    return 0;
}

/// One value of a record as stored.
struct Stored {
    enum Type { Null, Int, Real, Text, Blob } type = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string bytes;
};

/// A cell's record: its row id (table b-trees) and values. False when it cannot be read whole.
struct StoredRow {
    std::int64_t rowid = 0;
    std::vector<Stored> values;
};

class PageScan {
public:
    explicit PageScan(PageReader& pages) : pages_(pages) {}

    /// Reads the payload of the cell at `at` in `page`, following its overflow pages.
    bool payload(const std::vector<unsigned char>& page, std::size_t at, bool table, std::int64_t* rowid,
                 std::vector<unsigned char>* out) {
        const unsigned char* end = page.data() + pages_.usableSize();
        const unsigned char* p = page.data() + at;
        int len = 0;
        const std::uint64_t size = varint(p, end, &len);
        if (!len || size > (1u << 30)) return false;
        p += len;
        if (table) {
            *rowid = static_cast<std::int64_t>(varint(p, end, &len));
            if (!len) return false;
            p += len;
        }
        const std::int64_t u = pages_.usableSize();
        const std::int64_t x = table ? u - 35 : ((u - 12) * 64 / 255) - 23;
        std::int64_t local = static_cast<std::int64_t>(size);
        if (local > x) {
            const std::int64_t m = ((u - 12) * 32 / 255) - 23;
            const std::int64_t k = m + (static_cast<std::int64_t>(size) - m) % (u - 4);
            local = k <= x ? k : m;
        }
        if (p + local + (local < static_cast<std::int64_t>(size) ? 4 : 0) > end) return false;
        out->assign(p, p + local);
        if (local == static_cast<std::int64_t>(size)) return true;
        std::uint32_t next = (std::uint32_t(p[local]) << 24) | (std::uint32_t(p[local + 1]) << 16) |
            (std::uint32_t(p[local + 2]) << 8) | p[local + 3];
        std::vector<unsigned char> over;
        for (std::uint32_t hops = 0; out->size() < size; ++hops) {
            if (hops > pages_.pageCount() || !pages_.read(next, &over)) return false;
            const std::size_t take = std::min<std::size_t>(size - out->size(), static_cast<std::size_t>(u - 4));
            out->insert(out->end(), over.begin() + 4, over.begin() + 4 + static_cast<std::ptrdiff_t>(take));
            next = (std::uint32_t(over[0]) << 24) | (std::uint32_t(over[1]) << 16) | (std::uint32_t(over[2]) << 8) |
                over[3];
        }
        return true;
    }

    /// Decodes a record (SQLite's record format).
    static bool decode(const std::vector<unsigned char>& rec, std::vector<Stored>* values) {
        const unsigned char* base = rec.data();
        const unsigned char* end = base + rec.size();
        int len = 0;
        const std::uint64_t headerSize = varint(base, end, &len);
        if (!len || headerSize > rec.size()) return false;
        const unsigned char* h = base + len;
        const unsigned char* body = base + headerSize;
        while (h < base + headerSize) {
            const std::uint64_t t = varint(h, base + headerSize, &len);
            if (!len) return false;
            h += len;
            Stored v;
            static const int kIntSize[] = {0, 1, 2, 3, 4, 6, 8};
            if (t >= 1 && t <= 6) {
                const int n = kIntSize[t];
                if (body + n > end) return false;
                std::int64_t x = (body[0] & 0x80) ? -1 : 0;
                for (int i = 0; i < n; ++i)
                    x = static_cast<std::int64_t>((static_cast<std::uint64_t>(x) << 8) | body[i]);
                v.type = Stored::Int;
                v.i = x;
                body += n;
            } else if (t == 7) {
                if (body + 8 > end) return false;
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) bits = (bits << 8) | body[i];
                v.type = Stored::Real;
                std::memcpy(&v.d, &bits, sizeof bits);
                body += 8;
            } else if (t == 8 || t == 9) {
                v.type = Stored::Int;
                v.i = t == 9;
            } else if (t >= 12) {
                const std::uint64_t n = (t - 12) / 2;
                if (n > static_cast<std::uint64_t>(end - body)) return false;
                v.type = (t & 1) ? Stored::Text : Stored::Blob;
                v.bytes.assign(reinterpret_cast<const char*>(body), static_cast<std::size_t>(n));
                body += n;
            } else if (t != 0) {
                return false;
            }
            values->push_back(std::move(v));
        }
        return body == end;
    }

    /// The cells of a b-tree page: rows of a table leaf (0x0D) or index leaf (0x0A), the
    /// children of a table interior page (0x05). False when the page cannot be read.
    bool read(std::uint32_t pgno, int* type, std::vector<StoredRow>* rows, std::vector<std::uint32_t>* children) {
        std::vector<unsigned char> page;
        if (!pages_.read(pgno, &page)) return false;
        const std::size_t h = pgno == 1 ? 100 : 0;
        *type = page[h];
        if (*type != 0x05 && *type != 0x0A && *type != 0x0D) return true;
        const std::size_t cells = (std::size_t(page[h + 3]) << 8) | page[h + 4];
        const std::size_t pointers = h + (*type == 0x05 ? 12 : 8);
        if (pointers + 2 * cells > static_cast<std::size_t>(pages_.usableSize())) return true;
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(page[at]) << 24) | (std::uint32_t(page[at + 1]) << 16) |
                (std::uint32_t(page[at + 2]) << 8) | page[at + 3];
        };
        if (*type == 0x05) children->push_back(be32(h + 8));
        for (std::size_t c = 0; c < cells; ++c) {
            const std::size_t at = (std::size_t(page[pointers + 2 * c]) << 8) | page[pointers + 2 * c + 1];
            if (at < pointers || at + 4 > static_cast<std::size_t>(pages_.usableSize())) continue;
            if (*type == 0x05) {
                children->push_back(be32(at));
                continue;
            }
            StoredRow row;
            std::vector<unsigned char> rec;
            if (payload(page, at, *type == 0x0D, &row.rowid, &rec) && decode(rec, &row.values))
                rows->push_back(std::move(row));
            else
                lost_ = true;
        }
        return true;
    }

    bool lost() const { return lost_; }

private:
    PageReader& pages_;
    bool lost_ = false;
};

Value toValue(const Stored& v, ValueKind kind) {
    switch (v.type) {
    case Stored::Null: return std::monostate{};
    case Stored::Int:
        if (kind == ValueKind::Real) return static_cast<double>(v.i);
        if (kind == ValueKind::Text) return std::to_string(v.i);
        return v.i;
    case Stored::Real: return kind == ValueKind::Integer ? Value(static_cast<std::int64_t>(v.d)) : Value(v.d);
    case Stored::Text:
    case Stored::Blob:
        if (kind == ValueKind::Bytes) return Bytes(v.bytes.begin(), v.bytes.end());
        return v.bytes;
    }
    return std::monostate{};
}

/// Whether a stored value can be a value of a field of that kind.
bool fits(const Stored& v, ValueKind kind) {
    switch (v.type) {
    case Stored::Null: return true;
    case Stored::Int: return kind == ValueKind::Integer || kind == ValueKind::Real;
    case Stored::Real: return kind == ValueKind::Real;
    case Stored::Text: return kind == ValueKind::Text;
    case Stored::Blob: return kind == ValueKind::Bytes;
    }
    return false;
}

}  // namespace

Status salvageFromPages(const std::string& path, const TableKey* key, Schema* schema,
                        std::vector<std::pair<std::int64_t, Record>>* records, bool* lost) {
    PageReader pages;
    if (!pages.open(path, key)) return fail(Corrupt, text::kCorrupt).with("The table's pages cannot be read.");
    PageScan scan(pages);
    std::map<std::uint32_t, std::uint32_t> parent;
    std::map<std::uint32_t, std::vector<StoredRow>> leaves;
    std::map<std::int64_t, FieldDesc> fields;
    std::int64_t keyCount = -1;
    *lost = false;
    for (std::uint32_t p = 1; p <= pages.pageCount(); ++p) {
        int type = 0;
        std::vector<StoredRow> rows;
        std::vector<std::uint32_t> children;
        if (!scan.read(p, &type, &rows, &children)) {
            *lost = true;
            continue;
        }
        for (std::uint32_t c : children) parent[c] = p;
        for (const StoredRow& r : rows) {
            // The field list: (pos, name, type, size, required, readonly), pos being the row id.
            const auto& v = r.values;
            FieldDesc f;
            if (type == 0x0D && v.size() == 6 && v[0].type == Stored::Null && v[1].type == Stored::Text &&
                v[2].type == Stored::Text && v[3].type == Stored::Int && v[4].type == Stored::Int &&
                v[5].type == Stored::Int && fieldTypeFromName(v[2].bytes, &f.type)) {
                f.name = v[1].bytes;
                f.size = static_cast<int>(v[3].i);
                f.required = v[4].i != 0;
                f.readOnly = v[5].i != 0;
                fields[r.rowid] = f;
            }
            // The description's key field count.
            if (type == 0x0A && v.size() == 2 && v[0].type == Stored::Text && v[0].bytes == "key_count" &&
                v[1].type == Stored::Int)
                keyCount = v[1].i;
        }
        if (type == 0x0D) leaves[p] = std::move(rows);
    }
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(fields.size()); ++i)
        if (!fields.count(i)) return fail(Corrupt, text::kCorrupt).with("The table's field list cannot be read.");
    if (fields.empty() || keyCount < 0)
        return fail(Corrupt, text::kCorrupt).with("The table's field list cannot be read.");
    schema->fields.clear();
    for (auto& [pos, f] : fields) schema->fields.push_back(f);
    schema->keyFieldCount = static_cast<int>(keyCount);
    if (Schema check = *schema; !validateSchema(&check))
        return fail(Corrupt, text::kCorrupt).with("The table's field list cannot be read.");

    // The records' leaves: rows of (null row id alias, version, one value per field). When the
    // numbering's rows have the same shape, the records are the largest such tree.
    const std::size_t width = schema->fields.size() + 2;
    const bool ambiguous = schema->fields.size() == static_cast<std::size_t>(std::max(1, schema->keyFieldCount));
    auto isRecord = [&](const StoredRow& r) {
        if (r.values.size() != width || r.values[0].type != Stored::Null || r.values[1].type != Stored::Int)
            return false;
        for (std::size_t i = 0; i < schema->fields.size(); ++i)
            if (!fits(r.values[i + 2], fieldTypeInfo(schema->fields[i].type).kind)) return false;
        return true;
    };
    auto rootOf = [&](std::uint32_t p) {
        for (std::size_t hops = 0; parent.count(p) && hops < parent.size(); ++hops) p = parent[p];
        return p;
    };
    std::map<std::uint32_t, std::vector<std::uint32_t>> trees;  // root -> leaves holding records
    for (const auto& [p, rows] : leaves)
        if (!rows.empty() && std::all_of(rows.begin(), rows.end(), isRecord)) trees[rootOf(p)].push_back(p);
    // A leaf without a parent is a table of one page, a page whose parent is damaged, or a
    // freed page (which may hold records since deleted): such leaves count only when no tree
    // of records was found, or when damage may have cut them off, and only for ids no linked
    // leaf holds.
    std::set<std::uint32_t> chosen;
    bool linked = false;
    for (const auto& [root, ps] : trees) linked = linked || !(ps.size() == 1 && ps.front() == root);
    if (ambiguous) {
        std::size_t best = 0;
        for (const auto& [root, ps] : trees) {
            std::size_t n = 0;
            for (std::uint32_t p : ps) n += leaves[p].size();
            if (n > best) {
                best = n;
                chosen = std::set<std::uint32_t>(ps.begin(), ps.end());
            }
        }
    } else {
        for (const auto& [root, ps] : trees)
            if (!(ps.size() == 1 && ps.front() == root)) chosen.insert(ps.begin(), ps.end());
    }
    std::map<std::int64_t, Record> byId;
    auto take = [&](std::uint32_t p) {
        for (const StoredRow& r : leaves[p]) {
            if (byId.count(r.rowid)) continue;
            Record rec;
            for (std::size_t i = 0; i < schema->fields.size(); ++i)
                rec.push_back(toValue(r.values[i + 2], fieldTypeInfo(schema->fields[i].type).kind));
            byId.emplace(r.rowid, std::move(rec));
        }
    };
    for (std::uint32_t p : chosen) take(p);
    if (!ambiguous && (!linked || *lost))
        for (const auto& [root, ps] : trees)
            if (ps.size() == 1 && ps.front() == root) take(root);
    *lost = *lost || scan.lost();
    records->clear();
    for (auto& [id, rec] : byId) records->emplace_back(id, std::move(rec));
    return {};
}

Status addSalvaged(TableCursor& target, std::vector<std::pair<std::int64_t, Record>>* rows,
                   Session::SalvageResult* result) {
    target.keepAutoIncValues(true);
    while (!rows->empty()) {
        const std::size_t n = std::min<std::size_t>(rows->size(), kBatch);
        std::vector<std::pair<std::int64_t, Record>> batch(
            std::make_move_iterator(rows->begin()),
            std::make_move_iterator(rows->begin() + static_cast<std::ptrdiff_t>(n)));
        rows->erase(rows->begin(), rows->begin() + static_cast<std::ptrdiff_t>(n));
        if (Status s = add(target, &batch, result); !s) return s;
    }
    return {};
}

Status salvageRecords(OpenedTable& source, TableCursor& target, Session::SalvageResult* result,
                      std::set<std::int64_t>* seen) {
    Reader reader(source);
    if (Status s = reader.prepare(); !s) return s;
    target.keepAutoIncValues(true);
    std::vector<std::pair<std::int64_t, Record>> rows;
    std::int64_t last = 0;
    for (;;) {
        const bool clean = reader.readAfter(last, kBatch, &rows);
        if (!rows.empty()) last = rows.back().first;
        const bool atEnd = clean && rows.size() < static_cast<std::size_t>(kBatch);
        if (Status s = add(target, &rows, result, seen); !s) return s;
        if (atEnd) return {};
        if (clean) continue;
        result->unreadable = true;
        // Find the nearest id from which the tree can be read again.
        std::int64_t jump = 1;
        for (;; jump *= 2) {
            if (jump > std::numeric_limits<std::int64_t>::max() / 4 ||
                last > std::numeric_limits<std::int64_t>::max() - jump)
                return {};
            std::vector<std::pair<std::int64_t, Record>> probe;
            if (reader.readAfter(last + jump, 1, &probe)) break;
        }
        if (jump <= kGapProbe)
            for (std::int64_t rid = last + 1; rid <= last + jump; ++rid) reader.readOne(rid, &rows);
        last += jump;
        if (Status s = add(target, &rows, result, seen); !s) return s;
    }
}

}  // namespace engine::detail
