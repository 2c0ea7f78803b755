// Thumbnail-path benchmark: decodes every JPEG of a folder at 1/8 scale with
// TJPEGImage (best speed, as the thumbnail worker does), with
// `djpeg -scale 1/8 -dct fast`, and with libjpeg called in-process the way
// djpeg calls it (no process start), alternating them, and prints the medians.
#include "bench/Timing.h"
#include "platform/JPEGImage.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#include <jpeglib.h>

// This is passed to posix_spawnp so that each djpeg child gets this process's environment.
extern char** environ;

using lumi::bench::Clock;
using lumi::bench::Median;
using lumi::bench::Millis;

namespace {

// A fresh TJPEGImage per file means no decoder state carries over between files. Adding each
// image's size and first byte to the checksum makes every decoded result be used.
double DecodeOurs(const QStringList& files, long long& checksum) {
    const auto start = Clock::now();
    for (const QString& file : files) {
        lumi::platform::TJPEGImage jpeg;
        jpeg.SetScale(lumi::platform::jsEighth);
        jpeg.SetPerformance(lumi::platform::jpBestSpeed);
        jpeg.LoadFromFile(file);
        const QImage& image = jpeg.Bitmap();
        checksum += image.width() + image.height() + image.constBits()[0];
    }
    return Millis(Clock::now() - start);
}

// djpeg's decode loop without its process: stdio source, RGB rows into one buffer.
double DecodeLibjpeg(const QStringList& files, long long& checksum) {
    // One row buffer is shared across all files and only resized, so no allocation happens per
    // scanline.
    const auto start = Clock::now();
    std::vector<unsigned char> row;
    for (const QString& file : files) {
        FILE* f = std::fopen(QFile::encodeName(file).constData(), "rb");
        // Files that cannot be opened are skipped silently, but the time spent so far still
        // counts.
        if (!f) continue;
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        // These fields are set after the header is read and before decompression starts, which is
        // when libjpeg takes them. A 1/8 scale with the fast integer DCT matches djpeg's -scale
        // 1/8 -dct fast.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&cinfo);
        // Each output row holds width times components bytes. For example, a 4000-pixel-wide RGB
        // image at 1/8 scale gives 500 × 3 = 1500 bytes.
        row.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components);
        JSAMPROW rows[1] = {row.data()};
        // Every scanline overwrites the same buffer, so only the last row is left, and its first
        // byte goes into the checksum.
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows, 1);
        checksum += cinfo.output_width + cinfo.output_height + row[0];
        // Decompression is finished and destroyed before fclose, because the stdio source reads
        // from f until that point.
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
    }
    return Millis(Clock::now() - start);
}

bool RunDjpeg(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    // Output goes to /dev/null, so writing the result costs little. posix_spawnp needs the
    // argument list to end with nullptr.
    const char* argv[] = {"djpeg",     "-scale",         "1/8",  "-dct", "fast", "-outfile",
                          "/dev/null", name.constData(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    // Counts as success only if the child is reaped, exited normally and returned status 0.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double DecodeDjpeg(const QStringList& files) {
    const auto start = Clock::now();
    for (const QString& file : files)
        if (!RunDjpeg(file)) std::fprintf(stderr, "djpeg failed on %s\n", qPrintable(file));
    return Millis(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS] [TINY.jpg]\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    // RUNS defaults to 5. A zero, negative or non-numeric value becomes 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (files.isEmpty()) return 2;

    long long checksum = 0;
    DecodeOurs(files, checksum); // warm the page cache for both
    // djpeg is also run once untimed, so its first timed run does not pay any one-time start-up
    // cost.
    DecodeDjpeg(files);
    std::vector<double> ours, peer, direct, spawn;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(DecodeOurs(files, checksum));
        peer.push_back(DecodeDjpeg(files));
        direct.push_back(DecodeLibjpeg(files, checksum));
        // With a third argument, djpeg is also timed on that single file alone, which shows
        // roughly what one process start costs.
        if (argc > 3) spawn.push_back(DecodeDjpeg(QStringList(QString::fromLocal8Bit(argv[3]))));
    }
    const double o = Median(ours), p = Median(peer), d = Median(direct);
    std::printf("files %lld at 1/8 scale, median of %d runs (checksum %lld)\n",
                static_cast<long long>(files.size()), runs, checksum);
    std::printf("TJPEGImage  %8.1f ms  (%.2f ms per file)\n", o, o / files.size());
    std::printf("djpeg       %8.1f ms  (%.2f ms per file, process start included)\n", p, p / files.size());
    std::printf("libjpeg     %8.1f ms  (%.2f ms per file, in-process, djpeg's loop)\n", d, d / files.size());
    if (!spawn.empty())
        std::printf("djpeg start %8.2f ms  per process (a 16x16 file), for reference\n", Median(spawn));
    // A value below 1 means TJPEGImage took less time. For example, 800 ms against 2000 ms prints
    // 0.400.
    std::printf("ratio djpeg %.3f\n", o / p);
    std::printf("ratio libjpeg %.3f\n", o / d);
    return 0;
}
