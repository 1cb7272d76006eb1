// check.h — the integrity check of an open table: SQLite's own check plus the engine's
// bookkeeping (numbering blocks, field kinds, required fields, sizes, the autoinc counter).
#pragma once

#include "engine/engine.h"

namespace engine::detail {

class TableCursor;

/// Ok, or Corrupt with one entry per problem found.
Status checkOpenTable(TableCursor& cursor);

}  // namespace engine::detail
