// schema_fuzz.cpp — fuzz target for tabletool's schema reader: any text is parsed or refused
// with a message, and a schema it accepts reads back the same from its own formatting.
#include "schema_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool same(const engine::Schema& a, const engine::Schema& b) {
    if (a.keyFieldCount != b.keyFieldCount || a.fields.size() != b.fields.size()) return false;
    for (std::size_t i = 0; i < a.fields.size(); ++i) {
        const auto &x = a.fields[i], &y = b.fields[i];
        if (x.name != y.name || x.type != y.type || x.size != y.size || x.required != y.required ||
            x.readOnly != y.readOnly)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::Schema schema, again;
    std::string error;
    if (!tabletool::parseSchema(std::string(reinterpret_cast<const char*>(data), size), &schema, &error)) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (!tabletool::parseSchema(tabletool::formatSchema(schema), &again, &error) || !same(schema, again)) std::abort();
    return 0;
}
