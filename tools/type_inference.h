// type_inference.h — the field type a column of CSV text gets when a new table is made from
// it. A column becomes a number type only when every value would come back from that field
// exactly as it was written; otherwise it keeps its text.
#pragma once

#include "engine/engine.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tabletool {

/// True when a long field (32 bits) gives `text` back unchanged: a whole number in range in its
/// plain decimal form ("42", "-7", "0"; not "007", "+1", "-0", "2147483648").
bool keepsAsLong(std::string_view text);
/// True when a number field (a double) gives `text` back unchanged: the text is the value's
/// shortest exact form ("2.5", "0.1", "1e+22"; not "2.50", "1e22", "0.10000000000000000001",
/// "9007199254740993", "1000000", which comes back as "1e+06").
bool keepsAsNumber(std::string_view text);

/// Collects one column's values, one at a time, and gives the field type that keeps them all:
/// `long` when every value keepsAsLong, `number` when every value keepsAsNumber and none is a
/// whole number beyond long's range, otherwise `alpha` sized to
/// the longest value (in characters), `memo` beyond 255 characters. Empty values are nulls
/// and count for nothing; a column of nulls is alpha(1).
class ColumnInference {
public:
    void add(std::string_view value);
    engine::FieldDesc field(const std::string& name) const;

private:
    bool any_ = false;
    bool allLong_ = true;
    bool allNumber_ = true;
    std::size_t longest_ = 1;
};

}  // namespace tabletool
