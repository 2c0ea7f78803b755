// Folders at scale: each part times our code and find(1) on the same
// folders, alternating runs, and prints the medians and `ratio find <x>`.
// Arguments: runs (5), a divisor of the sizes (1), the parts to run
// (n new subfolders, d deep folder, w wide folder; all by default).
#include "TreeScale.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int scale = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const char* parts = argc > 3 ? argv[3] : "ndw";
    if (std::strchr(parts, 'n')) lumi::bench::BenchNewSubfolders(32000 / scale, runs);
    if (std::strchr(parts, 'd')) lumi::bench::BenchDeepFolder(2000 / scale, runs);
    if (std::strchr(parts, 'w')) lumi::bench::BenchExpandWide(100000 / scale, runs);
    return 0;
}
