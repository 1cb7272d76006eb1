// csv_fuzz.cpp — fuzz target for tabletool's CSV reader: any bytes are read record by record
// without a crash, and every record read comes back unchanged through the writer.
#include "csv.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> fields, again;
    for (int records = 0; records < 10000 && tabletool::readCsvRecord(in, &fields); ++records) {
        std::istringstream line(tabletool::csvLine(fields));
        if (!tabletool::readCsvRecord(line, &again) || again != fields) std::abort();
    }
    return 0;
}
