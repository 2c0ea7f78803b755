// Decoding benchmark of the TIFF reader: our LoadTIFF (file to BMP in memory)
// against libtiff reading the same files scanline by scanline, alternating the
// two on every file and taking the median of several rounds.
//   bench-tiff-decode FOLDER [ROUNDS]
#include "bench/Timing.h"
#include "formats/TIFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <tiffio.h>
#include <vector>

using lumi::bench::Clock;
using lumi::bench::Median;
using lumi::bench::Seconds;

namespace {

// libtiff's decoded rows, summed so the work cannot be dropped.
std::uint64_t Libtiff(const QString& path) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return 0;
    std::uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(t)));
    std::uint64_t sum = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, row.data(), y, 0) != 1) break;
        sum += row[y % row.size()];
    }
    TIFFClose(t);
    return sum + 1;
}

std::uint64_t Ours(const QString& path) {
    auto bmp = lumi::formats::LoadTIFF(path);
    return bmp ? std::uint64_t(bmp->size()) : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-tiff-decode FOLDER [ROUNDS]\n");
        return 2;
    }
    TIFFSetWarningHandler(nullptr);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QStringList files = dir.entryList({"*.tif"}, QDir::Files, QDir::Name);
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        for (const QString& f : files) {
            const QString path = dir.filePath(f);
            // Alternate which one goes first so neither always meets a warm cache.
            for (int k = 0; k < 2; ++k) {
                const bool oursNow = (k == 0) == (r % 2 == 0);
                const auto t0 = Clock::now();
                const std::uint64_t check = oursNow ? Ours(path) : Libtiff(path);
                const auto t1 = Clock::now();
                if (check == 0) {
                    std::fprintf(stderr, "%s failed on %s\n", oursNow ? "LoadTIFF" : "libtiff",
                                 qPrintable(f));
                    return 1;
                }
                (oursNow ? a : b) += Seconds(t1 - t0);
            }
        }
        ours.push_back(a);
        peer.push_back(b);
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("files %lld, rounds %d (median of the rounds, all files per round)\n",
                static_cast<long long>(files.size()), rounds);
    std::printf("ours    LoadTIFF to BMP     %8.1f ms\n", o * 1000);
    std::printf("libtiff TIFFReadScanline    %8.1f ms\n", p * 1000);
    std::printf("ratio libtiff %.3f\n", o / p);
    return 0;
}
