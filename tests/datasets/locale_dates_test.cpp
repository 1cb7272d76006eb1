// locale_dates_test.cpp — text typed into date, time and date-and-time fields, read as
// people write it in three locales whose orders of day, month and year differ: the value
// stored, or the exact message of the refusal with the field's old value kept. Each locale's
// cases run in a process started in that locale (CMakeLists.txt starts one per locale).
#include "memory_table.h"

#include <datasets/errors.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

using test_support::makeSchema;
using test_support::TMemoryTable;

namespace {

// One text typed into one field. Either stored or message is set, and the other is null; the test
// chooses its branch by stored.
struct DateCase {
    const char* name;
    const char* field;  // Day (date), Clock (time) or Stamp (timestamp)
    const char* text;
    const char* stored;  // the value stored, in ISO form; null: refused
    const char* message;  // the refusal's message
};

/// The field's value in ISO form: "2001-02-03", "21:15:30[.500]", or both with a blank.
QString isoValue(const TField* field) {
    const QVariant v = field->value();
    // Milliseconds appear only when they aren't zero, so cases in whole seconds can be written
    // without them: half past nine with half a second gives "09:30:00.500", without it "09:30:00".
    auto time = [](QTime t) { return t.toString(t.msec() ? "HH:mm:ss.zzz" : "HH:mm:ss"); };
    switch (field->dataType()) {
    case ftDate: return v.toDate().toString(Qt::ISODate);
    case ftTime: return time(v.toTime());
    // Taken by Stamp, as Day and Clock are handled above. The time is formatted by the same
    // lambda, so a date typed alone shows as "2001-02-03 00:00:00".
    default: return v.toDateTime().date().toString(Qt::ISODate) + ' ' + time(v.toDateTime().time());
    }
}

// GoogleTest finds this by its name and argument type when it prints a parameter, so it must stay
// in the namespace of DateCase. Without it a failure would show the struct's raw bytes instead of
// the field and text.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.field << " '" << c.text << "'"; }

// Instantiated once for each locale; the prefix given there is read back by the test, so it must
// be spelled exactly as QLocale names the locale.
class LocaleDates : public testing::TestWithParam<DateCase> {};

}  // namespace

// The instantiation's name is the locale its cases are for.
TEST_P(LocaleDates, StoresOrRefusesWithTheMessage) {
    // The suite's name is the prefix, a slash and the class, such as "de_DE/LocaleDates"; cutting
    // at the slash leaves "de_DE".
    const std::string suite = testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    const std::string locale = suite.substr(0, suite.find('/'));
    // Each process contains the cases of all three locales but can only check its own, so the
    // others are skipped, not failed. A run in a fourth locale skips everything and proves nothing
    // about dates.
    if (QLocale::system().name().toStdString() != locale) GTEST_SKIP() << "runs with LANG=" << locale << ".UTF-8";
    const DateCase& c = GetParam();
    // No case expects one of these starting values, so a setText that silently did nothing would
    // fail the cases that store as well.
    engine::Record row(3);
    row[0] = std::string("1999-09-09");
    row[1] = std::string("09:09:09");
    row[2] = std::string("1999-09-09 09:09:09");
    TMemoryTable table(nullptr, makeSchema("Day date; Clock time; Stamp timestamp"), {row});
    table.open();
    // Writing needs the edit state; without it each case would fail with a different error, before
    // its text was even read.
    table.edit();
    TField* field = table.fieldByName(c.field);
    // Kept for the last check, which shows that a refused text leaves the old value in place.
    const QString before = isoValue(field);
    const QString text = QString::fromUtf8(c.text);
    if (c.stored) {
        // The order of the parts comes from the locale: in en_US "2/3/01" is 3 February, in de_DE
        // "3.4.2001" is 3 April. Two-digit years fall on both sides of 2000: 99 is stored as 1999
        // and 01 as 2001. The ISO form is compared so that one notation serves for all locales.
        field->setText(text);
        EXPECT_EQ(isoValue(field), QString::fromUtf8(c.stored));
        return;
    }
    try {
        // The text is not tried again in another order: "13/1/2001" has no month 13 in en_US and
        // is refused, though it would be a date with the day first. A bad part refuses the whole
        // text too, so "2/3/2001 25:00" doesn't store its valid date.
        field->setText(text);
        // Shows the value that was stored, which tells how the text was misread.
        FAIL() << "no error; stored " << isoValue(field).toStdString();
    } catch (const Exception& e) {
        // The class is the same for date, time and timestamp fields; only the message tells which
        // kind of value was expected.
        EXPECT_EQ(e.className(), "EConvertError");
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    }
    EXPECT_EQ(isoValue(field), before);
}

namespace {
// Shared by the three instantiations. Names must be unique within one of them and consist of
// letters, digits and underscores, but may recur across locales, as "Hours" does, because the
// prefix keeps the full names apart.
const auto caseName = [](const auto& i) { return std::string(i.param.name); };
}  // namespace

// Month, day, year; a 12-hour clock with AM/PM, or 24 hours.
INSTANTIATE_TEST_SUITE_P(
    en_US, LocaleDates,
    testing::Values(DateCase{"NoLeadingZeros", "Day", "2/3/01", "2001-02-03", nullptr},
                    DateCase{"LeadingZeros", "Day", "02/03/2001", "2001-02-03", nullptr},
                    DateCase{"TwoDigitYearLastCentury", "Day", "12/31/99", "1999-12-31", nullptr},
                    DateCase{"Iso", "Day", "2001-02-03", "2001-02-03", nullptr},
                    DateCase{"NoSuchDay", "Day", "2/30/2001", nullptr, "'2/30/2001' is not a valid date"},
                    DateCase{"DayFirst", "Day", "13/1/2001", nullptr, "'13/1/2001' is not a valid date"},
                    DateCase{"ThreeDigitYear", "Day", "2/3/201", nullptr, "'2/3/201' is not a valid date"},
                    DateCase{"OtherSeparator", "Day", "2.3.2001", nullptr, "'2.3.2001' is not a valid date"},
                    DateCase{"Hours", "Clock", "9:15", "09:15:00", nullptr},
                    DateCase{"Afternoon", "Clock", "9:15 PM", "21:15:00", nullptr},
                    DateCase{"AfterMidnight", "Clock", "12:05 am", "00:05:00", nullptr},
                    DateCase{"Seconds", "Clock", "9:15:30 PM", "21:15:30", nullptr},
                    DateCase{"Fraction", "Clock", "21:15:30.5", "21:15:30.500", nullptr},
                    DateCase{"HourPastTwelve", "Clock", "13:15 PM", nullptr, "'13:15 PM' is not a valid time"},
                    DateCase{"OneDigitMinutes", "Clock", "9:5", nullptr, "'9:5' is not a valid time"},
                    DateCase{"NoSuchTime", "Clock", "25:61", nullptr, "'25:61' is not a valid time"},
                    DateCase{"DateAndTime", "Stamp", "2/3/2001 9:15 PM", "2001-02-03 21:15:00", nullptr},
                    DateCase{"DateAlone", "Stamp", "2/3/01", "2001-02-03 00:00:00", nullptr},
                    DateCase{"BadTime", "Stamp", "2/3/2001 25:00", nullptr,
                             "'2/3/2001 25:00' is not a valid date and time"}),
    caseName);

// Day, month, year with full stops; 24 hours.
INSTANTIATE_TEST_SUITE_P(
    de_DE, LocaleDates,
    testing::Values(DateCase{"NoLeadingZeros", "Day", "1.2.99", "1999-02-01", nullptr},
                    DateCase{"FourDigitYear", "Day", "3.4.2001", "2001-04-03", nullptr},
                    DateCase{"MixedZeros", "Day", "03.4.2001", "2001-04-03", nullptr},
                    DateCase{"Padded", "Day", "01.02.99", "1999-02-01", nullptr},
                    DateCase{"Blanks", "Day", " 3. 4. 2001 ", "2001-04-03", nullptr},
                    DateCase{"NoSuchDay", "Day", "31.4.2001", nullptr, "'31.4.2001' is not a valid date"},
                    DateCase{"OtherSeparator", "Day", "3/4/2001", nullptr, "'3/4/2001' is not a valid date"},
                    DateCase{"TwoNumbers", "Day", "3.4", nullptr, "'3.4' is not a valid date"},
                    DateCase{"Hours", "Clock", "9:15", "09:15:00", nullptr},
                    DateCase{"Seconds", "Clock", "09:15:30", "09:15:30", nullptr},
                    DateCase{"Fraction", "Clock", "9:15:30,25", "09:15:30.250", nullptr},
                    DateCase{"NoSuchTime", "Clock", "24:00", nullptr, "'24:00' is not a valid time"},
                    DateCase{"DateAndTime", "Stamp", "3.4.2001 9:15", "2001-04-03 09:15:00", nullptr},
                    DateCase{"DateAndSeconds", "Stamp", "03.04.01 21:15:30", "2001-04-03 21:15:30", nullptr},
                    DateCase{"DateAlone", "Stamp", "3.4.2001", "2001-04-03 00:00:00", nullptr},
                    DateCase{"BadDate", "Stamp", "32.4.2001 9:15", nullptr,
                             "'32.4.2001 9:15' is not a valid date and time"}),
    caseName);

// Year, month, day, each closed by a full stop; 오전 (morning) or 오후 (afternoon) before the hours.
INSTANTIATE_TEST_SUITE_P(
    ko_KR, LocaleDates,
    testing::Values(DateCase{"AsShown", "Day", "2001. 2. 3.", "2001-02-03", nullptr},
                    DateCase{"TwoDigitYear", "Day", "01. 2. 3.", "2001-02-03", nullptr},
                    DateCase{"Compact", "Day", "2001.02.03", "2001-02-03", nullptr},
                    DateCase{"LastCentury", "Day", "99.12.31", "1999-12-31", nullptr},
                    DateCase{"NoSuchDay", "Day", "2001. 2. 30.", nullptr, "'2001. 2. 30.' is not a valid date"},
                    DateCase{"DayFirst", "Day", "3.2.2001", nullptr, "'3.2.2001' is not a valid date"},
                    DateCase{"Afternoon", "Clock", "오후 9:15", "21:15:00", nullptr},
                    DateCase{"AfterMidnight", "Clock", "오전 12:05:30", "00:05:30", nullptr},
                    DateCase{"Hours", "Clock", "21:15", "21:15:00", nullptr},
                    DateCase{"HourPastTwelve", "Clock", "오후 13:00", nullptr, "'오후 13:00' is not a valid time"},
                    DateCase{"DateAndTime", "Stamp", "2001. 2. 3. 오후 9:15", "2001-02-03 21:15:00", nullptr},
                    DateCase{"CompactWithTime", "Stamp", "2001.2.3 21:15:30", "2001-02-03 21:15:30", nullptr},
                    DateCase{"BadTime", "Stamp", "2001. 2. 3. 9:75", nullptr,
                             "'2001. 2. 3. 9:75' is not a valid date and time"}),
    caseName);
