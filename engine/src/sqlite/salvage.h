// salvage.h — copying the readable records of a damaged table into a new one.
#pragma once

#include "engine/engine.h"
#include "open_table.h"

namespace engine::detail {

class TableCursor;

/// Reads the records of `source` in record-id order, stepping past whatever cannot be read,
/// and adds them to the empty table open in `target`. Fills *result.
Status salvageRecords(OpenedTable& source, TableCursor& target, Session::SalvageResult* result);

}  // namespace engine::detail
