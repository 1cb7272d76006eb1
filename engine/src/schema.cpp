// schema.cpp — the rules every store applies to a new table's structure.
#include "schema.h"

#include "texts.h"
#include "values.h"

#include <set>

namespace engine::detail {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

Status badSchema(const std::string& why) { return fail(InvalidArgument, "Invalid table structure.").with(why); }

Status validateSchema(Schema* schema) {
    if (schema->fields.empty()) return badSchema("A table needs at least one field.");
    if (schema->fields.size() > 1000) return badSchema("Too many fields.");
    if (schema->keyFieldCount < 0 || schema->keyFieldCount > static_cast<int>(schema->fields.size()))
        return badSchema("The key has more fields than the table.");
    std::set<std::string> names;
    int autoIncs = 0;
    for (std::size_t i = 0; i < schema->fields.size(); ++i) {
        FieldDesc& f = schema->fields[i];
        const std::string where = "Field: " + (f.name.empty() ? "#" + std::to_string(i + 1) : f.name);
        if (f.name.empty() || f.name.size() > 128)
            return badSchema("A field name must have 1 to 128 characters.").with({}, where);
        for (unsigned char c : f.name)
            if (c < 0x20 || c == 0x7f)
                return badSchema("A field name may not hold control characters.").with({}, where);
        if (utf8Length(f.name) < 0) return badSchema("A field name must be UTF-8 text.").with({}, where);
        const std::string lower = lowerAscii(f.name);
        if (lower == "_rid" || lower == "_ver") return badSchema("This field name is reserved.").with({}, where);
        if (!names.insert(lower).second) return badSchema("Two fields have the same name.").with({}, where);
        if (!isFieldType(static_cast<int>(f.type))) return badSchema("Unknown field type.").with({}, where);
        const FieldTypeInfo& type = fieldTypeInfo(f.type);
        if (type.maxSize == 0 && f.size != 0) return badSchema("This field type takes no size.").with({}, where);
        if (type.maxSize > 0 && (f.size < type.minSize || f.size > type.maxSize))
            return badSchema("The size must be " + std::to_string(type.minSize) + " to " +
                             std::to_string(type.maxSize) + ".")
                .with({}, where);
        if (type.assigned) {
            f.readOnly = true;
            if (++autoIncs > 1) return badSchema("A table may have one autoinc field only.").with({}, where);
        }
        if (static_cast<int>(i) < schema->keyFieldCount) {
            if (!type.keyable) return badSchema("A key may not include a large-object field.").with({}, where);
            f.required = true;
        }
    }
    return {};
}

}  // namespace engine::detail
