// field_types.h — the dataset layer's table of field types: one row per TFieldType with its
// name, the engine type whose columns it holds, the kind of its values (how they are held,
// typed, converted and shown) and the field class it reports. A new engine field type is a row in engine::kFieldTypes and its engine
// type named in one row here; the checks below say at compile time that they agree.
#pragma once

#include <datasets/fields.h>

#include <engine/engine.h>

#include <cstdint>
#include <iterator>
#include <optional>

namespace field_types {

/// What a field's values are: how they are held, typed, converted and shown, and so how
/// wide they can get. Each conversion of a field switches on this, never on the type.
enum class Kind : std::uint8_t {
    None,  ///< no values of its own (the object types); treated as text if ever given one
    Text,  ///< text as stored; its width follows the field's size
    Integer,  ///< whole numbers within the type's range (integerRange), as int
    Largeint,  ///< 64-bit whole numbers
    Logical,  ///< a truth value, shown "True" / "False"
    Float,  ///< a double, shown in the locale's form with up to 15 significant digits
    Currency,  ///< a double, shown as the locale's currency
    Decimal,  ///< exact decimal text with the field's size of digits after the point
    Date,  ///< the locale's date
    Time,  ///< the locale's time
    DateTime,  ///< date and time
    Bytes,  ///< short binary values; shown by name: "(Bytes)"
    Memo,  ///< large text; shown by name: "(Memo)" when empty, "(MEMO)" when not
    Blob,  ///< large binary values; shown by name
};

struct Row {
    TFieldType type;
    const char* name;  ///< fieldTypeName; also the class "T<name>Field"
    std::optional<engine::FieldType> engine;  ///< the engine type mapped to this one, if any
    Kind kind = Kind::None;  ///< what its values are
    const char* className = nullptr;  ///< when not "T<name>Field"
    std::int64_t low = 0, high = 0;  ///< Kind::Integer without an engine type: its range
};

using F = engine::FieldType;
inline constexpr Row kRows[] = {
    {ftUnknown, "Unknown", {}},
    {ftString, "String", F::Alpha, Kind::Text},
    {ftSmallint, "Smallint", F::Short, Kind::Integer},
    {ftInteger, "Integer", F::Long, Kind::Integer},
    {ftWord, "Word", {}, Kind::Integer, nullptr, 0, 65535},
    {ftBoolean, "Boolean", F::Logical, Kind::Logical},
    {ftFloat, "Float", F::Number, Kind::Float},
    {ftCurrency, "Currency", F::Money, Kind::Currency},
    {ftBCD, "BCD", F::BCD, Kind::Decimal},
    {ftDate, "Date", F::Date, Kind::Date},
    {ftTime, "Time", F::Time, Kind::Time},
    {ftDateTime, "DateTime", F::Timestamp, Kind::DateTime},
    {ftBytes, "Bytes", F::Bytes, Kind::Bytes},
    {ftVarBytes, "VarBytes", {}, Kind::Bytes},
    {ftAutoInc, "AutoInc", F::AutoInc, Kind::Integer},
    {ftBlob, "Blob", F::Blob, Kind::Blob},
    {ftMemo, "Memo", F::Memo, Kind::Memo},
    {ftGraphic, "Graphic", F::Graphic, Kind::Blob},
    {ftFmtMemo, "FmtMemo", F::FmtMemo, Kind::Memo, "TBlobField"},
    {ftNativeOle, "NativeOle", F::Ole, Kind::Blob, "TBlobField"},
    {ftXBaseOle, "XBaseOle", {}, Kind::Blob, "TBlobField"},
    {ftTypedBinary, "TypedBinary", {}, Kind::Blob, "TBlobField"},
    {ftCursor, "Cursor", {}},
    {ftFixedChar, "FixedChar", {}, Kind::Text, "TStringField"},
    {ftWideString, "WideString", {}, Kind::Text, "TStringField"},
    {ftLargeint, "Largeint", {}, Kind::Largeint},
    {ftADT, "ADT", {}},
    {ftArray, "Array", {}},
    {ftReference, "Reference", {}},
    {ftDataSet, "DataSet", {}},
};

/// The row of a field type.
constexpr const Row& row(TFieldType type) { return kRows[type]; }

/// The kind of a type's values.
constexpr Kind kind(TFieldType type) { return row(type).kind; }

/// Whether a type's values are shown by its name, never themselves.
constexpr bool shownByName(TFieldType type) {
    return kind(type) == Kind::Bytes || kind(type) == Kind::Memo || kind(type) == Kind::Blob;
}
/// Whether a type's values are bytes (a QByteArray), else text when not numbers.
constexpr bool holdsBytes(TFieldType type) { return kind(type) == Kind::Bytes || kind(type) == Kind::Blob; }

/// The field type that holds an engine type's columns; ftUnknown for none.
constexpr TFieldType forEngine(engine::FieldType type) {
    for (const Row& r : kRows)
        if (r.engine == type) return r.type;
    return ftUnknown;
}

namespace check {
/// Whether values of an engine type can be what a kind says they are.
constexpr bool fits(Kind kind, const engine::FieldTypeInfo& info) {
    using V = engine::ValueKind;
    using engine::TextForm;
    switch (kind) {
    case Kind::Integer:
    case Kind::Largeint: return info.kind == V::Integer && !info.truth;
    case Kind::Logical: return info.kind == V::Integer && info.truth;
    case Kind::Float:
    case Kind::Currency: return info.kind == V::Real;
    case Kind::Decimal: return info.kind == V::Text && info.form == TextForm::Decimal;
    case Kind::Date: return info.kind == V::Text && info.form == TextForm::Date;
    case Kind::Time: return info.kind == V::Text && info.form == TextForm::Time;
    case Kind::DateTime: return info.kind == V::Text && info.form == TextForm::Timestamp;
    case Kind::Text: return info.kind == V::Text && info.form == TextForm::Free && info.keyable;
    case Kind::Memo: return info.kind == V::Text && info.form == TextForm::Free && !info.keyable;
    case Kind::Bytes: return info.kind == V::Bytes && info.keyable;
    case Kind::Blob: return info.kind == V::Bytes && !info.keyable;
    case Kind::None: return false;
    }
    return false;
}
constexpr bool rowsInOrder() {
    if (std::size(kRows) != static_cast<std::size_t>(ftDataSet) + 1) return false;
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].type) != i) return false;
    return true;
}
/// Every engine type is named by exactly one row, each row names a real engine type whose
/// values fit the row's kind, and an integer type of this layer's own has a range.
constexpr bool coversEngineTypes() {
    for (const engine::FieldTypeInfo& info : engine::kFieldTypes) {
        int named = 0;
        for (const Row& r : kRows)
            if (r.engine == info.type) ++named;
        if (named != 1) return false;
    }
    for (const Row& r : kRows) {
        if (!r.engine && r.kind == Kind::Integer && r.low >= r.high) return false;
        if (!r.engine) continue;
        if (!engine::isFieldType(static_cast<int>(*r.engine))) return false;
        const engine::FieldTypeInfo& info = engine::fieldTypeInfo(*r.engine);
        if (!fits(r.kind, info)) return false;
    }
    return true;
}
}  // namespace check
static_assert(check::rowsInOrder(), "kRows holds one row per TFieldType, in its order");
static_assert(check::coversEngineTypes(), "kRows names each engine field type once, with a kind its values fit");

}  // namespace field_types
