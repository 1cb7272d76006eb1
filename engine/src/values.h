// values.h — field values, common to every store: the checks a post makes against a field
// (kind, range, size, form; driven by kFieldTypes), the stored form of each value, and the
// order of key values.
#pragma once

#include "engine/engine.h"

#include <vector>

namespace engine::detail {

/// The values of a record's key fields in record order (or its row id when the table has
/// no key). Compared in the store's order: null, numbers, text (bytewise), bytes.
using Key = std::vector<Value>;

/// Checks `v` against `f` (kind, range, size; not the required flag, which the caller
/// checks after normalising, since empty text becomes null). On Ok, `*stored` is set when
/// the value's stored form differs from `v` (e.g. padded bytes, canonical BCD, empty text
/// as null); otherwise `v` is stored as it is. Errors: InvalidValue, ValueOutOfRange,
/// ValueTooLong, each naming the field.
Status checkValue(const FieldDesc& f, const Value& v, Value* stored, bool* replaced);

/// InvalidArgument: a record of `got` values for a table of `expected` fields.
Status wrongValueCount(std::size_t expected, std::size_t got);

/// Checks the value given for field f as a post does: checkValue, then the required flag.
/// On Ok, *use is the value to store (`given` itself, or *scratch holding its stored form).
/// Errors: those of checkValue, RequiredField; each names the field.
Status checkGiven(const FieldDesc& f, const Value& given, Value* scratch, const Value** use);

/// The checks every store makes of a record before it posts it, field by field: `current`
/// is the record being modified, null for an insert. Sets (*use)[i] to the value to write
/// for field i: the assigned field's (`assigned`, -1 for none) is (*scratch)[i] on insert,
/// which the caller fills, and (*current)[i] on modify; another read-only field keeps
/// (*current)[i] on modify; every other value passes checkValue and points at rec[i] or,
/// where its stored form differs, at (*scratch)[i]. A driver that keeps values in a form of
/// its own passes `toStoreForm`: each checked value is then copied to (*scratch)[i] and
/// given that form there.
/// Errors: InvalidArgument (not one value per field), those of checkValue, RequiredField
/// (a required field left null), each naming the field; *use is then incomplete.
/// Requires scratch, and current when given, to hold one value per field (asserted).
Status checkRecordFields(const Schema& schema, int assigned, const Record& rec, const Record* current, Record* scratch,
                         std::vector<const Value*>* use, void (*toStoreForm)(const FieldDesc&, Value*) = nullptr);

/// Whether a field's size limits its text's length in characters (sized free text).
inline bool limitsLength(const FieldTypeInfo& type) {
    return type.kind == ValueKind::Text && type.form == TextForm::Free && type.maxSize > 0;
}
/// Whether a field's values are bytes of exactly its size (sized bytes, padded with zeros).
inline bool hasFixedSize(const FieldTypeInfo& type) { return type.kind == ValueKind::Bytes && type.maxSize > 0; }

/// The index of the field whose type the store assigns (FieldTypeInfo::assigned), or -1.
/// A valid schema has one at the most.
inline int assignedField(const Schema& schema) noexcept {
    for (std::size_t i = 0; i < schema.fields.size(); ++i)
        if (isFieldType(static_cast<int>(schema.fields[i].type)) && fieldTypeInfo(schema.fields[i].type).assigned)
            return static_cast<int>(i);
    return -1;
}

int compareValues(const Value& a, const Value& b);
int compareKeys(const Key& a, const Key& b);

/// Number of UTF-8 characters in s; -1 when s is not valid UTF-8 (checked by utfcpp: no
/// overlong form, surrogate or code point past U+10FFFF).
long utf8Length(const std::string& s);
/// Whether s is a real date "YYYY-MM-DD", time "HH:MM:SS[.mmm]", timestamp
/// "YYYY-MM-DD HH:MM:SS[.mmm]" ('T' accepted for the space and replaced by it).
bool isValidDate(const std::string& s);
bool isValidTime(const std::string& s);
bool isValidTimestamp(const std::string& s);

}  // namespace engine::detail
