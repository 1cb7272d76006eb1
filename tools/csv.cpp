// csv.cpp — CSV reading and writing.
#include "csv.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tabletool {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string lineText(std::int64_t line) { return "line " + std::to_string(line) + ": "; }

/// Copies what is left of `in` into a new temporary file (removed when closed), converting it
/// from `encoding` to UTF-8 when one is given. Null with *error set when it cannot.
std::FILE* spool(std::FILE* in, const std::string& encoding, std::string* error) {
    std::FILE* out = std::tmpfile();
    if (!out) return *error = std::string("cannot make a temporary file: ") + std::strerror(errno), nullptr;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    if (!encoding.empty() && (cd = ::iconv_open("UTF-8", encoding.c_str())) == reinterpret_cast<iconv_t>(-1)) {
        std::fclose(out);
        return *error = "cannot convert from " + encoding, nullptr;
    }
    std::vector<char> from(kBufferSize), to(kBufferSize * 4);
    std::size_t kept = 0;  // bytes of an incomplete character carried to the next read
    std::int64_t line = 1;
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(from.data() + kept, 1, from.size() - kept, in);
        const bool atEnd = got == 0;
        std::size_t have = kept + got;
        if (atEnd && have == 0) break;
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            ok = std::fwrite(from.data(), 1, have, out) == have;
            kept = 0;
        } else {
            char* src = from.data();
            char* dst = to.data();
            std::size_t dstLeft = to.size();
            const std::size_t r = ::iconv(cd, &src, &have, &dst, &dstLeft);
            const int err = errno;
            line += std::count(from.data(), src, '\n');
            ok = std::fwrite(to.data(), 1, to.size() - dstLeft, out) == to.size() - dstLeft;
            if (r == static_cast<std::size_t>(-1) && (err == EILSEQ || (err == EINVAL && atEnd))) {
                *error =
                    lineText(line) + "the text is not " + encoding + " (it has a byte that is not a character there)";
                ok = false;
            }
            std::memmove(from.data(), src, have);
            kept = have;
        }
        if (!ok || atEnd) break;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    if (ok && std::ferror(in)) *error = std::strerror(errno), ok = false;
    if (ok && (std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0))
        *error = std::string("cannot write a temporary file: ") + std::strerror(errno), ok = false;
    if (!ok && error->empty()) *error = std::string("cannot write a temporary file: ") + std::strerror(errno);
    if (!ok) std::fclose(out), out = nullptr;
    return out;
}

}  // namespace

std::string delimiterName(char delimiter) {
    switch (delimiter) {
    case ',': return "comma";
    case ';': return "semicolon";
    case '\t': return "tab";
    default: return std::string(1, delimiter);
    }
}

bool parseDelimiter(const std::string& text, char* out) {
    char c = 0;
    if (text == "comma")
        c = ',';
    else if (text == "semicolon")
        c = ';';
    else if (text == "tab")
        c = '\t';
    else if (text.size() == 1 && text[0] != '"' && text[0] != '\n' && text[0] != '\r')
        c = text[0];
    if (c && out) *out = c;
    return c != 0;
}

CsvReader::~CsvReader() {
    if (file_) std::fclose(file_);
}

bool CsvReader::open(const std::string& path, const std::string& encoding) {
    const std::string name = path == "-" ? "standard input" : path;
    std::FILE* in = path == "-" ? fdopen(::dup(STDIN_FILENO), "rb") : std::fopen(path.c_str(), "rb");
    if (!in) {
        error_ = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    const bool regular = ::fstat(::fileno(in), &st) == 0 && S_ISREG(st.st_mode);
    if (encoding.empty() && (regular || path != "-")) {
        file_ = in;
    } else {
        file_ = spool(in, encoding, &error_);
        std::fclose(in);
        if (!file_) {
            if (error_.rfind("line ", 0) != 0) error_ = "cannot read " + name + ": " + error_;
            return false;
        }
        checkUtf8_ = encoding.empty();
    }
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
    buf_.resize(kBufferSize);
    // A byte-order mark says only that the file is UTF-8; it is no part of the first field.
    if (fill() && end_ >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3, offset_ = 3;
    start_ = offset_;
    return true;
}

void CsvReader::detectDelimiter() {
    if (pos_ == end_) fill();
    std::array<std::size_t, 4> counts{};
    const char candidates[] = {',', ';', '\t', '|'};
    bool quoted = false;
    for (std::size_t i = pos_; i < end_ && (quoted || buf_[i] != '\n'); ++i) {
        if (buf_[i] == '"') quoted = !quoted;
        for (std::size_t k = 0; !quoted && k < counts.size(); ++k) counts[k] += buf_[i] == candidates[k];
    }
    const auto most = std::max_element(counts.begin(), counts.end());  // the first of equals: comma first
    delimiter_ = *most ? candidates[most - counts.begin()] : ',';
}

bool CsvReader::fill() {
    if (!file_) return false;
    end_ = std::fread(buf_.data(), 1, buf_.size(), file_);
    pos_ = 0;
    return end_ > 0;
}

int CsvReader::get() {
    if (pos_ == end_ && !fill()) return EOF;
    ++offset_;
    return static_cast<unsigned char>(buf_[pos_++]);
}

int CsvReader::peek() {
    if (pos_ == end_ && !fill()) return EOF;
    return static_cast<unsigned char>(buf_[pos_]);
}

bool CsvReader::rewind(std::int64_t offset, std::int64_t line) {
    if (!file_ || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    pos_ = end_ = 0;
    offset_ = offset;
    line_ = line;
    error_.clear();
    return true;
}

bool CsvReader::fail(std::int64_t line, const std::string& what, std::vector<std::string>* fields) {
    error_ = lineText(line) + what;
    fields->clear();
    return false;
}

/// Refuses a record whose text is not UTF-8, naming the line of the first byte that is not.
bool CsvReader::checkText(std::vector<std::string>* fields) {
    if (!checkUtf8_) return true;
    std::int64_t line = recordLine_;
    for (const std::string& f : *fields) {
        const auto bad = utf8::find_invalid(f.begin(), f.end());
        line += std::count(f.begin(), bad, '\n');
        if (bad != f.end())
            return fail(line,
                        "the text is not UTF-8; if the file is in another character set, name it with --encoding "
                        "(such as --encoding latin1)",
                        fields);
    }
    return true;
}

bool CsvReader::next(std::vector<std::string>* fields) {
    if (!error_.empty() || peek() == EOF) {
        fields->clear();
        return false;
    }
    recordLine_ = line_;
    std::size_t recordBytes = 0;  // of the fields before the current one
    // The strings of *fields are reused from one record to the next (their buffers with them).
    std::size_t used = 0;
    auto nextField = [&]() -> std::string& {
        if (used == fields->size())
            fields->emplace_back();
        else
            (*fields)[used].clear();
        return (*fields)[used];
    };
    std::string* field = &nextField();
    bool quoted = false, wasQuoted = false;
    const char delimiter = delimiter_;
    for (;;) {
        if (field->size() > kMaxFieldBytes)
            return fail(line_, "a field longer than " + std::to_string(kMaxFieldBytes >> 20) + " MiB", fields);
        if (recordBytes + field->size() > kMaxRecordBytes)
            return fail(line_, "a record longer than " + std::to_string(kMaxRecordBytes >> 20) + " MiB", fields);
        // A run of bytes that are field text as they stand is taken from the buffer at once:
        // inside quotes up to the next quote, outside up to the next comma, quote or line break.
        if (pos_ < end_ && (quoted || !wasQuoted)) {
            const char* from = buf_.data() + pos_;
            const char* const limit = buf_.data() + end_;
            const char* stop = from;
            // At most what the field may still take, so that the limits above are checked in time.
            const char* const cap =
                from + std::min<std::size_t>(static_cast<std::size_t>(limit - from), kMaxFieldBytes + 1);
            if (quoted) {
                const void* quote = std::memchr(from, '"', static_cast<std::size_t>(cap - from));
                stop = quote ? static_cast<const char*>(quote) : cap;
                line_ += std::count(from, stop, '\n');
            } else {
                while (stop < cap && *stop != delimiter && *stop != '\n' && *stop != '\r' && *stop != '"') ++stop;
            }
            if (stop != from) {
                field->append(from, stop);
                pos_ += static_cast<std::size_t>(stop - from);
                offset_ += stop - from;
                continue;
            }
        }
        const int c = get();
        if (c == EOF) break;
        if (c == '\n') ++line_;
        if (quoted) {
            if (c != '"')
                field->push_back(static_cast<char>(c));
            else if (peek() == '"')
                field->push_back(static_cast<char>(get()));
            else
                quoted = false;
        } else if (c == delimiter) {
            recordBytes += field->size();
            ++used;
            field = &nextField();
            wasQuoted = false;
        } else if (c == '\n') {
            fields->resize(++used);
            return checkText(fields);
        } else if (c == '\r' && (peek() == '\n' || peek() == EOF)) {
            // the line break's first half
        } else if (wasQuoted) {
            return fail(line_, "text after the closing quote of a field", fields);
        } else if (c == '"' && field->empty()) {
            quoted = wasQuoted = true;
        } else {
            field->push_back(static_cast<char>(c));
        }
    }
    if (std::ferror(file_)) return fail(line_, std::strerror(errno), fields);
    if (quoted) return fail(recordLine_, "a quoted field is not closed before the end of the file", fields);
    fields->resize(++used);
    return checkText(fields);
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string& f = fields[i];
        // The other delimiters a reader may find from the header row are quoted too, and so is a
        // leading byte-order mark, which a reader would take for the file's.
        const bool quote = f.find_first_of(",;\t|\"\r\n") != std::string::npos ||
            (!f.empty() && (f.front() == ' ' || f.back() == ' ')) || f.rfind("\xEF\xBB\xBF", 0) == 0;
        if (!quote) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\n';
    return out;
}

}  // namespace tabletool
