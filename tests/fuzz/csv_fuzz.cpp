// csv_fuzz.cpp — fuzz target for tabletool's CSV reader: any bytes are read record by record
// without a crash, and every record read comes back unchanged through the writer.
#include "csv.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The reader reads files, so each input goes through a file of this process's own.
std::string writeFile(const char* tag, const std::string& bytes) {
    const std::string path = "/tmp/csv_fuzz." + std::to_string(::getpid()) + "." + tag;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = writeFile("in", std::string(reinterpret_cast<const char*>(data), size));
    tabletool::CsvReader in;
    if (!in.open(input)) std::abort();
    std::vector<std::string> fields, again;
    for (int records = 0; records < 10000 && in.next(&fields); ++records) {
        const std::string line = writeFile("line", tabletool::csvLine(fields));
        tabletool::CsvReader back;
        if (!back.open(line) || !back.next(&again) || again != fields) std::abort();
        ::unlink(line.c_str());
    }
    ::unlink(input.c_str());
    return 0;
}
