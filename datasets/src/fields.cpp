// fields.cpp — field objects: creation from the engine's columns, flags, and the typed value
// of the active record (QVariant <-> engine value). Every write goes through setValue(),
// which requires edit or insert state, marks the record modified and tells the links.
// Text conversions live in fields_text.cpp.
#include "dataset_p.h"
#include "field_types.h"
#include "fields_p.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

// --- types ------------------------------------------------------------------------------

QString fieldTypeName(TFieldType type) { return QString::fromLatin1(field_types::row(type).name); }

// Memo and Blob kinds only. Bytes is left out, although field_types::shownByName() groups it with
// them, so ftBytes is shown by its name but isn't a blob type.
bool isBlobType(TFieldType type) {
    return field_types::kind(type) == field_types::Kind::Memo || field_types::kind(type) == field_types::Kind::Blob;
}

bool isNumericType(TFieldType type) {
    using field_types::Kind;
    // Deciding by kind takes in ftWord and ftAutoInc through Kind::Integer. Logical fields are not
    // numeric here, although the engine holds them as integers too.
    switch (field_types::kind(type)) {
    case Kind::Integer:
    case Kind::Largeint:
    case Kind::Float:
    case Kind::Currency:
    case Kind::Decimal: return true;
    default: return false;
    }
}

// Leaves out the kinds shown by name, whose cell text is not their value, and the types without
// values of their own, such as ftADT.
bool isTextEditableType(TFieldType type) {
    return field_types::kind(type) != field_types::Kind::None && !field_types::shownByName(type);
}

// An engine type that no row names gives ftUnknown. The static_assert on coversEngineTypes() keeps
// that from happening for the types listed in engine::kFieldTypes.
TFieldType fieldTypeFor(engine::FieldType type) { return field_types::forEngine(type); }

// Needs a cursor, whose schema decides the fields. Each field gets its position in the schema as
// its index, and currentValue() and setValue() use that index to find its value in a record, so
// the two orders must stay the same.
void TDataSet::Private::createFields() {
    destroyFields();
    const engine::Schema& schema = cursor->schema();
    for (std::size_t i = 0; i < schema.fields.size(); ++i) {
        const engine::FieldDesc& desc = schema.fields[i];
        const TFieldType type = fieldTypeFor(desc.type);
        auto* field = new TField(q, static_cast<int>(i), type, QString::fromStdString(desc.name), desc.size);
        field->setRequired(desc.required);
        // A field is read-only when its column says so, and also when the engine's type
        // information marks the type as assigned, so setValue() refuses it in both cases.
        field->setReadOnly(desc.readOnly || engine::fieldTypeInfo(desc.type).assigned);
        fields.push_back(field);
    }
    // One null per field, so that any field's index is also valid in this record. It has to follow
    // the loop, which settles the count.
    nullRecord.assign(fields.size(), engine::Value{});
}

void TDataSet::Private::destroyFields() {
    std::vector<TField*> doomed;
    // The list is emptied before the first delete, so code that runs during a destructor finds no
    // fields instead of pointers to deleted ones. The fields then go in reverse order of creation.
    doomed.swap(fields);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
    nullRecord.clear();
}

// --- TField -----------------------------------------------------------------------------

TField::TField(TDataSet* dataSet, int index, TFieldType type, const QString& fieldName, int size)
    : TComponent(dataSet), dataSet_(dataSet), index_(index), dataType_(type), fieldName_(fieldName), size_(size) {}

TField::~TField() = default;

// Built from the table row: ftSmallint gives "TSmallintField", while ftFmtMemo has a class name of
// its own and gives "TBlobField".
QString TField::className() const {
    const field_types::Row& row = field_types::row(dataType_);
    if (row.className) return QString::fromLatin1(row.className);
    return QLatin1Char('T') + QLatin1String(row.name) + QStringLiteral("Field");
}

bool TField::canModify() const { return !readOnly_ && dataSet_ && dataSet_->canModify(); }

namespace {

// Returns a reference into the active record, not a copy, so it shows a later setValue() and must
// not be kept after the record's storage changes.
const engine::Value& currentValue(const TField* field) {
    const engine::Record& values = field->dataSet()->d_func()->activeValues();
    // Static because the function returns a reference, which must outlive the call. It stands in
    // when the index lies outside the record, so callers see such a field as null.
    static const engine::Value null;
    if (field->index() < 0 || field->index() >= static_cast<int>(values.size())) return null;
    return values[field->index()];
}

}  // namespace

const engine::Value& fields_detail::rawValue(const TField* field) { return currentValue(field); }

bool TField::isNull() const { return engine::isNull(currentValue(this)); }

void TField::clear() { setValue(QVariant()); }

QVariant TField::value() const {
    const engine::Value& v = currentValue(this);
    // Null has to be handled before the switch: std::get throws std::bad_variant_access when the
    // value holds another alternative.
    if (engine::isNull(v)) return {};
    using namespace fields_detail;
    using field_types::Kind;
    switch (field_types::kind(dataType_)) {
    case Kind::Integer: return static_cast<int>(std::get<std::int64_t>(v));
    case Kind::Largeint: return static_cast<qlonglong>(std::get<std::int64_t>(v));
    case Kind::Logical: return std::get<std::int64_t>(v) != 0;
    case Kind::Float:
    case Kind::Currency: return std::get<double>(v);
    // The stored text is exact but the result is a double, so digits beyond a double's precision
    // are lost here. asString() works from the text and keeps them.
    case Kind::Decimal: return QString::fromStdString(std::get<std::string>(v)).toDouble();
    case Kind::Date: return storedDate(std::get<std::string>(v));
    case Kind::Time: return storedTime(std::get<std::string>(v));
    case Kind::DateTime: return storedDateTime(std::get<std::string>(v));
    case Kind::None:
    case Kind::Text:
    case Kind::Memo:
    case Kind::Bytes:
    case Kind::Blob: break;
    }
    // Kinds that left the switch are returned by what the value really holds: text as a QString,
    // bytes as a QByteArray copy, numbers as they are.
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
    if (const auto* b = std::get_if<engine::Bytes>(&v))
        return QByteArray(reinterpret_cast<const char*>(b->data()), static_cast<qsizetype>(b->size()));
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<qlonglong>(*i);
    return std::get<double>(v);
}

// The typed setters, clear() and setText() all end here. The checks and the conversion come first
// and may throw, so a refused value leaves the record, the modified flag and the listeners
// untouched.
void TField::setValue(const QVariant& value) {
    TDataSet::Private* d = dataSet_->d_func();
    if (d->state != dsEdit && d->state != dsInsert) throw EDatabaseError(QString::fromLatin1(texts::kNotEditing));
    if (readOnly_) throw EDatabaseError(QString::fromLatin1(texts::kFieldReadOnly).arg(displayName()));
    engine::Value stored = fields_detail::toEngineValue(this, value);  // may throw; nothing changed then
    engine::Record& values = d->activeValues();
    // Without a slot in the record nothing is stored, so the record isn't marked modified and no
    // event is sent.
    if (index_ < 0 || index_ >= static_cast<int>(values.size())) return;
    values[index_] = std::move(stored);
    d->modified = true;
    // Sent last, so that a listener reading the field gets the new value. The field's address
    // travels as an integer, and the receiver has to cast it back.
    d->notify(DataEvent::FieldChange, reinterpret_cast<long long>(this));
}

QString TField::asString() const {
    const engine::Value& v = currentValue(this);
    if (engine::isNull(v)) return {};
    // Gives the content itself, where displayText() would give only "(MEMO)". A memo holds a
    // string; the other kinds in this branch hold bytes, which are read as UTF-8.
    if (field_types::shownByName(dataType_)) {
        if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
        const auto& b = std::get<engine::Bytes>(v);
        return QString::fromUtf8(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
    }
    return editText();
}

void TField::setAsString(const QString& text) { setText(text); }

qint64 TField::asInteger() const {
    const engine::Value& v = currentValue(this);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    // Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (const auto* f = std::get_if<double>(&v)) return std::llround(*f);
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s).toLongLong();
    return 0;
}

void TField::setAsInteger(qint64 value) { setValue(QVariant::fromValue(static_cast<qlonglong>(value))); }

double TField::asFloat() const {
    const engine::Value& v = currentValue(this);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* f = std::get_if<double>(&v)) return *f;
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s).toDouble();
    return 0;
}

void TField::setAsFloat(double value) { setValue(value); }

bool TField::asBoolean() const {
    // Any number other than zero is true. A null holds neither alternative and so reads as false.
    const engine::Value& v = currentValue(this);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* f = std::get_if<double>(&v)) return *f != 0;
    return false;
}

void TField::setAsBoolean(bool value) { setValue(value); }

void TField::focusControl() {
    TDataSet::Private* d = dataSet_->d_func();
    // Changes no data and needs no edit state. The event carries the field's address as an
    // integer, in the same way as FieldChange in setValue().
    d->notify(DataEvent::FocusControl, reinterpret_cast<long long>(this));
}
