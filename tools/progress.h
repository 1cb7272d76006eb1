// progress.h — a progress line on standard error for long work (records done, rate, time
// left), redrawn a few times a second; silent when standard error is not a terminal, or one
// without escapes (TERM unset or dumb).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tabletool {

class Progress {
public:
    /// `verb` names the work ("Imported", "Made"). `total` is the amount of work in the
    /// units passed to update() (bytes, records), 0 when not known.
    Progress(std::string verb, std::int64_t total);
    ~Progress() { finish(); }
    /// Reports `records` done and `done` units of the total.
    void update(std::int64_t records, std::int64_t done);
    /// Ends the line (when one was drawn).
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string verb_;
    std::int64_t total_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_, last_;
};

}  // namespace tabletool
