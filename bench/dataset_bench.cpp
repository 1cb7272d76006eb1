// dataset_bench.cpp — what the dataset layer costs on a table, as a grid of 30 visible rows
// would use it: open, first, last, scrolling a window at a time, next, jumping to the middle
// record number, the current record number, and edit+post; plus the process's peak memory.
// Run once per table size, each in its own process, so the peak memory is per size.
// Usage: dataset_bench LABEL DIRECTORY TABLE   (DIRECTORY a host or DOS path, e.g. C:\BENCH)
// Prints one line per figure: "LABEL<TAB>figure<TAB>microseconds".
#include <datasets/errors.h>
#include <datasets/session.h>
#include <datasets/table.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

/// The grid's side of the dataset: a link that shows 30 rows.
class GridLink : public TDataLink {};

double microseconds(const std::function<void()>& op) {
    const auto start = std::chrono::steady_clock::now();
    op();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

/// Median time of `times` runs of op, with `between` run untimed before each.
double median(int times, const std::function<void()>& op, const std::function<void()>& between = {}) {
    std::vector<double> runs;
    for (int i = 0; i < times; ++i) {
        if (between) between();
        runs.push_back(microseconds(op));
    }
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: dataset_bench LABEL DIRECTORY TABLE\n";
        return 2;
    }
    const std::string label = argv[1];
    auto report = [&](const char* figure, double value) {
        std::printf("%s\t%s\t%.1f\n", label.c_str(), figure, value);
    };
    try {
        Session().start();
        TTable table(nullptr);
        table.setDatabaseName(QString::fromLocal8Bit(argv[2]));
        table.setTableName(QString::fromLocal8Bit(argv[3]));
        TDataSource source(nullptr);
        source.setDataSet(&table);
        GridLink grid;
        grid.setBufferCount(30);
        grid.setDataSource(&source);

        report("open (first, cold)", microseconds([&] { table.open(); }));
        report("open",
               median(
                   5, [&] { table.open(); }, [&] { table.close(); }));
        const long long count = table.recordCount();
        const long long middle = count / 2;
        report("first",
               median(
                   21, [&] { table.first(); }, [&] { table.setRecNo(middle); }));
        report("last",
               median(
                   21, [&] { table.last(); }, [&] { table.setRecNo(middle); }));
        table.setRecNo(middle);
        report("moveBy +30 (page down)", median(101, [&] { table.moveBy(30); }));
        report("moveBy -30 (page up)", median(101, [&] { table.moveBy(-30); }));
        table.setRecNo(middle);
        report("next",
               microseconds([&] {
                   for (int i = 0; i < 1000; ++i) table.next();
               }) / 1000);
        report("prior",
               microseconds([&] {
                   for (int i = 0; i < 1000; ++i) table.prior();
               }) / 1000);
        report("setRecNo middle",
               median(
                   21, [&] { table.setRecNo(middle); }, [&] { table.first(); }));
        long long sum = 0;
        report("recNo",
               microseconds([&] {
                   for (int i = 0; i < 1000; ++i) sum += table.recNo();
               }) / 1000);
        report("recordCount",
               microseconds([&] {
                   for (int i = 0; i < 1000; ++i) sum += table.recordCount();
               }) / 1000);
        // Edit and post one field of the middle record (writes it back with its own value).
        TField* field = nullptr;
        for (int i = table.fieldCount() - 1; i > 0; --i) {
            TField* f = table.field(i);
            if (!f->readOnly() && (f->dataType() == ftString || f->dataType() == ftInteger)) field = f;
        }
        if (TField* city = table.findField("City")) field = city;
        table.setRecNo(middle);
        if (field) {
            report("edit+post", median(21, [&] {
                       table.edit();
                       field->setText(field->asString());
                       table.post();
                   }));
        }
        report("peak memory (KiB)", static_cast<double>(peakKilobytes()));
        if (sum == 42) std::puts("");  // keeps the loops above from being optimised away
    } catch (const Exception& e) {
        std::cerr << label << ": " << e.message().toStdString() << '\n';
        return 1;
    }
    return 0;
}
