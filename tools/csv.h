// csv.h — comma-separated values as tabletool imports and exports them (RFC 4180: fields
// with commas, quotes or line breaks are quoted, quotes doubled).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tabletool {

/// Reads the records of a CSV file one at a time through a fixed buffer, so that a file of
/// any size is read in the same memory. Refuses what is not CSV: a quoted field still open
/// at the end of the file, or text after a field's closing quote; and a field or a record
/// longer than the limits below (a file with no line breaks, such as /dev/zero, is refused at
/// the limit instead of filling memory). A leading UTF-8 byte-order mark is skipped. The text
/// must be UTF-8, or be converted from the encoding given at open.
class CsvReader {
public:
    static constexpr std::size_t kMaxFieldBytes = std::size_t(64) << 20;  ///< one field
    static constexpr std::size_t kMaxRecordBytes = std::size_t(256) << 20;  ///< one record, all its fields

    CsvReader() = default;
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    /// Opens `path` ("-": standard input, kept in a temporary file when it is not a file, so
    /// that it can be read twice). With `encoding` (an iconv name) the text is converted to
    /// UTF-8 first, into a temporary file. False (with error()) when it cannot be read or
    /// converted.
    bool open(const std::string& path, const std::string& encoding = {});
    /// The character between fields (',' unless set).
    void setDelimiter(char delimiter) { delimiter_ = delimiter; }
    char delimiter() const { return delimiter_; }
    /// Sets the delimiter from the first line: the one of comma, semicolon, tab and '|' found
    /// most often outside quotes (comma when none is). Reads nothing past that line.
    void detectDelimiter();
    /// Reads the next record into *fields. False at the end of the file, or on malformed
    /// input (error() then says what and where).
    bool next(std::vector<std::string>* fields);
    /// Goes back to the start of the record that begins at byte `offset` on line `line`
    /// (as recordOffset() and recordLine() gave them). False when the file cannot seek.
    bool rewind(std::int64_t offset, std::int64_t line);

    /// The line on which the record last read starts (1 = the first line).
    std::int64_t recordLine() const { return recordLine_; }
    /// The byte offset just after the record last read.
    std::int64_t offset() const { return offset_; }
    /// The file's size in bytes (0 when not known).
    std::int64_t size() const { return size_; }
    /// What went wrong ("line N: ..."); empty after a clean end of the file.
    const std::string& error() const { return error_; }

private:
    bool fill();
    int get();
    int peek();
    bool fail(std::int64_t line, const std::string& what, std::vector<std::string>* fields);
    bool checkText(std::vector<std::string>* fields);

    std::FILE* file_ = nullptr;
    char delimiter_ = ',';
    bool checkUtf8_ = true;
    std::int64_t start_ = 0;  ///< where the first record starts (after a byte-order mark)
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::int64_t offset_ = 0, size_ = 0;
    std::int64_t line_ = 1, recordLine_ = 0;
    std::string error_;
};

/// The delimiter a --delimiter value names: "comma", "semicolon", "tab" or one character
/// (not a quote or a line break). False when it names none; *out may be null.
bool parseDelimiter(const std::string& text, char* out);
/// A name for `delimiter` as --delimiter takes it ("comma", "semicolon", "tab", or the character).
std::string delimiterName(char delimiter);

/// One record as a CSV line with its line break.
std::string csvLine(const std::vector<std::string>& fields);

}  // namespace tabletool
