// csv.cpp — CSV reading and writing.
#include "csv.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tabletool {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

/// The bytes that end a run of field text outside quotes.
constexpr std::array<bool, 256> kEndsPlainText = [] {
    std::array<bool, 256> ends{};
    for (const unsigned char c : {',', '\n', '\r', '"'}) ends[c] = true;
    return ends;
}();

}  // namespace

CsvReader::~CsvReader() {
    if (file_) std::fclose(file_);
}

bool CsvReader::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error_ = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
    buf_.resize(kBufferSize);
    return true;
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

bool CsvReader::next(std::vector<std::string>* fields) {
    if (!error_.empty() || peek() == EOF) {
        fields->clear();
        return false;
    }
    recordLine_ = line_;
    // The strings of *fields are reused from one record to the next (their buffers with them).
    std::size_t used = 0;
    auto nextField = [&]() -> std::string& {
        if (used == fields->size()) fields->emplace_back();
        else (*fields)[used].clear();
        return (*fields)[used];
    };
    std::string* field = &nextField();
    bool quoted = false, wasQuoted = false;
    for (;;) {
        // A run of bytes that are field text as they stand is taken from the buffer at once:
        // inside quotes up to the next quote, outside up to the next comma, quote or line break.
        if (pos_ < end_ && (quoted || !wasQuoted)) {
            const char* from = buf_.data() + pos_;
            const char* const limit = buf_.data() + end_;
            const char* stop = from;
            if (quoted) {
                const void* quote = std::memchr(from, '"', static_cast<std::size_t>(limit - from));
                stop = quote ? static_cast<const char*>(quote) : limit;
                line_ += std::count(from, stop, '\n');
            } else {
                while (stop < limit && !kEndsPlainText[static_cast<unsigned char>(*stop)]) ++stop;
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
            if (c != '"') field->push_back(static_cast<char>(c));
            else if (peek() == '"') field->push_back(static_cast<char>(get()));
            else quoted = false;
        } else if (c == ',') {
            ++used;
            field = &nextField();
            wasQuoted = false;
        } else if (c == '\n') {
            fields->resize(++used);
            return true;
        } else if (c == '\r' && (peek() == '\n' || peek() == EOF)) {
            // the line break's first half
        } else if (wasQuoted) {
            error_ = "line " + std::to_string(line_) + ": text after the closing quote of a field";
            fields->clear();
            return false;
        } else if (c == '"' && field->empty()) {
            quoted = wasQuoted = true;
        } else {
            field->push_back(static_cast<char>(c));
        }
    }
    if (std::ferror(file_)) {
        error_ = "line " + std::to_string(line_) + ": " + std::strerror(errno);
        fields->clear();
        return false;
    }
    if (quoted) {
        error_ = "line " + std::to_string(recordLine_) + ": a quoted field is not closed before the end of the file";
        fields->clear();
        return false;
    }
    fields->resize(++used);
    return true;
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string& f = fields[i];
        const bool quote = f.find_first_of(",\"\r\n") != std::string::npos ||
                           (!f.empty() && (f.front() == ' ' || f.back() == ' '));
        if (!quote) { out += f; continue; }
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
