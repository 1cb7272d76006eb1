// demo_table.cpp — the demo table's structure and its generated rows.
#include "demo_table.h"

#include <cstring>
#include <string>

namespace tabletool {
namespace {

using engine::FieldType;

// Builds a sample table's structure and fills rows whose values depend on the row number alone.
// demoSchema fixes the order of the 18 fields and demoRecords fills them by position, so the two
// must change together. For each row, demoRecords seeds a 64-bit state with mix; every pick then
// remixes that state and reduces it to an index or a number. No state passes from one row to the
// next, so rows can be made in batches of any size with the same result.
const char* const kFirst[] = {"Anna",  "Ben",    "Clara",  "David",  "Eva",   "Felix", "Greta", "Hugo",
                              "Ida",   "Jonas",  "Karla",  "Lukas",  "Mia",   "Noah",  "Olga",  "Paul",
                              "Rosa",  "Simon",  "Tara",   "Viktor", "Wanda", "Yusuf", "Zoe",   "Aiko",
                              "Bruno", "Chiara", "Dmitri", "Elif",   "Farah", "Gustav"};
const char* const kLast[] = {"Adler",  "Berg",    "Castillo", "Dahl",   "Eriksen",   "Fischer", "Garcia",
                             "Hansen", "Ivanova", "Jensen",   "Keller", "Lindqvist", "Moreau",  "Novak",
                             "Okafor", "Petrov",  "Quinn",    "Rossi",  "Schmidt",   "Tanaka",  "Ulrich",
                             "Varga",  "Weber",   "Xu",       "Yilmaz", "Zimmer"};
const char* const kCity[] = {"Amsterdam", "Berlin",   "Copenhagen", "Dublin",    "Edinburgh", "Florence",
                             "Geneva",    "Helsinki", "Istanbul",   "Krakow",    "Lisbon",    "Madrid",
                             "Nantes",    "Oslo",     "Prague",     "Reykjavik", "Seville",   "Tallinn",
                             "Utrecht",   "Vienna",   "Warsaw",     "Zurich"};
const char* const kNote[] = {"Prefers contact by email.",
                             "Asked for a callback next week.",
                             "Pays by invoice, 30 days.",
                             "Long-standing customer, very reliable.",
                             "Moved to a new address last spring.",
                             "Interested in the yearly plan.",
                             "Complained about a late delivery; resolved.",
                             "Referred two new customers.",
                             "Wants paper statements only.",
                             "Member of the loyalty programme."};

// Takes the length from the array's type, so a longer list widens its pick by itself. That changes
// which entries rows get, but not the row's other fields, since the number of draws stays the
// same.
template <class T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) {
    return N;
}

// Unsigned arithmetic wraps, so the result is the same on every platform. Each step can be undone,
// so different rows start from different states; the addition keeps 0 from mapping to 0.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// Writes n in decimal, zero-padded to `width` digits, at *at and moves *at past it.
void putDigits(char** at, int n, int width) {
    // Fills from the last digit back: 7 with width 2 gives '7', then '0' before it. Digits beyond
    // the width are dropped, n must not be negative, and no terminator is written.
    for (int i = width - 1; i >= 0; --i, n /= 10) (*at)[i] = static_cast<char>('0' + n % 10);
    *at += width;
}

engine::FieldDesc field(const char* name, FieldType type, int size = 0, bool required = false) {
    engine::FieldDesc f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    // Read-only follows from the type, so a caller cannot set it here.
    f.readOnly = engine::fieldTypeInfo(type).assigned;
    return f;
}

}  // namespace

// The positions are the indexes demoRecords uses: Name is 1, Object is 17. The key is the leading
// field, so Id must stay first.
engine::Schema demoSchema() {
    engine::Schema s;
    s.fields = {field("Id", FieldType::AutoInc),       field("Name", FieldType::Alpha, 40, true),
                field("City", FieldType::Alpha, 30),   field("Balance", FieldType::Money),
                field("Rating", FieldType::Number),    field("Visits", FieldType::Short),
                field("Points", FieldType::Long),      field("Active", FieldType::Logical),
                field("Born", FieldType::Date),        field("CallTime", FieldType::Time),
                field("Joined", FieldType::Timestamp), field("Discount", FieldType::BCD, 2),
                field("Code", FieldType::Bytes, 4),    field("Notes", FieldType::Memo),
                field("Styled", FieldType::FmtMemo),   field("Photo", FieldType::Graphic),
                field("Attachment", FieldType::Blob),  field("Object", FieldType::Ole)};
    s.keyFieldCount = 1;
    return s;
}

// Appends after what *out already holds. Element 0, the autoinc Id, is left as constructed, and n
// must not be negative, because the reserve converts it to an unsigned size.
void demoRecords(std::int64_t first, std::int64_t n, std::vector<engine::Record>* out) {
    out->reserve(out->size() + static_cast<std::size_t>(n));
    for (std::int64_t row = first; row < first + n; ++row) {
        std::uint64_t r = mix(static_cast<std::uint64_t>(row));
        auto pick = [&](std::uint64_t m) {
            // Advancing the state before the remainder gives each call a new value, from 0 to m -
            // 1. An added, removed or moved pick therefore changes every later value in the row.
            r = mix(r);
            return static_cast<int>(r % m);
        };
        engine::Record rec(18);
        // The picks run in a fixed order (for each text, from its last part to its first),
        // and the texts are put together in a small buffer.
        const char* last = kLast[pick(count(kLast))];
        // Hides the parameter of the same name inside the body only; the loop's condition still
        // reads the parameter.
        const char* first = kFirst[pick(count(kFirst))];
        std::string name;
        name.reserve(std::strlen(first) + 1 + std::strlen(last));
        name.append(first).append(1, ' ').append(last);
        rec[1] = std::move(name);
        rec[2] = std::string(kCity[pick(count(kCity))]);
        // Runs from -2000.00 (pick 0) to 17999.99 (pick 1999999), so some balances are negative.
        rec[3] = static_cast<double>(pick(2000000) - 200000) / 100.0;
        rec[4] = static_cast<double>(pick(1001)) / 200.0;
        rec[5] = static_cast<std::int64_t>(pick(500));
        rec[6] = static_cast<std::int64_t>(pick(100000));
        rec[7] = static_cast<std::int64_t>(pick(4) != 0);
        // Shared by the four texts below, each built from the range buf to at. The longest,
        // Joined, takes 19 of the 24 bytes.
        char buf[24];
        // Born: YYYY-MM-DD.
        const int bornDay = 1 + pick(28), bornMonth = 1 + pick(12), bornYear = 1940 + pick(65);
        char* at = buf;
        putDigits(&at, bornYear, 4);
        *at++ = '-';
        putDigits(&at, bornMonth, 2);
        *at++ = '-';
        putDigits(&at, bornDay, 2);
        rec[8] = std::string(buf, at);
        // Call time: HH:MM:00.
        const int callMinute = pick(4) * 15, callHour = 8 + pick(10);
        at = buf;
        putDigits(&at, callHour, 2);
        *at++ = ':';
        putDigits(&at, callMinute, 2);
        *at++ = ':';
        putDigits(&at, 0, 2);
        rec[9] = std::string(buf, at);
        // Joined: YYYY-MM-DD HH:MM:SS.
        const int second = pick(60), minute = pick(60), hour = pick(24);
        // Days stop at 28, here and in Born, so that the date exists in every month, February
        // included.
        const int day = 1 + pick(28), month = 1 + pick(12), year = 2005 + pick(20);
        at = buf;
        putDigits(&at, year, 4);
        *at++ = '-';
        putDigits(&at, month, 2);
        *at++ = '-';
        putDigits(&at, day, 2);
        *at++ = ' ';
        putDigits(&at, hour, 2);
        *at++ = ':';
        putDigits(&at, minute, 2);
        *at++ = ':';
        putDigits(&at, second, 2);
        rec[10] = std::string(buf, at);
        // Discount: N.NN.
        const int cents = pick(100), whole = pick(30);
        at = buf;
        // The whole part has no leading zero but the cents do: 7 and 5 give "7.05", 12 and 40 give
        // "12.40".
        putDigits(&at, whole, whole >= 10 ? 2 : 1);
        *at++ = '.';
        putDigits(&at, cents, 2);
        rec[11] = std::string(buf, at);
        // Braces evaluate their elements from left to right, so the four draws keep a fixed order.
        rec[12] = engine::Bytes{static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
                                static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256))};
        // About a third of the rows get no note and skip the second draw. This is harmless only
        // because no pick follows it in the row.
        if (pick(3) != 0) rec[13] = std::string(kNote[pick(count(kNote))]);
        // Depends on the row number, not on a draw: row 10 gives 2015 and row 20 gives 2005.
        if (row % 10 == 0)
            rec[14] = std::string("{\\rtf1 \\b Key account\\b0 since ") + std::to_string(2005 + row % 20) + "}";
        // Rows 1, 1001, 2001 and so on fill the three binary fields; other rows leave them as
        // constructed.
        if (row % 1000 == 1) {
            rec[15] = engine::Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
            rec[16] = engine::Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4'};
            rec[17] = engine::Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        }
        out->push_back(std::move(rec));
    }
}

}  // namespace tabletool
