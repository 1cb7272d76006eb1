// values.cpp — checking field values and bringing them into their stored form.
#include "values.h"

#include "texts.h"

#include <utf8.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace engine::detail {
namespace {

// The field's name goes in as context, which fail() also repeats as an entry of its own.
Status fieldError(std::uint16_t code, const char* message, const FieldDesc& f) {
    return fail(code, message, "Field: " + f.name);
}

// Reads exactly n ASCII digits at pos and sets *out only on success. Callers whose value matters
// ask for at most four digits, so v cannot overflow.
bool digits(const std::string& s, std::size_t pos, std::size_t n, int* out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// Checks "YYYY-MM-DD" at pos but not what follows it, so callers must check the length or the rest
// themselves.
bool dateAt(const std::string& s, std::size_t pos) {
    int y, m, d;
    // Each separator is read only after the digits before it were found, so its index is at most
    // s.size(), where a const string yields '\0' and the test fails.
    if (!digits(s, pos, 4, &y) || s[pos + 4] != '-' || !digits(s, pos + 5, 2, &m) || s[pos + 7] != '-' ||
        !digits(s, pos + 8, 2, &d))
        return false;
    // The month must be checked before it indexes kDays below. Year 0000 is refused.
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February gets its extra day in 2000 (divisible by 400) but not in 1900 (divisible by 100
    // only).
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

/// "HH:MM:SS" optionally followed by "." and one to three digits, ending the string.
bool timeAt(const std::string& s, std::size_t pos) {
    int h, mi, se, frac;
    if (!digits(s, pos, 2, &h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, &mi) ||
        pos + 5 >= s.size() || s[pos + 5] != ':' || !digits(s, pos + 6, 2, &se))
        return false;
    // Second 60 is refused, so a leap second cannot be stored.
    if (h > 23 || mi > 59 || se > 59) return false;
    const std::size_t end = pos + 8;
    if (end == s.size()) return true;
    if (s[end] != '.') return false;
    // "12:30:00.5" has n = 1 and passes; "12:30:00." has n = 0 and is refused. The parsed fraction
    // is not used, only its digits are checked.
    const std::size_t n = s.size() - end - 1;
    return n >= 1 && n <= 3 && digits(s, end + 1, n, &frac);
}

/// Checks a decimal number "[-+]digits[.digits]" with at most f.size digits after the point
/// and writes its canonical form (no '+', no superfluous leading zeros, no "-0"). Ok, or the
/// error's code: InvalidValue (not such a number), ValueOutOfRange (too many digits).
std::uint16_t canonicalBcd(const FieldDesc& f, const std::string& in, std::string* out) {
    // For example "+007.50" loses its sign, "007" becomes "7" and the decimals stay as written,
    // which gives "7.50".
    std::size_t i = 0;
    bool negative = false;
    if (i < in.size() && (in[i] == '-' || in[i] == '+')) negative = in[i++] == '-';
    const std::size_t intStart = i;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    std::string intPart = in.substr(intStart, i - intStart);
    std::string fracPart;
    if (i < in.size() && in[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
        fracPart = in.substr(fracStart, i - fracStart);
        // A point needs digits after it, though not before it: "5." is refused, while ".5" becomes
        // "0.5".
        if (fracPart.empty()) return InvalidValue;
    }
    if (i != in.size() || (intPart.empty() && fracPart.empty())) return InvalidValue;
    // Surplus decimals are refused, not rounded or cut, even when they are zeros: "1.50" fails for
    // a field with one decimal.
    if (static_cast<int>(fracPart.size()) > f.size) return ValueOutOfRange;
    const auto nz = intPart.find_first_not_of('0');
    // An integer part that is empty or all zeros becomes a single "0".
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    // Counted after the leading zeros are gone, so padding does not use up the 64 digits, but a
    // lone "0" before the point counts as one.
    if (intPart.size() + fracPart.size() > 64) return ValueOutOfRange;
    // Decides whether a minus sign is kept: "-0.00" is stored as "0.00", so zero has no negative
    // form.
    const bool zero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    *out = (negative && !zero ? "-" : "") + intPart + (fracPart.empty() ? "" : "." + fracPart);
    return Ok;
}

/// True for text already in canonical decimal form with at most `decimals` decimals: an
/// optional '-', digits without a superfluous leading zero, an optional '.' and digits, and
/// not a negative zero. Lets the common case pass without building a copy.
bool isCanonicalBcd(const std::string& t, int decimals) {
    // A leading '+' is not skipped. It leaves no integer digits, so such a text is refused here
    // and goes on to canonicalBcd.
    std::size_t i = t[0] == '-' ? 1 : 0;
    const std::size_t intStart = i;
    bool nonZero = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') nonZero |= t[i++] != '0';
    const std::size_t intDigits = i - intStart;
    // Turns away ".5" and "007", which are valid numbers but need rewriting; a single "0" passes.
    if (intDigits == 0 || (intDigits > 1 && t[intStart] == '0')) return false;
    std::size_t fracDigits = 0;
    if (i < t.size()) {
        if (t[i++] != '.') return false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            nonZero |= t[i++] != '0';
            ++fracDigits;
        }
        if (i != t.size() || fracDigits == 0) return false;
    }
    // The limits are those of canonicalBcd, so this shortcut accepts nothing that function would
    // refuse; change them together. intStart is 0 when there is no minus sign; with one, some
    // digit must be non-zero, which keeps out "-0.0".
    return static_cast<int>(fracDigits) <= decimals && intDigits + fracDigits <= 64 && (intStart == 0 || nonZero);
}

/// Ok, or the error's code: InvalidValue (not a whole number), ValueOutOfRange (outside lo..hi).
std::uint16_t checkInteger(const Value& v, std::int64_t lo, std::int64_t hi, Value* stored, bool* replaced) {
    std::int64_t n;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        // An integer is used as given: *replaced stays false and *stored is not written.
        n = *i;
    } else if (const auto* d = std::get_if<double>(&v)) {
        // A double passes only when it is a whole number: 3.0 is stored as the integer 3, while
        // 3.5, NaN and infinities are InvalidValue.
        if (!std::isfinite(*d) || std::trunc(*d) != *d) return InvalidValue;
        if (*d < static_cast<double>(lo) || *d > static_cast<double>(hi)) return ValueOutOfRange;
        n = static_cast<std::int64_t>(*d);
        *stored = n;
        *replaced = true;
    } else {
        return InvalidValue;
    }
    return n < lo || n > hi ? ValueOutOfRange : Ok;
}

}  // namespace

// Counts code points, not bytes, and returns -1 when s is not valid UTF-8. "aé" is three bytes and
// counts 2.
long utf8Length(const std::string& s) {
    long n = 0;
    const char* const data = s.data();
    for (std::size_t i = 0; i < s.size();) {
        // Eight ASCII bytes (the common case) are eight characters, told apart at once.
        if (std::uint64_t word; i + 8 <= s.size()) {
            // Copied rather than read through a cast pointer, since data + i need not be aligned
            // for a 64-bit read.
            std::memcpy(&word, data + i, 8);
            // The mask picks the top bit of each of the eight bytes, which ASCII leaves clear, so
            // the byte order of the machine does not matter.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                n += 8;
                continue;
            }
        }
        // Reached for the last few bytes or when the next eight are mixed. It moves by one byte,
        // then the loop tries eight again.
        if (static_cast<unsigned char>(data[i]) < 0x80) {
            ++i;
            ++n;
            continue;
        }
        // A run of bytes outside ASCII ends where a character ends (an ASCII byte is never part
        // of a longer one), so it is checked alone: utfcpp refuses bad and cut sequences,
        // overlong forms, surrogates and code points past U+10FFFF.
        std::size_t end = i + 1;
        while (end < s.size() && static_cast<unsigned char>(data[end]) >= 0x80) ++end;
        // The check must come before the count below, because unchecked::distance does not
        // validate what it walks over.
        if (utf8::find_invalid(data + i, data + end) != data + end) return -1;
        n += static_cast<long>(utf8::unchecked::distance(data + i, data + end));
        i = end;
    }
    return n;
}

// The length test is needed because dateAt ignores anything after the day; timeAt insists on the
// end of the string itself.
bool isValidDate(const std::string& s) { return s.size() == 10 && dateAt(s, 0); }
bool isValidTime(const std::string& s) { return timeAt(s, 0); }
bool isValidTimestamp(const std::string& s) {
    // 19 is the length without a fraction, so the separator at index 10 is there to read.
    return s.size() >= 19 && dateAt(s, 0) && (s[10] == ' ' || s[10] == 'T') && timeAt(s, 11);
}

namespace {

/// checkValue's work: Ok, or the code of the error (InvalidValue, ValueOutOfRange or
/// ValueTooLong), for which the caller builds the status only when there is one.
std::uint16_t valueProblem(const FieldDesc& f, const Value& v, Value* stored, bool* replaced) {
    *replaced = false;
    // Null passes for every type here. Whether the field may be empty is decided in checkGiven,
    // once conversions that can yield null are done.
    if (isNull(v)) return Ok;
    const FieldTypeInfo& type = fieldTypeInfo(f.type);
    switch (type.kind) {
    case ValueKind::Integer: return checkInteger(v, type.low, type.high, stored, replaced);
    case ValueKind::Real: {
        // An integer given for a real field is stored as a double, so the field holds one kind of
        // number.
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            *stored = static_cast<double>(*i);
            *replaced = true;
            return Ok;
        }
        const auto* d = std::get_if<double>(&v);
        // NaN, like a value of the wrong kind, is InvalidValue, while an infinity counts as out of
        // range.
        if (!d || std::isnan(*d)) return InvalidValue;
        if (std::isinf(*d)) return ValueOutOfRange;
        return Ok;
    }
    case ValueKind::Bytes: {
        std::size_t size;
        if (const auto* b = std::get_if<Bytes>(&v)) {
            size = b->size();
        } else if (const auto* t = std::get_if<std::string>(&v)) {
            // Text given for a bytes field is taken byte for byte, with no decoding and no UTF-8
            // check.
            size = t->size();
            *stored = Bytes(t->begin(), t->end());
            *replaced = true;
        } else {
            return InvalidValue;
        }
        // Empty bytes are stored as null, so a required field refuses them later; the same holds
        // for empty text below.
        if (size == 0) {
            *stored = std::monostate{};
            *replaced = true;
            return Ok;
        }
        // A fixed-size value is filled up with zero bytes: two bytes in a field of size 4 gain two
        // zeros. A longer one is refused, not cut.
        if (hasFixedSize(type)) {
            if (size > static_cast<std::size_t>(f.size)) return ValueTooLong;
            if (size < static_cast<std::size_t>(f.size)) {
                // Text was already converted into *stored, and then v holds no Bytes, so std::get
                // on v would throw.
                Bytes padded = *replaced ? std::get<Bytes>(*stored) : std::get<Bytes>(v);
                padded.resize(static_cast<std::size_t>(f.size), 0);
                *stored = std::move(padded);
                *replaced = true;
            }
        }
        return Ok;
    }
    case ValueKind::Text: break;
    }
    // Integers, doubles and texts are all brought to text and held to the same digit limits by
    // canonicalBcd.
    if (type.form == TextForm::Decimal) {
        std::string textForm;
        if (const auto* i = std::get_if<std::int64_t>(&v)) {
            textForm = std::to_string(*i);
        } else if (const auto* d = std::get_if<double>(&v)) {
            if (!std::isfinite(*d)) return ValueOutOfRange;
            char buf[400];
            // Rounds to the field's decimals, so a double is not refused for having too many, as a
            // text is: 2.346 becomes "2.35" with two decimals.
            std::snprintf(buf, sizeof buf, "%.*f", f.size, *d);
            textForm = buf;
        } else if (const auto* t = std::get_if<std::string>(&v)) {
            if (t->empty()) {
                *stored = std::monostate{};
                *replaced = true;
                return Ok;
            }
            // Text already in stored form is used as given, with *replaced still false.
            if (isCanonicalBcd(*t, f.size)) return Ok;
            textForm = *t;
        } else {
            return InvalidValue;
        }
        std::string canonical;
        if (const std::uint16_t problem = canonicalBcd(f, textForm, &canonical)) return problem;
        const auto* original = std::get_if<std::string>(&v);
        // For an integer or a double `original` is null, so its text form is always stored.
        if (!original || *original != canonical) {
            *stored = std::move(canonical);
            *replaced = true;
        }
        return Ok;
    }
    const auto* t = std::get_if<std::string>(&v);
    // Numbers are not turned into text for these types, unlike for decimals.
    if (!t) return InvalidValue;
    if (t->empty()) {
        *stored = std::monostate{};
        *replaced = true;
        return Ok;
    }
    switch (type.form) {
    case TextForm::Date:
        if (!isValidDate(*t)) return InvalidValue;
        return Ok;
    case TextForm::Time:
        if (!isValidTime(*t)) return InvalidValue;
        return Ok;
    case TextForm::Timestamp:
        if (!isValidTimestamp(*t)) return InvalidValue;
        // Both separators are accepted but only the space is stored, so timestamps differing in
        // nothing else become the same text.
        if ((*t)[10] == 'T') {
            std::string spaced = *t;
            spaced[10] = ' ';
            *stored = std::move(spaced);
            *replaced = true;
        }
        return Ok;
    case TextForm::Free:
    // Decimal has returned above; it is listed only to complete the switch.
    case TextForm::Decimal: break;
    }
    const long chars = utf8Length(*t);
    // A zero byte is valid UTF-8 and utf8Length counts it, so it has to be looked for separately.
    if (chars < 0 || std::memchr(t->data(), 0, t->size())) return InvalidValue;
    // The limit is in characters: "été" takes five bytes but fits a field of size 3.
    return limitsLength(type) && chars > f.size ? ValueTooLong : Ok;
}

/// The status of a value valueProblem refused, naming its field.
Status refusal(const FieldDesc& f, std::uint16_t problem) {
    switch (problem) {
    case ValueOutOfRange: return fieldError(problem, text::kOutOfRange, f);
    case ValueTooLong: return fieldError(problem, text::kTooLong, f);
    default: return fieldError(problem, text::kInvalidValue, f);
    }
}

}  // namespace

// Does not look at f.required: null is Ok here. When *replaced comes back true the caller must use
// *stored instead of v.
Status checkValue(const FieldDesc& f, const Value& v, Value* stored, bool* replaced) {
    if (const std::uint16_t problem = valueProblem(f, v, stored, replaced)) return refusal(f, problem);
    return {};
}

Status wrongValueCount(std::size_t expected, std::size_t got) {
    return fail(InvalidArgument, "Wrong number of field values.",
                "Expected " + std::to_string(expected) + ", got " + std::to_string(got));
}

// Copies nothing when the value can stay as it is: *use then points at `given`, otherwise at
// *scratch. Both must outlive the use of that pointer, and *use is not set when the value is
// refused.
Status checkGiven(const FieldDesc& f, const Value& given, Value* scratch, const Value** use) {
    bool replaced = false;
    if (const std::uint16_t problem = valueProblem(f, given, scratch, &replaced)) return refusal(f, problem);
    *use = replaced ? scratch : &given;
    // Tested on the converted value, so that an empty text, which has become null, fails too.
    if (f.required && isNull(**use)) return fieldError(RequiredField, text::kRequired, f);
    return {};
}

// Fills *use with one pointer per field, into rec, *current or *scratch, so these must stay alive
// and unmoved while *use is read. It stops at the first refused field, leaving the later pointers
// null. `current` is the record being changed, or null when there is none.
Status checkRecordFields(const Schema& schema, int assigned, const Record& rec, const Record* current, Record* scratch,
                         std::vector<const Value*>* use, void (*toStoreForm)(const FieldDesc&, Value*)) {
    const auto& fields = schema.fields;
    assert(scratch->size() == fields.size() && (!current || current->size() == fields.size()));
    // A wrong count in rec is reported as a status, unlike the sizes asserted above, and must be
    // caught before rec[i] is read.
    if (rec.size() != fields.size()) return wrongValueCount(fields.size(), rec.size());
    use->assign(fields.size(), nullptr);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldDesc& f = fields[i];
        // The assigned field's given value is ignored and not checked, not even for being
        // required. Without a current record its pointer leads to the scratch slot, which this
        // function leaves untouched.
        if (static_cast<int>(i) == assigned) {
            (*use)[i] = current ? &(*current)[i] : &(*scratch)[i];
            continue;
        }
        // A read-only field keeps its current value whatever rec holds. Without a current record
        // its given value is checked like any other.
        if (current && f.readOnly) {
            (*use)[i] = &(*current)[i];
            continue;
        }
        if (Status s = checkGiven(f, rec[i], &(*scratch)[i], &(*use)[i]); !s) return s;
        if (toStoreForm) {
            // toStoreForm changes the value in place and rec is const, so an unconverted value is
            // copied to scratch first.
            if ((*use)[i] != &(*scratch)[i]) (*scratch)[i] = rec[i];
            toStoreForm(f, &(*scratch)[i]);
            (*use)[i] = &(*scratch)[i];
        }
    }
    return {};
}

// Orders null before numbers, numbers before text and text before bytes, as SQLite orders its
// storage classes. Integers and doubles share a rank, so 2 sorts before 2.5.
int compareValues(const Value& a, const Value& b) {
    auto rank = [](const Value& v) { return v.index() == 0 ? 0 : v.index() <= 2 ? 1 : v.index() == 3 ? 2 : 3; };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
    case 0: return 0;
    case 1: {
        // Two integers are compared as they are, without passing through floating point.
        if (a.index() == 1 && b.index() == 1) {
            const auto x = std::get<std::int64_t>(a), y = std::get<std::int64_t>(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        // A double cannot hold every 64-bit integer: 2^53 + 1 would round to 2^53 and compare
        // equal to it. A long double with a 64-bit mantissa keeps them apart.
        const long double x =
            a.index() == 1 ? static_cast<long double>(std::get<std::int64_t>(a)) : std::get<double>(a);
        const long double y =
            b.index() == 1 ? static_cast<long double>(std::get<std::int64_t>(b)) : std::get<double>(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case 2: {
        // Compares byte by byte with no regard to language, so "Z" comes before "a".
        const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    default: {
        const auto& x = std::get<Bytes>(a);
        const auto& y = std::get<Bytes>(b);
        const std::size_t n = std::min(x.size(), y.size());
        // An empty value may have a null data pointer, which memcmp must not be given even for
        // zero bytes.
        const int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
        if (c) return c < 0 ? -1 : 1;
        // When the common part is equal the shorter value comes first: {1, 2} before {1, 2, 0}.
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    }
}

// The first differing value decides. If one key is the beginning of the other it sorts first, so
// (5) comes before (5, 1), and a partial key stands before every longer key that starts with it.
int compareKeys(const Key& a, const Key& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = compareValues(a[i], b[i])) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace engine::detail
