// The timing every benchmark shares: one clock, durations as seconds or
// milliseconds, and the median that each benchmark reports of its runs, so
// that a single odd run (a cold cache, another process) moves no figure.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace lumi::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The middle value of the runs; of an even count the upper of the two
// middle ones. No runs give 0.
inline double Median(std::vector<double> runs) {
    if (runs.empty()) return 0;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace lumi::bench
