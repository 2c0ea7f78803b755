// Work split over a few short-lived threads, for jobs of independent pieces
// that a large folder makes long: status calls, name decoding, sort keys.
// The caller waits for every piece; small jobs run on the calling thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace lumi::platform {

// Threads a job of n pieces gets: one per minPieces pieces, at most the
// cores (and at most maxThreads).
inline std::size_t ParallelThreads(std::size_t n, std::size_t minPieces, std::size_t maxThreads = 8) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({cores, maxThreads, n / std::max<std::size_t>(minPieces, 1)}));
}

// Runs fn(begin, end) over consecutive chunks of [0, n), one chunk per thread.
template <class Fn>
void ParallelFor(std::size_t n, std::size_t minPieces, Fn&& fn, std::size_t maxThreads = 8) {
    const std::size_t workers = ParallelThreads(n, minPieces, maxThreads);
    if (workers <= 1) {
        fn(std::size_t{0}, n);
        return;
    }
    const std::size_t chunk = (n + workers - 1) / workers;
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w)
        threads.emplace_back(
            [&fn, w, chunk, n] { fn(std::min(n, w * chunk), std::min(n, (w + 1) * chunk)); });
    fn(std::size_t{0}, std::min(n, chunk));
    for (auto& t : threads)
        t.join();
}

} // namespace lumi::platform
