// salvage.h — copying the readable records of a damaged table into a new one.
#pragma once

#include "engine/engine.h"
#include "open_table.h"
#include "page_vfs.h"

#include <set>
#include <utility>
#include <vector>

namespace engine::detail {

class TableCursor;

/// Reads the records of `source` in record-id order, stepping past whatever cannot be read,
/// and adds them to the empty table open in `target`. Fills *result, and *seen with the ids
/// of the records read.
Status salvageRecords(OpenedTable& source, TableCursor& target, Session::SalvageResult* result,
                      std::set<std::int64_t>* seen);

/// Reads the records of the table file at `path` straight from its pages, for a table SQLite
/// cannot open (its first page, which holds SQLite's header and the list of the file's
/// b-trees, is damaged): the structure from the field list's rows, the records from the leaf
/// pages whose rows have the records' shape, each page checked (and, with `key`, decrypted)
/// as on every read. *records in record-id order; *lost when some page or cell could not be
/// read. Corrupt when the structure cannot be found.
Status salvageFromPages(const std::string& path, const TableKey* key, Schema* schema,
                        std::vector<std::pair<std::int64_t, Record>>* records, bool* lost);

/// Adds salvaged records to the empty table open in `target` (record ids kept as autoinc
/// values), as salvageRecords does; fills *result.
Status addSalvaged(TableCursor& target, std::vector<std::pair<std::int64_t, Record>>* records,
                   Session::SalvageResult* result);

}  // namespace engine::detail
