// Header summaries of a folder of AVI files: GetAVIUniInfo against the
// `file` command (libmagic), which also reads each AVI's headers and frame
// size, given all files in one run. Rounds alternate between the two; the
// medians are compared.
#include "bench/Timing.h"
#include "formats/Avis.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

using lumi::bench::Clock;
using lumi::bench::Median;
using lumi::bench::Seconds;

// Arguments are a folder and an optional round count. Only `*.avi` files directly in that folder
// are read, sorted by name.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: avi-info-bench FOLDER [ROUNDS]\n");
        return 2;
    }
    // A round count that atoi reads as zero, as negative or as no number becomes 1. Without a
    // second argument, 5 rounds run.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.avi")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    // A folder with no AVI files exits with 2, the usage code, before any round runs.
    if (files.isEmpty()) return 2;

    std::vector<double> ours, peer;
    // Each round runs our reader and then `file`, so both medians draw from the same rounds.
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        int valid = 0;
        for (const QString& f : files) {
            lumi::formats::TUniInfoRec info;
            // A summary counts only when the reader succeeds and reports a positive width. The
            // bool adds 0 or 1.
            valid += lumi::formats::GetAVIUniInfo(f, info) && info.Width > 0;
        }
        ours.push_back(Seconds(Clock::now() - start));
        // Any invalid summary ends the run with 1 before the peer runs, so our times cover only
        // files the reader handles.
        if (valid != files.size()) {
            std::fprintf(stderr, "only %d of %lld summaries valid\n", valid,
                         static_cast<long long>(files.size()));
            return 1;
        }

        start = Clock::now();
        // The peer's time includes starting the process. All files share one command line, so the
        // start is paid once per round, and `--` keeps names beginning with a dash from being read
        // as options.
        QProcess file;
        file.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        file.start(QStringLiteral("file"), QStringList{QStringLiteral("-b"), QStringLiteral("--")} + files);
        // The limit is 600000 ms, ten minutes. A timeout or a non-zero exit ends the run with 1.
        if (!file.waitForFinished(600000) || file.exitCode() != 0) {
            std::fprintf(stderr, "file failed\n");
            return 1;
        }
        file.readAllStandardOutput();
        peer.push_back(Seconds(Clock::now() - start));
    }
    // Rates are files per median second, and the ratio is our time over file's. For example, 200
    // files at 0.5 s against 2 s print 400 and 100 files/s and a ratio of 0.250.
    const double o = Median(ours), p = Median(peer);
    const double n = static_cast<double>(files.size());
    std::printf("GetAVIUniInfo: %lld files, %.0f files/s (median of %d)\n",
                static_cast<long long>(files.size()), n / o, rounds);
    std::printf("file -b:       %lld files, %.0f files/s (median of %d)\n",
                static_cast<long long>(files.size()), n / p, rounds);
    std::printf("ratio file %.3f\n", o / p);
    return 0;
}
