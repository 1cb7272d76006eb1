// server_table.cpp — the engine's tables on a server: their description, column types, the
// values' text forms and the order key.
#include "server_table.h"

#include "schema.h"
#include "texts.h"
#include "values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace engine::detail {
namespace {

// Translates between the engine's tables and their form in PostgreSQL: column types, values as
// text parameters and results, and byte strings that sort as record keys do. createServerTable
// writes a table's description into the shared te_* tables and creates its records table in one
// transaction; readServerTable rebuilds the schema from that description. The two must agree on
// names, field positions and the order of the columns. Values pass through valueParam on the way
// out and valueFromResult on the way back.
void appendEscaped(std::string* out, const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        *out += data[i];
        if (data[i] == '\0') *out += '\xff';
    }
    *out += '\0';
    *out += '\x01';
}

// The most significant byte goes first, so comparing bytes from the left compares the numbers: 258
// ends in 01 02 and sorts after 255, which ends in 00 ff.
void appendBigEndian(std::string* out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) *out += static_cast<char>((v >> shift) & 0xff);
}

Status tableExists() { return fail(IoError, "Table already exists."); }

}  // namespace

std::string columnType(const FieldDesc& f) {
    const FieldTypeInfo& type = fieldTypeInfo(f.type);
    switch (type.kind) {
    case ValueKind::Integer:
        // Truth values come before the range tests, which would otherwise give them an integer
        // column.
        if (type.truth) return "boolean";
        // Picks the narrowest type whose range holds both ends; a type running from 0 to one past
        // kShortHigh no longer fits smallint and becomes integer.
        if (type.low >= kShortLow && type.high <= kShortHigh) return "smallint";
        return type.low >= kLongLow && type.high <= kLongHigh ? "integer" : "bigint";
    case ValueKind::Real: return "double precision";
    case ValueKind::Bytes: return "bytea";
    case ValueKind::Text: break;
    }
    // Only text kinds get here. Those with a fixed form use the server's matching type; free text
    // falls through to varchar or text.
    switch (type.form) {
    case TextForm::Decimal: return "numeric";
    case TextForm::Date: return "date";
    case TextForm::Time: return "time";
    case TextForm::Timestamp: return "timestamp";
    case TextForm::Free: break;
    }
    // Compared bytewise, as the file store compares text.
    return (limitsLength(type) ? "varchar(" + std::to_string(f.size) + ")" : std::string("text")) + " COLLATE \"C\"";
}

// Chooses by what the value holds, not by the field's kind, except that an integer needs the field
// to tell a truth value from a number. A value holding nothing becomes SQL NULL.
PgParam valueParam(const FieldDesc& f, const Value& v) {
    switch (v.index()) {
    case 1: {
        const std::int64_t n = std::get<std::int64_t>(v);
        if (fieldTypeInfo(f.type).truth) return std::string(n ? "true" : "false");
        return std::to_string(n);
    }
    case 2: {
        char buf[64];
        // Seventeen significant digits bring any finite double back exactly; 0.1 goes out as
        // 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v));
        return std::string(buf);
    }
    case 3: return std::get<std::string>(v);
    case 4: {
        const Bytes& b = std::get<Bytes>(v);
        return byteaParam(std::string(b.begin(), b.end()));
    }
    default: return std::nullopt;
    }
}

// The reverse of valueParam, but led by the field's kind, because a result carries only the
// server's form. NULL gives an empty value for every kind.
Value valueFromResult(const FieldDesc& f, const PgResult& r, int row, int col) {
    if (r.isNull(row, col)) return {};
    switch (fieldTypeInfo(f.type).kind) {
    case ValueKind::Integer:
        if (fieldTypeInfo(f.type).truth) return std::int64_t{r.boolean(row, col) ? 1 : 0};
        return r.integer(row, col);
    case ValueKind::Real: return std::strtod(PQgetvalue(r.get(), row, col), nullptr);
    case ValueKind::Text: return r.text(row, col);
    case ValueKind::Bytes: {
        const std::string b = r.bytes(row, col);
        return Bytes(b.begin(), b.end());
    }
    }
    return {};
}

void toServerForm(const FieldDesc& f, Value* v) {
    const TextForm form = fieldTypeInfo(f.type).form;
    if (form != TextForm::Time && form != TextForm::Timestamp) return;
    auto* t = std::get_if<std::string>(v);
    // Without a point the zeros belong to the time itself: stripping "12:30:00" would leave
    // "12:30:". With one, the loop below stops at the point at the latest.
    if (!t || t->find('.') == std::string::npos) return;
    while (t->back() == '0') t->pop_back();
    // "12:30:00.500" ends as "12:30:00.5", while "12:30:00.000" has only its point left, which
    // goes too.
    if (t->back() == '.') t->pop_back();
}

// Each part starts with a tag byte, and parts follow one another in key order, so the key of the
// first fields is a byte prefix of the full key. values must hold a valid pointer for each key
// field used.
std::string orderKey(const Schema& schema, const std::vector<const Value*>& values, int fields) {
    std::string key;
    // A negative count means the whole key, and a count beyond the key is cut to it; 0 gives an
    // empty string.
    const int end = fields < 0 ? schema.keyFieldCount : std::min(fields, schema.keyFieldCount);
    for (int i = 0; i < end; ++i) {
        const Value& v = *values[static_cast<std::size_t>(i)];
        switch (v.index()) {
        // The lowest tag, with nothing after it, so an empty value sorts before any other in the
        // same field.
        case 0: key += '\x01'; break;
        case 1:
            key += '\x02';
            // Flipping the sign bit puts negatives below positives in unsigned order: -1 becomes
            // 7f ff .. ff, 0 becomes 80 00 .. 00 and 1 becomes 80 00 .. 01.
            appendBigEndian(&key, static_cast<std::uint64_t>(std::get<std::int64_t>(v)) ^ (1ULL << 63));
            break;
        case 2: {
            double d = std::get<double>(v);
            if (d == 0) d = 0;  // -0 and 0 are one key
            std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
            // Negative doubles grow in magnitude as their bits grow, so all bits are inverted to
            // reverse them; the others only get the sign bit set. -1.0 starts with 40 0f and 1.0
            // with bf f0, so they sort correctly.
            bits = (bits >> 63) ? ~bits : bits ^ (1ULL << 63);
            key += '\x02';
            appendBigEndian(&key, bits);
            break;
        }
        case 3: {
            const std::string& t = std::get<std::string>(v);
            key += '\x03';
            // A zero byte is written as 00 ff and the end as 00 01, so a shorter text sorts before
            // its extensions and cannot run into the next field. "a" gives 61 00 01, below "a"
            // plus a zero byte, 61 00 ff 00 01, and below "ab", 61 62 00 01.
            appendEscaped(&key, t.data(), t.size());
            break;
        }
        case 4: {
            const Bytes& b = std::get<Bytes>(v);
            key += '\x04';
            appendEscaped(&key, reinterpret_cast<const char*>(b.data()), b.size());
            break;
        }
        }
    }
    return key;
}

Status createServerTable(ServerConnection& c, const ServerTable& where, const Schema& schema) {
    // PostgreSQL cuts longer identifiers to 63 bytes, and the name kept in te_tables would then no
    // longer match the one in pg_class that readServerTable joins on.
    if (where.table.size() > 63) return badSchema("A table name on a server has at most 63 bytes.");
    for (const FieldDesc& f : schema.fields)
        if (lowerAscii(f.name) == "_ord") return badSchema("This field name is reserved.").with({}, "Field: " + f.name);
    const std::string ns = quoteName(where.schema);
    const std::string meta = ns + ".";
    const std::string records = meta + quoteName(where.table);
    std::string columns = "_rid bigserial PRIMARY KEY, _ver bigint NOT NULL DEFAULT 1, _ord bytea NOT NULL";
    // Without a key the order is insertion order. int8send gives eight big-endian bytes, and the
    // serial counts up from 1, so the bytes sort as the numbers do.
    if (schema.keyFieldCount == 0) columns += " GENERATED ALWAYS AS (int8send(_rid)) STORED";
    for (const FieldDesc& f : schema.fields) columns += ", " + quoteName(f.name) + " " + columnType(f);

    if (Status s = c.exec("BEGIN"); !s) return s;
    // Wrapped in a lambda so that each early return inside reaches the single ROLLBACK below.
    // Ending the transaction also releases the advisory lock.
    auto run = [&]() -> Status {
        // One creator at a time per database: the te_* tables and the name check race otherwise.
        if (Status s = c.exec("SELECT pg_advisory_xact_lock(7365, 0)"); !s) return s;
        for (const std::string& sql :
             {"CREATE SCHEMA IF NOT EXISTS " + ns,
              "CREATE TABLE IF NOT EXISTS " + meta +
                  "te_tables(id serial PRIMARY KEY, name text NOT NULL,"
                  " lname text NOT NULL UNIQUE, key_count int NOT NULL, next_autoinc bigint NOT NULL DEFAULT 1,"
                  " count bigint NOT NULL DEFAULT 0, block_target bigint NOT NULL, password text)",
              "CREATE TABLE IF NOT EXISTS " + meta + "te_fields(tbl int NOT NULL REFERENCES " + meta +
                  "te_tables ON DELETE CASCADE, pos int NOT NULL, name text NOT NULL, type text NOT NULL,"
                  " size int NOT NULL, required boolean NOT NULL, readonly boolean NOT NULL, PRIMARY KEY(tbl, pos))",
              "CREATE TABLE IF NOT EXISTS " + meta + "te_blocks(tbl int NOT NULL REFERENCES " + meta +
                  "te_tables ON DELETE CASCADE, lo bytea NOT NULL, cnt bigint NOT NULL, PRIMARY KEY(tbl, lo))",
              "CREATE TABLE IF NOT EXISTS " + meta +
                  "te_holders(pid int PRIMARY KEY, appname text NOT NULL,"
                  " holder text NOT NULL)"})
            if (Status s = c.exec(sql); !s) return s;
        PgResult r;
        // Matching on the lower-case name makes "Orders" and "orders" the same table, though the
        // server would accept both as quoted names.
        if (Status s = c.exec("SELECT 1 FROM " + meta + "te_tables WHERE lname = $1", {lowerAscii(where.table)}, &r);
            !s)
            return s;
        if (r.rows() > 0) return tableExists();
        // 42P07 means a relation of this name is already in the schema without being listed in
        // te_tables, such as one made by other means.
        if (Status s = c.exec("CREATE TABLE " + records + "(" + columns + ")"); !s)
            return c.sqlState() == "42P07" ? tableExists() : s;
        // This index is what refuses two records with the same key.
        if (Status s = c.exec("CREATE UNIQUE INDEX ON " + records + "(_ord)"); !s) return s;
        if (Status s = c.exec("INSERT INTO " + meta +
                                  "te_tables(name, lname, key_count, block_target) VALUES($1, $2, $3, $4)"
                                  " RETURNING id",
                              {where.table, lowerAscii(where.table), std::to_string(schema.keyFieldCount),
                               std::to_string(kBlockTarget)},
                              &r);
            !s)
            return s;
        const std::string id = r.text(0, 0);
        // pos counts from 0 and is the only record of field order; readServerTable sorts by it,
        // and the key is the first key_count fields.
        for (std::size_t i = 0; i < schema.fields.size(); ++i) {
            const FieldDesc& f = schema.fields[i];
            if (Status s =
                    c.exec("INSERT INTO " + meta + "te_fields VALUES($1, $2, $3, $4, $5, $6, $7)",
                           {id, std::to_string(i), f.name, std::string(fieldTypeName(f.type)), std::to_string(f.size),
                            std::string(f.required ? "true" : "false"), std::string(f.readOnly ? "true" : "false")});
                !s)
                return s;
        }
        // The first block starts at the empty byte string, below every order key, so any record
        // has a block from the start.
        return c.exec("INSERT INTO " + meta + "te_blocks VALUES($1, '\\x', 0)", {id});
    };
    Status s = run();
    if (!s) {
        (void)c.exec("ROLLBACK");
        return s;
    }
    return c.exec("COMMIT");
}

Status readServerTable(ServerConnection& c, const ServerTable& where, ServerTableInfo* out) {
    // One statement (one round trip, one snapshot): the table's row beside each of its
    // fields, in order.
    const std::string meta = quoteName(where.schema) + ".";
    PgResult r;
    // The LEFT JOIN keeps a table without field rows as one row with NULL field columns. The inner
    // joins on pg_class and pg_namespace drop it if its records table is gone, which then reads as
    // not found.
    Status s = c.exec(
        "SELECT t.id, t.name, t.key_count, t.block_target, t.password, c.oid, f.name, f.type, f.size, f.required,"
        " f.readonly FROM " +
            meta +
            "te_tables t JOIN pg_class c ON c.relname = t.name JOIN pg_namespace n ON n.oid = c.relnamespace"
            " AND n.nspname = $2 LEFT JOIN " +
            meta + "te_fields f ON f.tbl = t.id WHERE t.lname = $1 ORDER BY f.pos",
        {lowerAscii(where.table), where.schema}, &r);
    // 42P01 is an undefined table and 3F000 an unknown schema: no engine table was ever created
    // there, so this is a missing table, not a server failure.
    if (!s && (c.sqlState() == "42P01" || c.sqlState() == "3F000")) return fail(TableNotFound, text::kTableNotFound);
    if (!s) return s;
    if (r.rows() == 0) return fail(TableNotFound, text::kTableNotFound);
    out->id = r.integer(0, 0);
    // Uses the name as created, not as asked for: a request for "ORDERS" finds "Orders", and a
    // quoted name must match its case.
    out->records = meta + quoteName(r.text(0, 1));
    out->meta = meta;
    out->schema.keyFieldCount = static_cast<int>(r.integer(0, 2));
    out->blockTarget = r.integer(0, 3);
    out->passwordHash = r.isNull(0, 4) ? std::string() : r.text(0, 4);
    out->oid = static_cast<std::uint32_t>(std::stoul(r.text(0, 5)));
    out->schema.fields.clear();
    // The table's own columns repeat on each row, so only the field columns are read here. A NULL
    // field name marks the row of a table without fields and leaves the list empty.
    for (int i = 0; i < r.rows() && !r.isNull(i, 6); ++i) {
        FieldDesc d;
        d.name = r.text(i, 6);
        if (!fieldTypeFromName(r.text(i, 7), &d.type))
            return fail(Corrupt, text::kCorrupt).with("Unknown field type " + r.text(i, 7) + ".", "Field: " + d.name);
        d.size = static_cast<int>(r.integer(i, 8));
        d.required = r.boolean(i, 9);
        d.readOnly = r.boolean(i, 10);
        out->schema.fields.push_back(std::move(d));
    }
    // The key is made of leading fields, so a key count above the number of fields would send
    // orderKey past the record's values.
    if (out->schema.fields.empty() || out->schema.keyFieldCount > static_cast<int>(out->schema.fields.size()))
        return fail(Corrupt, text::kCorrupt).with("The table's description is incomplete.");
    return {};
}

}  // namespace engine::detail
