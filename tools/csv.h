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
/// at the end of the file, or text after a field's closing quote.
class CsvReader {
public:
    CsvReader() = default;
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    /// Opens `path`; false (with error()) when it cannot be read.
    bool open(const std::string& path);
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

    std::FILE* file_ = nullptr;
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::int64_t offset_ = 0, size_ = 0;
    std::int64_t line_ = 1, recordLine_ = 0;
    std::string error_;
};

/// One record as a CSV line with its line break.
std::string csvLine(const std::vector<std::string>& fields);

}  // namespace tabletool
