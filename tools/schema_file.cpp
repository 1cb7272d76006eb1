// schema_file.cpp — reading and writing tabletool's schema files.
#include "schema_file.h"

#include <sstream>

namespace tabletool {
namespace {

/// Splits off the field name: a plain word, or a name in double quotes (quotes inside doubled)
/// for names with blanks, '#' or quotes. Returns false for a quote left open.
bool takeName(std::string& line, std::string* name, bool* quoted) {
    *quoted = false;
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] != '"') return true;
    *quoted = true;
    for (std::size_t i = start + 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            *name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            *name += '"';
            ++i;
        } else {
            line.erase(0, i + 1);
            return true;
        }
    }
    return false;
}

bool needsQuotes(const std::string& name) {
    // Every character the reader takes as a blank between words, '#' and the quote itself.
    return name.empty() || name.find_first_of(" \t\r\n\v\f#\"") != std::string::npos;
}

}  // namespace

bool parseSchema(const std::string& text, engine::Schema* schema, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool keysEnded = false;
    *schema = {};
    while (std::getline(in, line)) {
        ++lineNo;
        auto bad = [&](const std::string& what) {
            *error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        std::string name, type;
        bool quoted = false;
        if (!takeName(line, &name, &quoted)) return bad("a quoted name is not closed");
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        if (!quoted && !(words >> name)) continue;
        if (!(words >> type)) return bad("field " + name + " has no type");
        engine::FieldDesc f;
        f.name = name;
        std::string typeName = type;
        if (const auto open = type.find('('); open != std::string::npos) {
            if (type.back() != ')') return bad("bad size in '" + type + "'");
            typeName = type.substr(0, open);
            const std::string size = type.substr(open + 1, type.size() - open - 2);
            if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos || size.size() > 4)
                return bad("bad size in '" + type + "'");
            f.size = std::stoi(size);
        }
        if (!engine::fieldTypeFromName(typeName, &f.type)) return bad("unknown type '" + typeName + "'");
        bool key = false;
        for (std::string flag; words >> flag;) {
            if (flag == "required")
                f.required = true;
            else if (flag == "readonly")
                f.readOnly = true;
            else if (flag == "key")
                key = true;
            else
                return bad("unknown flag '" + flag + "'");
        }
        if (key) {
            if (keysEnded) return bad("key fields must come first");
            ++schema->keyFieldCount;
        } else {
            keysEnded = true;
        }
        schema->fields.push_back(std::move(f));
    }
    if (schema->fields.empty()) {
        *error = "no fields";
        return false;
    }
    return true;
}

std::string formatSchema(const engine::Schema& schema) {
    std::string out;
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const engine::FieldDesc& f = schema.fields[i];
        if (needsQuotes(f.name)) {
            out += '"';
            for (char c : f.name) out += c == '"' ? std::string(2, c) : std::string(1, c);
            out += '"';
        } else {
            out += f.name;
        }
        out += std::string(" ") + engine::fieldTypeName(f.type);
        // A size on a type that takes none is written too, so that the text says what the
        // schema holds and creating the table refuses it by name.
        if (engine::fieldTypeInfo(f.type).maxSize > 0 || f.size != 0) out += "(" + std::to_string(f.size) + ")";
        if (f.required) out += " required";
        if (f.readOnly) out += " readonly";
        if (static_cast<int>(i) < schema.keyFieldCount) out += " key";
        out += "\n";
    }
    return out;
}

}  // namespace tabletool
