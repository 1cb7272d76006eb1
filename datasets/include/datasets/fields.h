// fields.h — field objects: one per column of an open dataset, in column order. A field
// reads and writes the value of its column in the dataset's active record buffer, converts
// it to and from text, and says which characters a user may type into it.
#pragma once

#include <datasets/component.h>

#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariant>

class TDataSet;

enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftNativeOle,
    ftXBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet
};

/// The type's display name: "Blob", "Memo", "Graphic", "FmtMemo", "NativeOle", "XBaseOle",
/// "TypedBinary", and likewise "String", "Integer", ... for the others.
QString fieldTypeName(TFieldType type);
/// Large-object types: ftBlob .. ftTypedBinary.
bool isBlobType(TFieldType type);
/// Whether a type's values are numbers: typed as digits and signs, aligned right.
bool isNumericType(TFieldType type);
/// Whether a type's values are edited as text (editText / setText); false for the types
/// shown by their name and for those that hold no values of their own.
bool isTextEditableType(TFieldType type);

/// A field object. Created by the dataset when it opens, destroyed when it closes;
/// owned by the dataset.
class TField : public TComponent {
public:
    TField(TDataSet* dataSet, int index, TFieldType type, const QString& fieldName, int size);
    ~TField() override;

    TDataSet* dataSet() const { return dataSet_; }
    /// Position in the dataset's field list, 0-based.
    int index() const { return index_; }
    TFieldType dataType() const { return dataType_; }
    const QString& fieldName() const { return fieldName_; }
    /// The display label when set, otherwise the field name.
    QString displayName() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    const QString& displayLabel() const { return displayLabel_; }
    void setDisplayLabel(const QString& label) { displayLabel_ = label; }
    int size() const { return size_; }
    bool required() const { return required_; }
    void setRequired(bool value) { required_ = value; }
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool value) { readOnly_ = value; }
    /// Writable now: not read-only and the dataset can be modified.
    bool canModify() const;
    bool isBlob() const { return isBlobType(dataType_); }

    // --- value of the active record ---------------------------------------------
    bool isNull() const;
    /// Empties the value (requires edit or insert state).
    void clear();
    QVariant value() const;
    /// Sets the value; requires edit or insert state ("Dataset not in edit or insert mode").
    void setValue(const QVariant& value);
    QString asString() const;
    void setAsString(const QString& text);
    qint64 asInteger() const;
    void setAsInteger(qint64 value);
    double asFloat() const;
    void setAsFloat(double value);
    bool asBoolean() const;
    void setAsBoolean(bool value);

    // --- text, as the controls show and take it ---------------------------------
    /// What a grid cell shows. Large objects: "(Memo)" when empty, "(MEMO)" when not, etc.
    virtual QString displayText() const;
    /// The text a cell editor starts with.
    virtual QString editText() const;
    /// Texts as wide as the widest this field's type shows in the current locale, for sizing
    /// a column: dates, times and timestamps in the full display format (every month, both
    /// halves of the day), both logical values, the large-object text in both cases, numbers
    /// at the type's widest. Empty for text, whose width follows its size.
    QStringList widthSamples() const;
    /// Stores text typed by the user. Empty text clears the field. A text that does not
    /// convert raises the type's error and keeps the previous value.
    virtual void setText(const QString& text);
    /// Whether the user may type `c` into this field.
    virtual bool isValidChar(QChar c) const;

    /// Asks the linked controls to move the input focus to this field's control.
    void focusControl();

    QString className() const override;

protected:
    TDataSet* dataSet_;
    int index_;
    TFieldType dataType_;
    QString fieldName_;
    QString displayLabel_;
    int size_;
    bool required_ = false;
    bool readOnly_ = false;
};
