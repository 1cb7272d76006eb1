// progress.cpp — drawing the progress line.
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tabletool {
namespace {

/// Whether standard error is a terminal that takes the line's escapes (TERM set and not dumb).
bool escapesWork() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace

// Starting last_ at start_ holds back the first line for 250 ms, so shorter work draws nothing. It
// relies on start_ being declared before last_.
Progress::Progress(std::string verb, std::int64_t total)
    : verb_(std::move(verb)), total_(total), enabled_(escapesWork()), start_(Clock::now()), last_(start_) {}

void Progress::update(std::int64_t records, std::int64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(records) / seconds : 0;
    std::string left = "";
    if (total_ > 0 && done > 0 && done < total_) {
        // Assumes the pace so far holds: 200 of 1000 units after 10 s leave 10 * 800 / 200 = 40 s,
        // shown as "0:40". Minutes are not split into hours.
        const long secs =
            static_cast<long>(seconds * static_cast<double>(total_ - done) / static_cast<double>(done) + 0.5);
        char buf[48];
        std::snprintf(buf, sizeof buf, ", %ld:%02ld left", secs / 60, secs % 60);
        left = buf;
    }
    // The closing escape erases what a longer previous line left behind.
    std::fprintf(stderr, "\r%s %lld records, %.0f/s%s\033[K", verb_.c_str(), static_cast<long long>(records), rate,
                 left.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

// Clearing drawn_ makes a second call do nothing, so the destructor can follow an explicit finish
// without erasing text printed since.
void Progress::finish() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace tabletool
