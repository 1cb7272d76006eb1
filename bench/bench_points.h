// bench_points.h — the records the engine's benchmarks measure at, one definition for the
// benchmarks on table files and on a server, so that their figures are of the same records.
#pragma once

#include "engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

/// Records near the middle of a table of `count` records: near(0) to near(20) spread over a
/// fiftieth of the table either side of the middle record, near(10) the middle itself.
struct MiddleRecords {
    explicit MiddleRecords(std::int64_t count) : middle(count / 2), step(std::max<std::int64_t>(1, count / 500)) {}
    std::int64_t near(int i) const { return middle + (i - 10) * step; }

    std::int64_t middle;
    std::int64_t step;
};

/// Bookmarks of the 21 records near the middle, reached by their record numbers: the records
/// whose number the cursor then has to find for itself. Each call's status goes to
/// check(status, what), which ends the benchmark on a failure.
template <class Check>
std::vector<std::string> bookmarksNearMiddle(engine::Cursor& c, const MiddleRecords& at, Check check) {
    std::vector<std::string> marks(21);
    for (int i = 0; i < 21; ++i) {
        check(c.setSeqNo(at.near(i)), "setSeqNo");
        check(c.bookmark(&marks[i]), "bookmark");
    }
    return marks;
}

}  // namespace bench
