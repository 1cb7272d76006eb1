// quote.h — a name written as an SQL identifier: in double quotes, each quote inside doubled
// ("a""b"). Used by every store's statements and by the locations of server tables.
#pragma once

#include <string>
#include <string_view>

namespace engine::detail {

inline std::string quoteName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

}  // namespace engine::detail
