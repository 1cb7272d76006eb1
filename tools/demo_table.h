// demo_table.h — the demo table: a customer list that uses every field type, keyed by an
// autoinc Id, with a required Name and memo text, filled with varied, realistic rows.
#pragma once

#include "engine/engine.h"

#include <vector>

namespace tabletool {

engine::Schema demoSchema();
/// Appends the demo rows number first .. first+count-1 to *out (deterministic per number).
void demoRecords(std::int64_t first, std::int64_t count, std::vector<engine::Record>* out);

}  // namespace tabletool
