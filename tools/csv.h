// csv.h — comma-separated values as tabletool imports and exports them (RFC 4180: fields
// with commas, quotes or line breaks are quoted, quotes doubled).
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace tabletool {

/// Reads the next record; false at the end of input. A quoted field may span lines.
bool readCsvRecord(std::istream& in, std::vector<std::string>* fields);
/// One record as a CSV line with its line break.
std::string csvLine(const std::vector<std::string>& fields);

}  // namespace tabletool
