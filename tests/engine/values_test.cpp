// values_test.cpp — what a post accepts for each field type, the stored form, and the error
// (code, text, field) for what it refuses. A refused post writes nothing. A bulk write stores
// and refuses the same. On each driver.
#include "test_support.h"

#include <cmath>
#include <map>

namespace engine_test {
namespace {

using engine::FieldType;
using engine::Value;

// One field of every checked type; none required, so each case sets one field alone.
engine::Schema allTypes() {
    engine::Schema s;
    // The order matters: ValueCase::field is an index into this list, and the tests read the
    // autoinc value as field 13. A new field belongs at the end, or the indexes in the cases must
    // move with it. The sizes set the limits the cases probe: 5 characters for A, 2 decimals for C
    // and 3 bytes for Y.
    s.fields = {field("S", FieldType::Short),   field("L", FieldType::Long),     field("N", FieldType::Number),
                field("M", FieldType::Money),   field("B", FieldType::Logical),  field("A", FieldType::Alpha, 5),
                field("D", FieldType::Date),    field("T", FieldType::Time),     field("TS", FieldType::Timestamp),
                field("C", FieldType::BCD, 2),  field("Y", FieldType::Bytes, 3), field("Memo", FieldType::Memo),
                field("G", FieldType::Graphic), field("Id", FieldType::AutoInc)};
    return s;
}

struct ValueCase {
    const char* name;
    int field;
    Value value;
    // ValueOutOfRange is for a value of a fitting kind beyond the field's limits, InvalidValue for
    // one the type cannot represent: a Short refuses 32768 with the first, 1.5 and the text "12"
    // with the second.
    std::uint16_t code;
    // Often not the text that went in: "+007.50" is stored as 7.50, the bytes 1 and 2 in a 3-byte
    // field as 010200, and an empty alpha as null, shown as "-". The pointer is kept as it is, so
    // the text must outlive the tests.
    const char* stored;  // show() of the stored value when accepted
};

class PostValue : public EngineTest, public testing::WithParamInterface<std::tuple<Driver, ValueCase>> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Has to follow the base SetUp and precede the first table, which the test body creates on
        // the chosen driver.
        useDriver(std::get<0>(GetParam()));
    }
};

TEST_P(PostValue, StoresOrRefuses) {
    const ValueCase& c = std::get<1>(GetParam());
    auto cursor = open(createTable("V.DB", allTypes()));
    // The record has a place for each field, and those left untouched stay null, so a refusal can
    // only concern the field set next.
    engine::Record r(cursor->schema().fields.size());
    r[c.field] = c.value;
    const engine::Status s = cursor->insert(r);
    ASSERT_EQ(s.code, c.code) << (s.stack.empty() ? "" : s.stack.front().text);
    // Starts at -1 so that a count never filled in is not taken for an empty table.
    std::int64_t count = -1;
    ASSERT_TRUE(cursor->recordCount(&count).ok());
    if (c.code != engine::Ok) {
        // Holds the codes the cases use. A case that expects another error needs its text here, or
        // at() throws.
        static const std::map<std::uint16_t, std::string> texts = {
            {engine::ValueOutOfRange, "Field value out of range."},
            {engine::ValueTooLong, "Field value too long."},
            {engine::InvalidValue, "Invalid field value."}};
        EXPECT_EQ(s.stack.front().text, texts.at(c.code));
        // The message comes first and the field's name second, with nothing more; the size is
        // asserted because the next line reads the second entry.
        ASSERT_EQ(s.stack.size(), 2u);
        EXPECT_EQ(s.stack[1].context, "Field: " + cursor->schema().fields[c.field].name);
        EXPECT_EQ(count, 0);
        return;
    }
    EXPECT_EQ(count, 1);
    engine::Record back;
    // Reads the record back through the cursor, so the comparison is with the stored form and not
    // with the value passed in.
    ASSERT_TRUE(cursor->first().ok());
    ASSERT_TRUE(cursor->read(&back).ok());
    EXPECT_EQ(show(back[c.field]), c.stored);
    // Holds for the case that supplies 99 as well: the first record gets 1 whatever was given.
    EXPECT_EQ(show(back[13]), "1");  // the autoinc was assigned
}

TEST_P(PostValue, BulkWriteStoresOrRefusesTheSame) {
    const ValueCase& c = std::get<1>(GetParam());
    auto cursor = open(createTable("W.DB", allTypes()));
    engine::Record r(cursor->schema().fields.size());
    r[c.field] = c.value;
    // A record of nulls, which is acceptable, goes ahead of the one under test. A refusal must
    // then name index 1, counted from 0, and must take the good record down with it.
    const engine::Status s = cursor->insertBatch({engine::Record(r.size()), r});
    ASSERT_EQ(s.code, c.code) << (s.stack.empty() ? "" : s.stack.front().text);
    std::int64_t count = -1;
    ASSERT_TRUE(cursor->recordCount(&count).ok());
    if (c.code != engine::Ok) {
        // The batch index is the last entry of the stack, added after what describes the value.
        EXPECT_EQ(s.stack.back().context, "Batch index: 1");
        EXPECT_EQ(count, 0) << "nothing of a refused batch is written";
        return;
    }
    EXPECT_EQ(count, 2);
    engine::Record back;
    // The record under test was second in the batch, so it is read from the end.
    ASSERT_TRUE(cursor->last().ok());
    ASSERT_TRUE(cursor->read(&back).ok());
    // The autoinc case expects 1, which is right for a record posted alone; here it is the second
    // and gets 2, checked below for each case.
    if (c.field != 13) {
        EXPECT_EQ(show(back[c.field]), c.stored);
    }
    EXPECT_EQ(show(back[13]), "2");  // assigned in order, a value given ignored
}

constexpr auto Ok = engine::Ok;
constexpr auto Range = engine::ValueOutOfRange;
constexpr auto TooLong = engine::ValueTooLong;
constexpr auto Invalid = engine::InvalidValue;
using I = std::int64_t;
// ValueCase holds only a pointer, so this string must stay alive and unchanged while the tests
// run, and must be defined ahead of kLongText, which points into it.
const std::string kLongTextStore(5000, 'x');
const char* const kLongText = kLongTextStore.c_str();
using Str = std::string;

// Each case runs on both drivers, and the name joins driver and case. Alpha sizes count
// characters, not bytes: five two-byte letters fit size 5. Overlong forms, surrogates, cut
// sequences and code points past U+10FFFF are refused, while U+10FFFF itself passes. The memo
// cases put bad bytes after runs of ASCII, so a check that skips over ASCII quickly must still
// find them. The texts \N and \. mean null and end of data in PostgreSQL's COPY format and must
// come back as ordinary text.
INSTANTIATE_TEST_SUITE_P(
    , PostValue,
    testing::Combine(
        testing::Values(Driver::File, Driver::Server),
        testing::Values(
            ValueCase{"ShortLowest", 0, I{-32768}, Ok, "-32768"}, ValueCase{"ShortHighest", 0, I{32767}, Ok, "32767"},
            ValueCase{"ShortBelow", 0, I{-32769}, Range, ""}, ValueCase{"ShortAbove", 0, I{32768}, Range, ""},
            ValueCase{"ShortWholeDouble", 0, 12.0, Ok, "12"}, ValueCase{"ShortFraction", 0, 1.5, Invalid, ""},
            ValueCase{"ShortText", 0, Str("12"), Invalid, ""},
            ValueCase{"LongHighest", 1, I{2147483647}, Ok, "2147483647"},
            ValueCase{"LongAbove", 1, I{2147483648}, Range, ""},
            ValueCase{"LongLowest", 1, I{-2147483648LL}, Ok, "-2147483648"},
            ValueCase{"NumberFromInteger", 2, I{3}, Ok, "3"}, ValueCase{"NumberNaN", 2, std::nan(""), Invalid, ""},
            ValueCase{"NumberInfinite", 2, HUGE_VAL, Range, ""}, ValueCase{"MoneyCents", 3, 12.25, Ok, "12.25"},
            ValueCase{"LogicalTrue", 4, I{1}, Ok, "1"}, ValueCase{"LogicalTwo", 4, I{2}, Range, ""},
            ValueCase{"AlphaFits", 5, Str("abcde"), Ok, "abcde"},
            ValueCase{"AlphaCountsCharacters", 5, Str("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9"), Ok,
                      "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9"},
            ValueCase{"AlphaTooLong", 5, Str("abcdef"), TooLong, ""},
            ValueCase{"AlphaBadUtf8", 5, Str("a\xff"), Invalid, ""},
            ValueCase{"AlphaTooLongAscii", 5, Str("abcdefghij"), TooLong, ""},
            ValueCase{"AlphaOverlongForm", 5, Str("a\xe0\x80\x80"), Invalid, ""},
            ValueCase{"AlphaOverlongSlash", 5, Str("\xc0\xaf"), Invalid, ""},
            ValueCase{"AlphaSurrogate", 5, Str("\xed\xa0\x80"), Invalid, ""},
            ValueCase{"AlphaPastLastCodePoint", 5, Str("\xf4\x90\x80\x80"), Invalid, ""},
            ValueCase{"AlphaCutSequence", 5, Str("\xe2\x82"), Invalid, ""},
            ValueCase{"AlphaLastCodePoint", 5, Str("\xf4\x8f\xbf\xbfz"), Ok, "\xf4\x8f\xbf\xbfz"},
            ValueCase{"MemoSurrogateAmidAscii", 11, Str("abcdefgh\xed\xbf\xbfijklmnop"), Invalid, ""},
            ValueCase{"MemoBadUtf8AfterAscii", 11, Str("abcdefgh\xff"), Invalid, ""},
            ValueCase{"MemoStrayContinuationAmidAscii", 11, Str("abcdefghijklmno\x80pqrstuvw"), Invalid, ""},
            ValueCase{"MemoMultibyteAmidAscii", 11, Str("abcdefgh\xc3\xa4ijklmnop\xe2\x82\xac"), Ok,
                      "abcdefgh\xc3\xa4ijklmnop\xe2\x82\xac"},
            ValueCase{"AlphaEmptyIsNull", 5, Str(""), Ok, "-"}, ValueCase{"AlphaNumber", 5, I{5}, Invalid, ""},
            ValueCase{"DateLeapDay", 6, Str("2024-02-29"), Ok, "2024-02-29"},
            ValueCase{"DateNoLeapDay", 6, Str("2023-02-29"), Invalid, ""},
            ValueCase{"DateMonth13", 6, Str("2023-13-01"), Invalid, ""},
            ValueCase{"DateWords", 6, Str("yesterday"), Invalid, ""},
            ValueCase{"TimeMillis", 7, Str("23:59:59.125"), Ok, "23:59:59.125"},
            ValueCase{"TimeHour24", 7, Str("24:00:00"), Invalid, ""},
            ValueCase{"TimestampT", 8, Str("2024-01-02T03:04:05"), Ok, "2024-01-02 03:04:05"},
            ValueCase{"TimestampBadTime", 8, Str("2024-01-02 03:60:05"), Invalid, ""},
            ValueCase{"BcdCanonical", 9, Str("+007.50"), Ok, "7.50"},
            ValueCase{"BcdNegativeZero", 9, Str("-0.00"), Ok, "0.00"},
            ValueCase{"BcdTooManyDecimals", 9, Str("1.234"), Range, ""},
            ValueCase{"BcdNotANumber", 9, Str("1,5"), Invalid, ""}, ValueCase{"BcdFromInteger", 9, I{-42}, Ok, "-42"},
            ValueCase{"BytesPadded", 10, engine::Bytes{1, 2}, Ok, "010200"},
            ValueCase{"BytesTooLong", 10, engine::Bytes{1, 2, 3, 4}, TooLong, ""},
            ValueCase{"MemoLong", 11, Str(kLongText), Ok, kLongText},
            ValueCase{"MemoControlCharacters", 11, Str("a\tb\nc\\d\re\\"), Ok, "a\tb\nc\\d\re\\"},
            ValueCase{"MemoLooksLikeNull", 11, Str("\\N"), Ok, "\\N"},
            ValueCase{"MemoLooksLikeEndOfData", 11, Str("\\.\n\\.\n"), Ok, "\\.\n\\.\n"},
            ValueCase{"AlphaBackslashTab", 5, Str("\\\t'\""), Ok, "\\\t'\""},
            ValueCase{"GraphicSeparatorBytes", 12, engine::Bytes{0x5c, 0x09, 0x0a, 0x0d, 0x00}, Ok, "5c090a0d00"},
            ValueCase{"GraphicBytes", 12, engine::Bytes{0x89, 0x50}, Ok, "8950"},
            ValueCase{"GraphicNumber", 12, 1.0, Invalid, ""}, ValueCase{"AutoIncValueIgnored", 13, I{99}, Ok, "1"})),
    [](const auto& info) { return std::string(driverLabel(std::get<0>(info.param))) + std::get<1>(info.param).name; });

using RequiredTest = DriverTest;

TEST_P(RequiredTest, RequiredFieldNamesTheField) {
    auto cursor = open(createTable("K.DB", keyedSchema()));
    // The first record has a null Id, the second an empty Name, which counts as null and so fails
    // the same check.
    for (const engine::Record& r :
         {engine::Record{std::monostate{}, Value(Str("x"))}, engine::Record{I{1}, Value(Str(""))}}) {
        const engine::Status s = cursor->insert(r);
        EXPECT_EQ(s.code, engine::RequiredField);
        EXPECT_EQ(s.stack.front().text, "Field value required.");
        // Tells the two records apart by their Id: a null there means the first one, where Id is
        // to be named, otherwise Name.
        EXPECT_EQ(s.stack.back().context, engine::isNull(r[0]) ? "Field: Id" : "Field: Name");
    }
    std::int64_t count = -1;
    ASSERT_TRUE(cursor->recordCount(&count).ok());
    EXPECT_EQ(count, 0);
}

INSTANTIATE_FOR_EACH_DRIVER(RequiredTest);

}  // namespace
}  // namespace engine_test
