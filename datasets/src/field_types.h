// field_types.h — the dataset layer's table of field types: one row per TFieldType with its
// name, the engine type whose columns it holds, the field class it reports and how its
// values are shown. A new engine field type is a row in engine::kFieldTypes and its engine
// type named in one row here; the checks below say at compile time that they agree.
#pragma once

#include <datasets/fields.h>

#include <engine/engine.h>

#include <cstdint>
#include <iterator>
#include <optional>

namespace fieldTypes {

/// How a field's values are shown, and so how wide they can get.
enum class Shown : std::uint8_t {
    Text,       ///< as stored; its width follows the field's size
    Integer,    ///< whole numbers within the type's range (integerRange)
    Largeint,   ///< 64-bit whole numbers
    Float,      ///< the locale's number with up to 15 significant digits
    Currency,   ///< the locale's currency
    Decimal,    ///< exact decimal with the field's size of digits after the point
    Logical,    ///< "True" / "False"
    Date,       ///< the locale's date
    Time,       ///< the locale's time
    DateTime,   ///< date and time
    ByName,     ///< never the value itself: "(Memo)" when empty, "(MEMO)" when not
};

struct Row {
    TFieldType type;
    const char* name;                          ///< fieldTypeName; also the class "T<name>Field"
    std::optional<engine::FieldType> engine;   ///< the engine type mapped to this one, if any
    Shown shown = Shown::Text;
    const char* className = nullptr;           ///< when not "T<name>Field"
};

using F = engine::FieldType;
inline constexpr Row kRows[] = {
    {ftUnknown, "Unknown", {}},
    {ftString, "String", F::Alpha},
    {ftSmallint, "Smallint", F::Short, Shown::Integer},
    {ftInteger, "Integer", F::Long, Shown::Integer},
    {ftWord, "Word", {}, Shown::Integer},
    {ftBoolean, "Boolean", F::Logical, Shown::Logical},
    {ftFloat, "Float", F::Number, Shown::Float},
    {ftCurrency, "Currency", F::Money, Shown::Currency},
    {ftBCD, "BCD", F::BCD, Shown::Decimal},
    {ftDate, "Date", F::Date, Shown::Date},
    {ftTime, "Time", F::Time, Shown::Time},
    {ftDateTime, "DateTime", F::Timestamp, Shown::DateTime},
    {ftBytes, "Bytes", F::Bytes, Shown::ByName},
    {ftVarBytes, "VarBytes", {}, Shown::ByName},
    {ftAutoInc, "AutoInc", F::AutoInc, Shown::Integer},
    {ftBlob, "Blob", F::Blob, Shown::ByName},
    {ftMemo, "Memo", F::Memo, Shown::ByName},
    {ftGraphic, "Graphic", F::Graphic, Shown::ByName},
    {ftFmtMemo, "FmtMemo", F::FmtMemo, Shown::ByName, "TBlobField"},
    {ftNativeOle, "NativeOle", F::Ole, Shown::ByName, "TBlobField"},
    {ftXBaseOle, "XBaseOle", {}, Shown::ByName, "TBlobField"},
    {ftTypedBinary, "TypedBinary", {}, Shown::ByName, "TBlobField"},
    {ftCursor, "Cursor", {}},
    {ftFixedChar, "FixedChar", {}, Shown::Text, "TStringField"},
    {ftWideString, "WideString", {}, Shown::Text, "TStringField"},
    {ftLargeint, "Largeint", {}, Shown::Largeint},
    {ftADT, "ADT", {}},
    {ftArray, "Array", {}},
    {ftReference, "Reference", {}},
    {ftDataSet, "DataSet", {}},
};

/// The row of a field type.
constexpr const Row& row(TFieldType type) { return kRows[type]; }

/// Whether a type's values are shown by its name, never themselves.
constexpr bool shownByName(TFieldType type) { return row(type).shown == Shown::ByName; }

/// The field type that holds an engine type's columns; ftUnknown for none.
constexpr TFieldType forEngine(engine::FieldType type) {
    for (const Row& r : kRows)
        if (r.engine == type) return r.type;
    return ftUnknown;
}

namespace check {
constexpr bool rowsInOrder() {
    if (std::size(kRows) != static_cast<std::size_t>(ftDataSet) + 1) return false;
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].type) != i) return false;
    return true;
}
/// Every engine type is named by exactly one row, and each row names a real engine type
/// whose values fit how the row shows them.
constexpr bool coversEngineTypes() {
    for (const engine::FieldTypeInfo& info : engine::kFieldTypes) {
        int named = 0;
        for (const Row& r : kRows)
            if (r.engine == info.type) ++named;
        if (named != 1) return false;
    }
    for (const Row& r : kRows) {
        if (!r.engine) continue;
        if (!engine::isFieldType(static_cast<int>(*r.engine))) return false;
        const engine::ValueKind kind = engine::fieldTypeInfo(*r.engine).kind;
        const bool fits = r.shown == Shown::Integer || r.shown == Shown::Logical ? kind == engine::ValueKind::Integer
                          : r.shown == Shown::Float || r.shown == Shown::Currency ? kind == engine::ValueKind::Real
                          : r.shown == Shown::ByName ? kind != engine::ValueKind::Real && kind != engine::ValueKind::Integer
                                                     : kind == engine::ValueKind::Text;
        if (!fits) return false;
    }
    return true;
}
}  // namespace check
static_assert(check::rowsInOrder(), "kRows holds one row per TFieldType, in its order");
static_assert(check::coversEngineTypes(), "kRows names each engine field type once, shown by its kind");

}  // namespace fieldTypes
