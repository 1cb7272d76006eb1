// type_inference.cpp — deciding a new field's type from the text of its values.
#include "type_inference.h"

#include "value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tabletool {

bool keepsAsLong(std::string_view text) {
    std::int64_t whole = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, whole);
    return r.ec == std::errc() && r.ptr == end && whole >= INT32_MIN && whole <= INT32_MAX &&
        std::to_string(whole) == text;
}

bool keepsAsNumber(std::string_view text) {
    // Only digits, signs, a point and an exponent can make a number; strtod alone would also
    // take "inf", "nan", hex and leading blanks.
    if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos ||
        text.find_first_of("0123456789") == std::string_view::npos)
        return false;
    const std::string copy(text);
    char* stop = nullptr;
    const double d = std::strtod(copy.c_str(), &stop);
    return stop == copy.c_str() + copy.size() && std::isfinite(d) && formatValue(d, engine::FieldType::Number) == text;
}

void ColumnInference::add(std::string_view value) {
    if (value.empty()) return;
    any_ = true;
    std::size_t chars = 0;
    for (unsigned char ch : value) chars += (ch & 0xC0) != 0x80;
    longest_ = std::max(longest_, chars);
    const bool asLong = keepsAsLong(value);
    allLong_ = allLong_ && asLong;
    // A whole number beyond long's range is taken for an identifier (an account or article
    // number), not a quantity: it stays text rather than becoming a floating-point number.
    std::int64_t whole = 0;
    const char* end = value.data() + value.size();
    const auto r = std::from_chars(value.data(), end, whole);
    const bool bigWhole = !asLong && r.ptr == end && (r.ec == std::errc() || r.ec == std::errc::result_out_of_range);
    allNumber_ = allNumber_ && !bigWhole && keepsAsNumber(value);
}

engine::FieldDesc ColumnInference::field(const std::string& name) const {
    engine::FieldDesc f;
    f.name = name;
    if (any_ && allLong_) {
        f.type = engine::FieldType::Long;
    } else if (any_ && allNumber_) {
        f.type = engine::FieldType::Number;
    } else if (longest_ > 255) {
        f.type = engine::FieldType::Memo;
    } else {
        f.type = engine::FieldType::Alpha;
        f.size = static_cast<int>(longest_);
    }
    return f;
}

}  // namespace tabletool
