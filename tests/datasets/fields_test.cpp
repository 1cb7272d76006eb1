// fields_test.cpp — field objects: types from the engine's columns, text typed into a field
// (conversions, ranges and their exact messages; the old value kept on failure), what cells
// show (large objects included), and which characters each type accepts.
#include "memory_table.h"

#include <datasets/errors.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

using test_support::makeSchema;
using test_support::TMemoryTable;

namespace {

// The order of the columns matters: Record::row fills them by position, from Small at 0 to Raw at
// 16, and TypesFlagsAndNamesFromTheColumns lists its expected types in the same order. A column
// added in the middle shifts both.
const char* const kSchema =
    "Small short; Long long; Auto autoinc; Flag logical; Num number; Money money; Dec bcd(2); "
    "Day date; Clock time; Stamp timestamp; Text alpha(10) required; Memo memo; Fmt fmtmemo; "
    "Pic graphic; Bin blob; Ole ole; Raw bytes(4)";

/// One record: Small=5, Long=5, Flag=true, Num=2.5, Money=3, Dec="1.25",
/// Day=2024-02-29, Clock=13:45:10, Stamp=2024-02-29 13:45:10, Text="abc", Memo="note",
/// and the other large objects empty. In edit state.
struct Record {
    // Opening comes before editing, and the edit state is what lets the tests write to fields
    // straight away. row() is static because it is called while the members are still being
    // initialized.
    Record() : table(nullptr, makeSchema(kSchema), {row()}) {
        table.open();
        table.edit();
    }
    static engine::Record row() {
        // One slot for each of the 17 columns. Slots left unset are null, except that the store
        // fills in Auto (slot 2), which ValuesAsQVariant reads as 1.
        engine::Record r(17);
        // Each slot has to hold the engine's type for its column: 64-bit integers for whole
        // numbers and for the logical Flag, doubles for Num and Money, and strings for the bcd,
        // date, time, timestamp, text and memo columns.
        r[0] = std::int64_t{5};
        r[1] = std::int64_t{5};
        r[3] = std::int64_t{1};
        r[4] = 2.5;
        r[5] = 3.0;
        r[6] = std::string("1.25");
        r[7] = std::string("2024-02-29");
        r[8] = std::string("13:45:10");
        r[9] = std::string("2024-02-29 13:45:10");
        r[10] = std::string("abc");
        r[11] = std::string("note");
        return r;
    }
    // An unknown name raises an error instead of giving a null pointer, so callers use the result
    // unchecked.
    TField* field(const char* name) { return table.fieldByName(name); }
    TMemoryTable table;
};

// A case sets either stored, or both error and message; the other side stays null. TypedText
// chooses its branch by stored alone.
struct TextCase {
    const char* name;
    const char* field;
    const char* text;
    const char* stored;  // engine value after setText, as editText shows it; null: error
    const char* error;  // class name of the expected error
    const char* message;
};

class TypedText : public testing::TestWithParam<TextCase> {};

}  // namespace

// A case that stores is checked through editText. A case that fails must raise the exact class and
// message and leave the field showing what it showed before.
TEST_P(TypedText, StoresOrRaisesAndKeepsTheOldValue) {
    const TextCase& c = GetParam();
    Record r;
    TField* field = r.field(c.field);
    // Decimals are typed and shown with the locale's decimal separator.
    const bool decimal = field->dataType() == ftFloat || field->dataType() == ftCurrency || field->dataType() == ftBCD;
    // Replaces every full stop in the typed text, the stored text and the message alike. With a
    // decimal comma, "19.99" is typed and expected as "19,99". For the same reason the message of
    // a decimal field can't contain a full stop as punctuation, or it would be changed too; the
    // range messages do, but they belong to integer fields, which are left as they are.
    auto localized = [&](const char* text) {
        QString t = QString::fromUtf8(text);
        return decimal ? t.replace(u'.', QLocale::system().decimalPoint()) : t;
    };
    // Taken before the write, since it is compared after the error to show that the failed text
    // changed nothing.
    const QString before = field->editText();
    if (c.stored) {
        field->setText(localized(c.text));
        EXPECT_EQ(field->editText(), localized(c.stored));
        return;
    }
    try {
        field->setText(localized(c.text));
        // Reached only if setText accepted the bad text; FAIL returns from the test, so the
        // comparison at the end is skipped.
        FAIL() << "no error for " << c.text;
    } catch (const Exception& e) {
        EXPECT_EQ(e.className().toStdString(), c.error);
        EXPECT_EQ(e.message(), localized(c.message));
    }
    EXPECT_EQ(field->editText(), before);
}

// SmallintRange is one past the limit that IntegerPlus stores: 32767 passes and 32768 fails. A
// number that can be read but doesn't fit gets the range message, without quotes; the twenty
// digits of IntegerTooLongForAnyInteger exceed 64 bits, so they are refused as no integer at all
// and quoted. BCDExact has 19 significant digits, more than a double can keep, so it fails if the
// value passes through one. Bad numbers and booleans raise EDatabaseError, bad dates and times
// EConvertError.
INSTANTIATE_TEST_SUITE_P(
    , TypedText,
    testing::Values(
        TextCase{"Integer", "Long", "42", "42", nullptr, nullptr},
        TextCase{"IntegerSigns", "Long", " -7 ", "-7", nullptr, nullptr},
        TextCase{"IntegerPlus", "Small", "+32767", "32767", nullptr, nullptr},
        TextCase{"IntegerLetters", "Long", "4x", nullptr, "EDatabaseError",
                 "'4x' is not a valid integer value for field 'Long'"},
        TextCase{"IntegerDecimal", "Small", "1.5", nullptr, "EDatabaseError",
                 "'1.5' is not a valid integer value for field 'Small'"},
        TextCase{"SmallintRange", "Small", "32768", nullptr, "EDatabaseError",
                 "32768 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
        TextCase{"SmallintRangeLow", "Small", "-40000", nullptr, "EDatabaseError",
                 "-40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767"},
        TextCase{"IntegerRange", "Long", "2147483648", nullptr, "EDatabaseError",
                 "2147483648 is not a valid value for field 'Long'. The allowed range is -2147483648 to 2147483647"},
        TextCase{"IntegerTooLongForAnyInteger", "Long", "99999999999999999999", nullptr, "EDatabaseError",
                 "'99999999999999999999' is not a valid integer value for field 'Long'"},
        TextCase{"Float", "Num", "-1.5e3", "-1500", nullptr, nullptr},
        TextCase{"FloatLetters", "Num", "1.2.3", nullptr, "EDatabaseError",
                 "'1.2.3' is not a valid floating point value for field 'Num'"},
        TextCase{"Currency", "Money", "19.99", "19.99", nullptr, nullptr},
        TextCase{"CurrencyLetters", "Money", "$5", nullptr, "EDatabaseError",
                 "'$5' is not a valid floating point value for field 'Money'"},
        TextCase{"BCDExact", "Dec", "12345678901234567.89", "12345678901234567.89", nullptr, nullptr},
        TextCase{"BCDLetters", "Dec", "1e5", nullptr, "EDatabaseError",
                 "'1e5' is not a valid floating point value for field 'Dec'"},
        TextCase{"BooleanWord", "Flag", "false", "False", nullptr, nullptr},
        TextCase{"BooleanLetter", "Flag", "T", "True", nullptr, nullptr},
        TextCase{"BooleanOther", "Flag", "yes", nullptr, "EDatabaseError",
                 "'yes' is not a valid boolean value for field 'Flag'"},
        TextCase{"DateBad", "Day", "2023-02-30", nullptr, "EConvertError", "'2023-02-30' is not a valid date"},
        TextCase{"TimeBad", "Clock", "25:61", nullptr, "EConvertError", "'25:61' is not a valid time"},
        TextCase{"DateTimeBad", "Stamp", "tomorrow", nullptr, "EConvertError",
                 "'tomorrow' is not a valid date and time"},
        TextCase{"String", "Text", "hello", "hello", nullptr, nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

// Dates and times show in the locale's formats, so their cases compare values.
TEST(Fields, DatesAndTimesRoundTripThroughTheLocale) {
    Record r;
    const QLocale locale = QLocale::system();
    TField* day = r.field("Day");
    // ISO text is accepted whatever the locale, so this works on any machine. Day 1 and month 7
    // differ, so a round trip that swapped them would give 7 January and fail.
    day->setText("2023-07-01");
    EXPECT_EQ(day->value().toDate(), QDate(2023, 7, 1));
    const QString shown = day->displayText();
    EXPECT_TRUE(shown.contains("2023")) << shown.toStdString();  // four-digit year
    // Types back exactly what the cell shows: a field has to be able to read its own display text.
    day->setText(shown);
    EXPECT_EQ(day->value().toDate(), QDate(2023, 7, 1));

    TField* clock = r.field("Clock");
    EXPECT_EQ(clock->value().toTime(), QTime(13, 45, 10));
    clock->setText(clock->displayText());
    EXPECT_EQ(clock->value().toTime(), QTime(13, 45, 10));  // seconds survive the round trip

    TField* stamp = r.field("Stamp");
    // The 29th can't be taken for a month and 2024 is a leap year, so a mix-up of the parts fails
    // here instead of giving another valid date.
    stamp->setText(stamp->displayText());
    EXPECT_EQ(stamp->value().toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10)));
}

// Empty text means null, not a conversion error, even for types where "" is no valid value. Text
// is a required column and still accepts it, so setText is not where required is enforced.
TEST(Fields, EmptyTextClearsTheField) {
    Record r;
    for (const char* name : {"Small", "Num", "Day", "Text", "Flag"}) {
        r.field(name)->setText("");
        EXPECT_TRUE(r.field(name)->isNull()) << name;
        EXPECT_EQ(r.field(name)->displayText(), "") << name;
    }
}

TEST(Fields, RangeOfValuesSetAsNumbers) {
    Record r;
    try {
        // Numbers set directly pass through the same range check as typed text and give the same
        // message, and the old value 5 stays.
        r.field("Small")->setAsInteger(70000);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "70000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
    }
    EXPECT_EQ(r.field("Small")->asInteger(), 5);
    // A word field (0..65535) over the same column.
    TField word(&r.table, 0, ftWord, "Count", 0);
    // The column underneath is a short, whose top value is 32767. That 65535 is stored shows the
    // limits come from the field's type and not from the column. The field is declared after the
    // record, so it is destroyed before the table it points to.
    word.setAsInteger(65535);
    EXPECT_EQ(word.asInteger(), 65535);
    try {
        // "-1" reads as an integer, so it fails on the range and not on the conversion.
        word.setText("-1");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "-1 is not a valid value for field 'Count'. The allowed range is 0 to 65535");
    }
}

TEST(Fields, TypesFlagsAndNamesFromTheColumns) {
    Record r;
    // In the column order of kSchema, one type for each column.
    const std::vector<TFieldType> types = {ftSmallint, ftInteger, ftAutoInc, ftBoolean,   ftFloat,  ftCurrency,
                                           ftBCD,      ftDate,    ftTime,    ftDateTime,  ftString, ftMemo,
                                           ftFmtMemo,  ftGraphic, ftBlob,    ftNativeOle, ftBytes};
    // An assertion that stops the test, because the loop below indexes types by the table's field
    // count and would run past its end if there were more fields.
    ASSERT_EQ(r.table.fieldCount(), static_cast<int>(types.size()));
    for (int i = 0; i < r.table.fieldCount(); ++i) {
        EXPECT_EQ(r.table.field(i)->dataType(), types[i]) << i;
        EXPECT_EQ(r.table.field(i)->index(), i);
    }
    EXPECT_TRUE(r.field("Auto")->readOnly());
    EXPECT_TRUE(r.field("Text")->required());
    EXPECT_FALSE(r.field("Small")->required());
    EXPECT_EQ(r.field("Memo")->className(), "TMemoField");
    EXPECT_EQ(r.field("Small")->className(), "TSmallintField");
    // Names are found regardless of case, and the same field object comes back, not a second one
    // for the same column.
    EXPECT_EQ(r.table.findField("text"), r.field("Text"));
}

TEST(Fields, LargeObjectsShowTheirTypeUpperCasedWhenTheyHoldAValue) {
    Record r;
    // These four columns are null in the record, so they show the type name in mixed case. Upper
    // case is the sign that a value is present.
    const std::vector<std::pair<const char*, const char*>> empty = {
        {"Fmt", "(FmtMemo)"}, {"Pic", "(Graphic)"}, {"Bin", "(Blob)"}, {"Ole", "(NativeOle)"}};
    for (const auto& [name, text] : empty) EXPECT_EQ(r.field(name)->displayText(), text) << name;
    EXPECT_EQ(r.field("Memo")->displayText(), "(MEMO)");
    // Memo starts with "note" and shows "(MEMO)"; clearing it must bring back the mixed case.
    r.field("Memo")->clear();
    EXPECT_EQ(r.field("Memo")->displayText(), "(Memo)");
    // The length is given because this is binary data, not text. The hex escape ends before the P,
    // which is no hex digit, so the array holds four bytes.
    r.field("Pic")->setValue(QByteArray("\x89PNG", 4));
    EXPECT_EQ(r.field("Pic")->displayText(), "(GRAPHIC)");
    // The schema has no columns of these types, so the functions are called directly.
    EXPECT_EQ(fieldTypeName(ftXBaseOle), "XBaseOle");
    EXPECT_EQ(fieldTypeName(ftTypedBinary), "TypedBinary");
    EXPECT_TRUE(isBlobType(ftTypedBinary));
    EXPECT_FALSE(isBlobType(ftBytes));
}

// What each type's values are, as the grid asks: numbers (right-aligned, typed as digits),
// edited as text, large objects. One row per type, so a new type has to say.
TEST(Fields, TypeClassesOfEveryType) {
    // In each row a numeric type is also text-editable, and a blob type is neither.
    struct Case {
        TFieldType type;
        bool numeric, textEditable, blob;
    };
    const Case cases[] = {
        {ftUnknown, false, false, false},    {ftString, false, true, false},     {ftSmallint, true, true, false},
        {ftInteger, true, true, false},      {ftWord, true, true, false},        {ftBoolean, false, true, false},
        {ftFloat, true, true, false},        {ftCurrency, true, true, false},    {ftBCD, true, true, false},
        {ftDate, false, true, false},        {ftTime, false, true, false},       {ftDateTime, false, true, false},
        {ftBytes, false, false, false},      {ftVarBytes, false, false, false},  {ftAutoInc, true, true, false},
        {ftBlob, false, false, true},        {ftMemo, false, false, true},       {ftGraphic, false, false, true},
        {ftFmtMemo, false, false, true},     {ftNativeOle, false, false, true},  {ftXBaseOle, false, false, true},
        {ftTypedBinary, false, false, true}, {ftCursor, false, false, false},    {ftFixedChar, false, true, false},
        {ftWideString, false, true, false},  {ftLargeint, true, true, false},    {ftADT, false, false, false},
        {ftArray, false, false, false},      {ftReference, false, false, false}, {ftDataSet, false, false, false},
    };
    // Relies on the types being numbered from 0 with ftDataSet last, which makes its value plus
    // one the number of types. A type inserted before it fails here until it gets a row; one added
    // after it would go unnoticed unless this line is changed as well.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(ftDataSet) + 1);
    for (const Case& c : cases) {
        const QString name = fieldTypeName(c.type);
        EXPECT_EQ(isNumericType(c.type), c.numeric) << name.toStdString();
        EXPECT_EQ(isTextEditableType(c.type), c.textEditable) << name.toStdString();
        EXPECT_EQ(isBlobType(c.type), c.blob) << name.toStdString();
    }
}

TEST(Fields, CharactersEachTypeAccepts) {
    Record r;
    const QString point = QLocale::system().decimalPoint();
    // Characters are judged one at a time, without their position, so a sign is accepted anywhere
    // and setText decides on the whole text. The exponent letters show the difference between
    // types: Num and Money accept e and E, while Dec refuses them, in line with the refusal of
    // "1e5" in TypedText.
    struct Case {
        const char* field;
        const char* accepted;
        const char* refused;
    };
    const Case cases[] = {
        {"Small", "+-0123456789", "eE.a "},
        {"Auto", "+-09", "e."},
        {"Num", "+-09eE", "a x"},
        {"Money", "+-09eE", "$a"},
        {"Dec", "+-09", "eEa"},
        {"Text", "aZ.-/ e", ""},
        {"Day", "/.-1a", ""},
    };
    for (const Case& c : cases) {
        for (const char* p = c.accepted; *p; ++p)
            EXPECT_TRUE(r.field(c.field)->isValidChar(QChar(*p))) << c.field << " '" << *p << "'";
        for (const char* p = c.refused; *p; ++p)
            EXPECT_FALSE(r.field(c.field)->isValidChar(QChar(*p))) << c.field << " '" << *p << "'";
    }
    // The decimal separator depends on the locale, so it is tested apart from the fixed strings
    // above. An integer field must refuse it.
    for (const char* name : {"Num", "Money", "Dec"}) EXPECT_TRUE(r.field(name)->isValidChar(point[0])) << name;
    EXPECT_FALSE(r.field("Small")->isValidChar(point[0]));
}

TEST(Fields, WritingNeedsEditOrInsertAndAWritableField) {
    TMemoryTable table(nullptr, makeSchema("Id autoinc; Name alpha(5)"), {{std::int64_t{1}, std::string("A")}});
    table.open();
    try {
        // The table is open but not yet in edit state, so the write is refused for the state and
        // not for the field or its value.
        table.field(1)->setText("B");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Dataset not in edit or insert mode");
    }
    table.edit();
    try {
        // Now the state allows writing, so what refuses this is the autoinc column being
        // read-only.
        table.field(0)->setAsInteger(5);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Field 'Id' cannot be modified");
    }
    try {
        table.fieldByName("Nope");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Field 'Nope' not found");
    }
    // Neither edit() by itself nor the refused write counts as a change.
    EXPECT_FALSE(table.modified());
}

TEST(Fields, ValuesAsQVariant) {
    Record r;
    EXPECT_EQ(r.field("Small")->value(), QVariant(5));
    EXPECT_EQ(r.field("Flag")->value(), QVariant(true));
    EXPECT_EQ(r.field("Num")->value(), QVariant(2.5));
    EXPECT_EQ(r.field("Text")->value(), QVariant(QString("abc")));
    EXPECT_EQ(r.field("Auto")->value(), QVariant(1));  // assigned by the store
    // A null field gives an invalid QVariant, not a default value such as an empty string.
    EXPECT_FALSE(r.field("Fmt")->value().isValid());
    r.field("Day")->setValue(QDate(2020, 1, 2));
    EXPECT_EQ(r.field("Day")->value().toDate(), QDate(2020, 1, 2));
    r.field("Flag")->setAsBoolean(false);
    EXPECT_FALSE(r.field("Flag")->asBoolean());
    r.field("Num")->setAsFloat(0.1);
    // 0.1 has no exact binary form, so the comparison allows a few units in the last place.
    EXPECT_DOUBLE_EQ(r.field("Num")->asFloat(), 0.1);
    // Writes that succeed mark the record as modified, unlike the refused ones in the test above.
    EXPECT_TRUE(r.table.modified());
}
