// File-list benchmark: a drop of many files arrives as text/uri-list (from a
// file manager) or as our drop-file block. Reads the URI list with our reader
// and with Qt's own QMimeData::urls() plus QUrl::toLocalFile, alternating
// them, and reads the same names from the drop-file block; prints medians.
#include "bench/Timing.h"
#include "platform/DropFiles.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using lumi::bench::Clock;
using lumi::bench::Median;
using lumi::bench::Millis;

namespace {

// The names contain spaces, '&' and parentheses. The folder number cycles from 2000 to 2024 and
// the image number is zero-padded to five digits: i = 27 gives "Holiday 2002/Beach & Sea/IMG_00027
// (copy).jpg".
QStringList MakePaths(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/home/user/Pictures/Holiday %1/Beach & Sea/IMG_%2 (copy).jpg")
                     .arg(2000 + i % 25)
                     .arg(i, 5, 10, QLatin1Char('0'));
    return paths;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The defaults are 20000 files and 9 runs. Values that atoi reads as below 1 become 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const QStringList paths = MakePaths(count);
    // Both encodings are built once, outside the timed loop, so the runs time only reading.
    const QByteArray uriList = lumi::platform::BuildUriList(paths);
    const QByteArray block = lumi::platform::BuildDropFiles(paths);

    std::vector<double> ours, peer, ownBlock;
    long long checksum = 0;
    // Each run times the three readers in a fixed order. The checksum sums the counts each one
    // read and is printed, so every result is used.
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        const QStringList read = lumi::platform::ParseUriList(uriList);
        ours.push_back(Millis(Clock::now() - start));
        checksum += read.size();

        start = Clock::now();
        // Building the QMimeData falls inside Qt's timed span, so Qt's figure includes storing the
        // bytes.
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), uriList);
        QStringList qtRead;
        // Only local-file URLs are kept, so the result can be compared name for name with our
        // reader's.
        for (const QUrl& url : data.urls())
            if (url.isLocalFile()) qtRead << url.toLocalFile();
        peer.push_back(Millis(Clock::now() - start));
        checksum += qtRead.size();
        // A difference in names or order ends the run with 1. The block reader's output is not
        // compared.
        if (qtRead != read) {
            std::fprintf(stderr, "readers disagree\n");
            return 1;
        }

        start = Clock::now();
        QStringList fromBlock;
        lumi::platform::ParseDropFiles(block, fromBlock);
        ownBlock.push_back(Millis(Clock::now() - start));
        checksum += fromBlock.size();
    }
    // The ratio is our median over Qt's, so below 1 means ParseUriList was faster: 4 ms against 10
    // ms prints 0.400.
    const double o = Median(ours), p = Median(peer), b = Median(ownBlock);
    std::printf("%d files, %lld bytes of URI list, median of %d runs (checksum %lld)\n", count,
                static_cast<long long>(uriList.size()), runs, checksum);
    std::printf("ParseUriList      %8.2f ms\n", o);
    std::printf("QMimeData::urls   %8.2f ms  (with QUrl::toLocalFile)\n", p);
    std::printf("ParseDropFiles    %8.2f ms  (the same names from our block)\n", b);
    std::printf("ratio qt-urls %.3f\n", o / p);
    return 0;
}
