// value_text.h — field values as text, the way tabletool reads and writes them: integers in
// decimal, logical as true/false, numbers in the shortest exact form, binary as hex digits,
// everything else as it is stored.
#pragma once

#include "engine/engine.h"

#include <string>

namespace tabletool {

/// Parses `text` for field f. Empty text is null. InvalidValue naming the field on failure.
engine::Status parseValue(const engine::FieldDesc& f, const std::string& text, engine::Value* out);
std::string formatValue(const engine::Value& v, engine::FieldType type);

}  // namespace tabletool
