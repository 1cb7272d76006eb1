// server_table.h — what a schema on a database server holds for the engine's tables, and the
// values' forms there.
//
// A schema mapped to a directory holds, beside the records tables:
//   te_tables(id, name, lname, key_count, next_autoinc, count, block_target, password)
//       one row per table: its name as created and in lower case (names are matched without
//       regard to case), the key's field count, the next autoinc value, the record count,
//       records per numbering block, and the password's Argon2id hash (NULL: unprotected)
//   te_fields(tbl, pos, name, type, size, required, readonly)   the fields, in order
//   te_blocks(tbl, lo, cnt)   the record-numbering blocks: block lo holds the records whose
//       order key is >= lo and < the next block's lo (the first block's lo is empty)
//   te_holders(pid, appname, holder)   the whole holder name of each connection whose
//       application name (63 bytes at most) had to cut it: its server process, the
//       application name it shows, and the name never cut (a row whose connection is gone,
//       or whose server process now serves another, does not match it and is dropped)
// and one records table per table, named as created:
//   _rid   bigserial primary key: insertion order, never reused (record locks, bookmarks)
//   _ver   bumped by every modify, for change detection at post
//   _ord   the record's place in record order, unique: the key fields' values encoded so
//          that bytes compare as the values do (orderKey); without a key, _rid's 8 bytes
//   one column per field, named after it, of the server's own type for it (columnType)
// Each table's record locks and open locks are the server's advisory locks, keyed by the
// records table's object id; commits are announced on the channel "te_<object id>".
#pragma once

#include "connection.h"
#include "engine/engine.h"
#include "server_map.h"

#include <string>
#include <vector>

namespace engine::detail {

/// What a session knows of an open server table.
struct ServerTableInfo {
    Schema schema;
    std::int64_t id = 0;  ///< te_tables.id
    std::uint32_t oid = 0;  ///< the records table's object id: its locks and channel
    std::string records;  ///< the records table, schema-qualified and quoted
    std::string meta;  ///< the schema, quoted, with a trailing '.', for te_* tables
    std::string passwordHash;  ///< empty when not protected
    std::int64_t blockTarget = 0;
    std::string channel() const { return "te_" + std::to_string(oid); }
};

/// The number of records a numbering block holds after a split (a block splits at twice it).
inline constexpr std::int64_t kBlockTarget = 1024;

/// The server's column type for a field.
std::string columnType(const FieldDesc& f);
/// A value (checked against its field) as a statement parameter.
PgParam valueParam(const FieldDesc& f, const Value& v);
/// A result column's value as the engine holds it.
Value valueFromResult(const FieldDesc& f, const PgResult& r, int row, int col);
/// The order key of a record from its key fields' values (keyed tables only); with `fields`
/// >= 0, of the first `fields` key fields only (where the next field's part begins). An
/// integer's part is always 9 bytes: 0x02 and the value with its sign bit flipped, big-endian.
std::string orderKey(const Schema& schema, const std::vector<const Value*>& values, int fields = -1);
/// A time or timestamp's text as the server writes it back (no trailing zeros in the
/// fraction), so that what was written reads back the same.
void toServerForm(const FieldDesc& f, Value* v);

/// Creates the table's records table and description in one transaction (the schema and its
/// te_* tables too when they are not there yet). `schema` is valid. IoError "Table already
/// exists." when a table of that name (without regard to case) is there.
Status createServerTable(ServerConnection& c, const ServerTable& where, const Schema& schema);
/// Reads a table's description. TableNotFound when the schema holds no table of that name.
Status readServerTable(ServerConnection& c, const ServerTable& where, ServerTableInfo* out);

}  // namespace engine::detail
