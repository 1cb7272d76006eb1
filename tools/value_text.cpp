// value_text.cpp — text to field values and back.
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tabletool {
namespace {

engine::Status invalid(const engine::FieldDesc& f, const std::string& text) {
    // The status carries two texts, a general one and one quoting the rejected value with the
    // field's type; Tool::report prints the shared "Field:" context once.
    engine::Status s = engine::Status::error(engine::InvalidValue, "Invalid field value.", "Field: " + f.name);
    s.with("'" + text + "' does not fit field " + f.name + " (" + engine::fieldTypeName(f.type) + ").",
           "Field: " + f.name);
    return s;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

engine::Status parseValue(const engine::FieldDesc& f, const std::string& text, engine::Value* out) {
    // Tested before the field's kind, so empty text is null even for a text field.
    if (text.empty()) {
        *out = std::monostate{};
        return {};
    }
    const engine::FieldTypeInfo& type = engine::fieldTypeInfo(f.type);
    switch (type.kind) {
    case engine::ValueKind::Integer: {
        if (type.truth) {
            const std::string t = lower(text);
            if (t == "true" || t == "t" || t == "yes" || t == "1")
                *out = std::int64_t{1};
            else if (t == "false" || t == "f" || t == "no" || t == "0")
                *out = std::int64_t{0};
            else
                return invalid(f, text);
            return {};
        }
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Both checks are needed: "12a" parses but stops early, while a number beyond 64 bits
        // reaches the end with an error. A leading '+' is refused too.
        if (ec != std::errc() || end != text.data() + text.size()) return invalid(f, text);
        *out = v;
        return {};
    }
    case engine::ValueKind::Real: {
        // The plain decimal forms are read with from_chars, several times faster than strtod
        // and rounding alike; the rest (a leading '+' or blank, hexadecimal, out of range)
        // as strtod reads them.
        double v = 0;
        const char* const last = text.data() + text.size();
        if (const auto [at, ec] = std::from_chars(text.data(), last, v); ec != std::errc() || at != last) {
            char* end = nullptr;
            v = std::strtod(text.c_str(), &end);
            if (end != last) return invalid(f, text);
        }
        // Both readers accept "nan", so it is turned away here.
        if (std::isnan(v)) return invalid(f, text);
        *out = v;
        return {};
    }
    case engine::ValueKind::Bytes: {
        // The 0x prefix is optional and not counted as data; "0x" alone gives an empty byte
        // string, not null.
        std::size_t start = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
        if ((text.size() - start) % 2) return invalid(f, text);
        engine::Bytes bytes;
        bytes.reserve((text.size() - start) / 2);
        for (std::size_t i = start; i < text.size(); i += 2) {
            const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) return invalid(f, text);
            // The first digit is the high half: "1F" gives 1 * 16 + 15 = 31. Bytes gather in a
            // local, so a bad digit leaves *out untouched.
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        *out = std::move(bytes);
        return {};
    }
    // Text is copied unchanged below, with no length check here.
    case engine::ValueKind::Text: break;
    }
    *out = text;
    return {};
}

std::string formatValue(const engine::Value& v, engine::FieldType type) {
    // The case numbers are positions in the engine::Value variant; reordering its alternatives
    // would make std::get throw here.
    switch (v.index()) {
    case 1: {
        const auto i = std::get<std::int64_t>(v);
        if (engine::fieldTypeInfo(type).truth) return i ? "true" : "false";
        return std::to_string(i);
    }
    case 2: {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double. keepsAsNumber compares against this text, so changing the format changes which
        // columns become numbers.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(v));
        return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    case 3: return std::get<std::string>(v);
    case 4: {
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (std::uint8_t b : std::get<engine::Bytes>(v)) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }
    // Null becomes empty text, which parseValue turns back into null.
    default: return {};
    }
}

}  // namespace tabletool
