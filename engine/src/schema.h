// schema.h — the rules every store applies to a new table's structure, and the name
// matching they share.
#pragma once

#include "engine/engine.h"

#include <string>

namespace engine::detail {

/// Checks a schema for createTable and brings it into canonical form (AutoInc read-only,
/// key fields required). InvalidArgument naming the problem.
Status validateSchema(Schema* schema);

/// The failed status of a bad schema: "Invalid table structure." and why.
Status badSchema(const std::string& why);

/// `s` with A-Z in lower case (names are matched without regard to ASCII case).
std::string lowerAscii(std::string s);

}  // namespace engine::detail
