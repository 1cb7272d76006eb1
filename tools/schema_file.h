// schema_file.h — the schema files tabletool reads: one field per line,
//   Name type[(size)] [required] [readonly] [key]
// with '#' starting a comment and blank lines ignored. Key fields must come first. A name with
// blanks, '#' or quotes is written in double quotes, quotes inside doubled: "Zip code" alpha(5).
#pragma once

#include "engine/engine.h"

#include <string>

namespace tabletool {

/// Parses schema text. On failure returns false and sets *error to "line N: what".
bool parseSchema(const std::string& text, engine::Schema* schema, std::string* error);
/// The schema as schema-file text.
std::string formatSchema(const engine::Schema& schema);

}  // namespace tabletool
