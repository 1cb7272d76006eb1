// demo_table.cpp — the demo table's structure and its generated rows.
#include "demo_table.h"

#include <string>

namespace tabletool {
namespace {

using engine::FieldType;

const char* const kFirst[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jonas",
                              "Karla", "Lukas", "Mia", "Noah", "Olga", "Paul", "Rosa", "Simon", "Tara", "Viktor",
                              "Wanda", "Yusuf", "Zoe", "Aiko", "Bruno", "Chiara", "Dmitri", "Elif", "Farah", "Gustav"};
const char* const kLast[] = {"Adler", "Berg", "Castillo", "Dahl", "Eriksen", "Fischer", "Garcia", "Hansen",
                             "Ivanova", "Jensen", "Keller", "Lindqvist", "Moreau", "Novak", "Okafor", "Petrov",
                             "Quinn", "Rossi", "Schmidt", "Tanaka", "Ulrich", "Varga", "Weber", "Xu", "Yilmaz", "Zimmer"};
const char* const kCity[] = {"Amsterdam", "Berlin", "Copenhagen", "Dublin", "Edinburgh", "Florence", "Geneva",
                             "Helsinki", "Istanbul", "Krakow", "Lisbon", "Madrid", "Nantes", "Oslo", "Prague",
                             "Reykjavik", "Seville", "Tallinn", "Utrecht", "Vienna", "Warsaw", "Zurich"};
const char* const kNote[] = {"Prefers contact by email.", "Asked for a callback next week.",
                             "Pays by invoice, 30 days.", "Long-standing customer, very reliable.",
                             "Moved to a new address last spring.", "Interested in the yearly plan.",
                             "Complained about a late delivery; resolved.", "Referred two new customers.",
                             "Wants paper statements only.", "Member of the loyalty programme."};

template <class T, std::size_t N>
constexpr std::size_t count(const T (&)[N]) { return N; }

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// n in decimal, zero-padded to `width` digits.
std::string digits(int n, int width) {
    std::string out(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0 && n > 0; --i, n /= 10) out[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    return out;
}

engine::FieldDesc field(const char* name, FieldType type, int size = 0, bool required = false) {
    engine::FieldDesc f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.required = required;
    f.readOnly = type == FieldType::AutoInc;
    return f;
}

}  // namespace

engine::Schema demoSchema() {
    engine::Schema s;
    s.fields = {field("Id", FieldType::AutoInc),          field("Name", FieldType::Alpha, 40, true),
                field("City", FieldType::Alpha, 30),      field("Balance", FieldType::Money),
                field("Rating", FieldType::Number),       field("Visits", FieldType::Short),
                field("Points", FieldType::Long),         field("Active", FieldType::Logical),
                field("Born", FieldType::Date),           field("CallTime", FieldType::Time),
                field("Joined", FieldType::Timestamp),    field("Discount", FieldType::BCD, 2),
                field("Code", FieldType::Bytes, 4),       field("Notes", FieldType::Memo),
                field("Styled", FieldType::FmtMemo),      field("Photo", FieldType::Graphic),
                field("Attachment", FieldType::Blob),     field("Object", FieldType::Ole)};
    s.keyFieldCount = 1;
    return s;
}

void demoRecords(std::int64_t first, std::int64_t n, std::vector<engine::Record>* out) {
    out->reserve(out->size() + static_cast<std::size_t>(n));
    for (std::int64_t row = first; row < first + n; ++row) {
        std::uint64_t r = mix(static_cast<std::uint64_t>(row));
        auto pick = [&](std::uint64_t m) {
            r = mix(r);
            return static_cast<int>(r % m);
        };
        engine::Record rec(18);
        rec[1] = std::string(kFirst[pick(count(kFirst))]) + " " + kLast[pick(count(kLast))];
        rec[2] = std::string(kCity[pick(count(kCity))]);
        rec[3] = static_cast<double>(pick(2000000) - 200000) / 100.0;
        rec[4] = static_cast<double>(pick(1001)) / 200.0;
        rec[5] = static_cast<std::int64_t>(pick(500));
        rec[6] = static_cast<std::int64_t>(pick(100000));
        rec[7] = static_cast<std::int64_t>(pick(4) != 0);
        const std::string born = digits(1940 + pick(65), 4) + "-" + digits(1 + pick(12), 2) + "-" + digits(1 + pick(28), 2);
        rec[8] = born;
        rec[9] = digits(8 + pick(10), 2) + ":" + digits(pick(4) * 15, 2) + ":00";
        rec[10] = digits(2005 + pick(20), 4) + "-" + digits(1 + pick(12), 2) + "-" + digits(1 + pick(28), 2) + " " +
                  digits(pick(24), 2) + ":" + digits(pick(60), 2) + ":" + digits(pick(60), 2);
        rec[11] = std::to_string(pick(30)) + "." + digits(pick(100), 2);
        rec[12] = engine::Bytes{static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256)),
                                static_cast<std::uint8_t>(pick(256)), static_cast<std::uint8_t>(pick(256))};
        if (pick(3) != 0) rec[13] = std::string(kNote[pick(count(kNote))]);
        if (row % 10 == 0) rec[14] = std::string("{\\rtf1 \\b Key account\\b0 since ") + std::to_string(2005 + row % 20) + "}";
        if (row % 1000 == 1) {
            rec[15] = engine::Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
            rec[16] = engine::Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4'};
            rec[17] = engine::Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        }
        out->push_back(std::move(rec));
    }
}

}  // namespace tabletool
