// Reads one file the way one part of the program does, under limits it sets
// on itself once it is ready, and says what it cost. The hostile-file tests
// start it once per file and reader, so that a file that blows a bound kills
// only this process, and every cost is measured from a clean baseline:
//
//   hostile_probe thumb|preview|summary|viewer|painter|convert-gif|convert-jpeg|convert-bmp FILE
//   hostile_probe worker FOLDER
//
// thumb, preview and summary run under RLIMIT_AS of the baseline plus 300 MB
// and report the process CPU time the read took; viewer gets the baseline
// plus what a picture at the 16384-pixel side limit needs. worker runs the
// thumbnail worker with all its decoders over every entry of FOLDER (FIFOs
// and other non-files included), then once more stopping it after the first
// delivery, and reports the peak resident growth. painter shows the viewer
// control (640 x 480) with the file and lets its animation play up to 16
// frames or to its end, then reports the painter's work from the start of
// the play: frames composed, pixels composed, rows decoded, the growth of
// the resident memory over what the loaded file held, and the cores it
// kept busy (CPU time over wall time); "played", "stalled" or "still".
// convert-gif, convert-jpeg and convert-bmp convert the file to a GIF, JPEG
// or BMP file, as the conversion command does, under the viewer's limits: "converted",
// "refused" when the file gives no picture, "not-saved" when its picture
// cannot be written. The last line of standard output is "cpu=<s> rss=<MB> read=<bytes>
// result=<word>" (read: what the read system calls brought in, as the
// kernel counts it): "shown" when the thumbnail
// maker, the preview loader or the viewer gave a picture ("not-shown" or
// "refused" when not), "read" or "not-read" for a summary. The lines before
// it say, in this order, what the GIF readers kept and walked
// ("gif-frames=<count> extensions=<count>"), what the JPEG reader read
// ("jpeg-read=<bytes> segments=<count>") and what the checks of Motion-JPEG
// frames passed ("jpeg-frames=<checked> refused=<count> scans=<count>
// work=<blocks>").
// The exit code is
// 0 whenever the reader came back, whatever it answered.
#include "browser/Converter.h"
#include "controls/DJPEGThread.h"
#include "controls/ImageFile.h"
#include "controls/ImageFilePlayers.h"
#include "formats/GIFImage.h"
#include "formats/Images.h"
#include "formats/Thumbs.h"
#include "formats/UniInfo.h"
#include "platform/JPEGImage.h"
#include "platform/Thread.h"
#include "platform/ui/Application.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lumi;

constexpr long MB = 1024L * 1024L;
// What one thumbnail, preview or summary may cost in memory. Their CPU
// limit only ends a runaway: the tests bound memory and the bytes read,
// which a busy machine does not change.
constexpr long ReaderMemory = 300 * MB;
constexpr double ReaderSeconds = 60.0;
// The viewer may hold a picture at the side limit twice over (decoder and
// shown copy) beside the decoder's own work memory.
constexpr long ViewerMemory = 3 * 1024 * MB;
constexpr double ViewerSeconds = 60.0;
// Threads reserve address space they never touch, so the worker is measured
// by its resident peak; this only keeps a runaway from taking the machine.
constexpr long WorkerAddressSpace = 8L * 1024 * MB;
// Frames a painter is watched for, and how long at most.
constexpr std::uint64_t PainterFrames = 16;
constexpr int PainterWallMs = 100000;

long AddressSpaceNow() {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages * ::sysconf(_SC_PAGESIZE);
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentNow() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

long PeakResident() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss * 1024L;
}

void Limit(int resource, rlim_t value) {
    const rlimit r{value, value};
    ::setrlimit(resource, &r);
}

// The limits start from what the process already holds, so the budget is
// the read's own.
void LimitFromHere(long addressSpace, double cpuSeconds) {
    Limit(RLIMIT_AS, rlim_t(AddressSpaceNow() + addressSpace));
    // Whole seconds only: the reported figure is the precise one.
    Limit(RLIMIT_CPU, rlim_t(std::ceil(CpuSeconds() + cpuSeconds)) + 1);
}

// Bytes the read system calls returned so far ("rchar"); -1 when unknown.
long long BytesRead() {
    long long bytes = -1;
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
        if (std::fscanf(f, "rchar: %lld", &bytes) != 1) bytes = -1;
        std::fclose(f);
    }
    return bytes;
}

int Report(double cpuStart, long rssStart, long long readStart, const char* result) {
    // What the JPEG reader took from the file, as it counts it.
    const formats::TGIFWorkCounts& gif = formats::GIFWorkCounts();
    std::printf("gif-frames=%llu extensions=%llu\n", static_cast<unsigned long long>(gif.FramesRead.load()),
                static_cast<unsigned long long>(gif.ExtensionsWalked.load()));
    const platform::TJPEGReadCounts jpeg = platform::TJPEGImage::TotalReadCounts();
    std::printf("jpeg-read=%lld segments=%lld\n", jpeg.BytesRead, jpeg.Segments);
    // What the checks of JPEG data for another decoder (Motion-JPEG frames) passed on.
    const platform::TJPEGFrameCounts frames = platform::TotalJPEGFrameCounts();
    std::printf("jpeg-frames=%lld refused=%lld scans=%lld work=%lld\n", frames.Frames, frames.Refused,
                frames.Scans, frames.Work);
    const long long read = BytesRead();
    std::printf("cpu=%.3f rss=%ld read=%lld result=%s\n", CpuSeconds() - cpuStart,
                (PeakResident() - rssStart) / MB, read < 0 || readStart < 0 ? -1LL : read - readStart,
                result);
    std::fflush(stdout);
    return 0;
}

// The worker over files, delivering all; with stopEarly it is stopped from
// inside the first delivery and StopAndWait must come back.
int RunWorker(const QStringList& files, bool stopEarly, int& delivered) {
    delivered = 0;
    std::size_t next = 0;
    bool done = false;
    controls::TDJPEGThread* worker = nullptr;
    const auto give = [&](QString& name, QPoint& size) {
        if (next < std::size_t(files.size())) name = files[qsizetype(next++)];
        size = QPoint();
    };
    worker = controls::TDJPEGThread::Create(
        96, give,
        [&](QString& name, QPoint& size) {
            ++delivered;
            if (stopEarly) return;
            give(name, size);
        },
        [&] { done = true; }, {},
        [&](int count) {
            std::vector<controls::TThumbFile> ahead;
            for (std::size_t i = next; i < std::size_t(files.size()) && int(ahead.size()) < count; ++i)
                ahead.push_back({files[qsizetype(i)], QPoint()});
            return ahead;
        });
    if (!worker) return 1;
    if (stopEarly) {
        platform::PumpUntil([&] { return delivered > 0 || !controls::ThumbThreadRunning.load(); });
        controls::TDJPEGThread::StopAndWait();
        return 0;
    }
    platform::PumpUntil([&] { return done || !controls::ThumbThreadRunning.load(); });
    platform::PumpUntil([] { return !controls::ThumbThreadRunning.load(); });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: hostile_probe thumb|preview|summary|viewer|painter|convert-gif|convert-jpeg|convert-bmp "
            "FILE | "
            "worker FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::TApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString path = QFile::decodeName(argv[2]);
    // Plugins and fonts are loaded before the baseline is taken.
    (void)QImageReader::supportedImageFormats();
    controls::InstallImageFilePlayers();
    const formats::TImageFormat kind = formats::GetImageFormatOfFile(path);

    if (mode == QLatin1String("worker")) {
        QStringList files;
        for (const QString& name :
             QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            files << path + QLatin1Char('/') + name;
        Limit(RLIMIT_AS, rlim_t(AddressSpaceNow() + WorkerAddressSpace));
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        int delivered = 0;
        if (RunWorker(files, false, delivered) != 0) return 3;
        std::printf("delivered=%d of %lld\n", delivered, static_cast<long long>(files.size()));
        int early = 0;
        if (RunWorker(files, true, early) != 0) return 3;
        std::printf("stopped after %d\n", early);
        return Report(cpu, rss, read, delivered == files.size() ? "all-delivered" : "missing");
    }

    const char* result = "not-shown";
    if (mode == QLatin1String("thumb")) {
        controls::TThumbMaker maker(96, controls::TThumbSettings{}, QColor(240, 240, 240));
        LimitFromHere(ReaderMemory, ReaderSeconds);
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        try {
            QPoint size, fitted;
            if (maker.Make(path, size, fitted)) result = "shown";
        } catch (const std::exception&) {
            result = "refused";
        }
        return Report(cpu, rss, read, result);
    }
    if (mode == QLatin1String("preview")) {
        const formats::TPreviewLoader loader = formats::PreviewLoader(kind);
        LimitFromHere(ReaderMemory, ReaderSeconds);
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        try {
            int w = formats::PreviewBoxSize, h = formats::PreviewBoxSize;
            if (loader && loader(path, w, h)) result = "shown";
        } catch (const std::exception&) {
            result = "refused";
        }
        return Report(cpu, rss, read, result);
    }
    if (mode == QLatin1String("summary")) {
        LimitFromHere(ReaderMemory, ReaderSeconds);
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        formats::TUniInfoRec info{};
        result = formats::GetUniInfo(kind, path, info) ? "read" : "not-read";
        if (info.Valid) std::printf("size=%dx%d\n", int(info.Width), int(info.Height));
        return Report(cpu, rss, read, result);
    }
    if (mode == QLatin1String("viewer")) {
        controls::TImageFile view;
        view.resize(640, 480);
        // CPU is only a backstop against a hang.
        LimitFromHere(ViewerMemory, ViewerSeconds);
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        view.SetFileName(path);
        result = view.Empty() ? "not-shown" : "shown";
        return Report(cpu, rss, read, result);
    }
    if (mode.startsWith(QLatin1String("convert-"))) {
        struct TTarget {
            const char* Mode;
            formats::TImageFormat Format;
        };
        static constexpr TTarget Targets[] = {{"convert-gif", formats::ifGIF},
                                              {"convert-jpeg", formats::ifJPEG},
                                              {"convert-bmp", formats::ifBMP}};
        const auto found = std::find_if(std::begin(Targets), std::end(Targets),
                                        [&](const TTarget& t) { return mode == QLatin1String(t.Mode); });
        if (found == std::end(Targets)) {
            std::fprintf(stderr, "unknown mode\n");
            return 2;
        }
        const formats::TImageFormat format = found->Format;
        const QString target = QDir::tempPath() + QStringLiteral("/hostile-probe-%1%2")
                                                      .arg(::getpid())
                                                      .arg(formats::ImageFormatExts[format].toLower());
        LimitFromHere(ViewerMemory, ViewerSeconds);
        const double cpu = CpuSeconds();
        const long rss = PeakResident();
        const long long read = BytesRead();
        {
            browser::TCImage image;
            if (image.LoadFromFile(path) != browser::ConvertOK)
                result = "refused";
            else if (image.SaveToFile(target, format, browser::TConvertOptions{}) != browser::ConvertOK)
                result = "not-saved";
            else
                result = "converted";
        }
        QFile::remove(target);
        return Report(cpu, rss, read, result);
    }
    if (mode == QLatin1String("painter")) {
        controls::TImageFile view;
        view.resize(640, 480);
        view.show();
        LimitFromHere(ViewerMemory, ViewerSeconds);
        view.SetFileName(path);
        if (view.Empty()) return Report(CpuSeconds(), PeakResident(), BytesRead(), "not-shown");
        // A still picture has no painter.
        if (!view.Animated()) return Report(CpuSeconds(), PeakResident(), BytesRead(), "still");
        formats::TGIFWorkCounts& counts = formats::GIFWorkCounts();
        counts.Reset();
        const double cpu = CpuSeconds();
        const long long readAtPlay = BytesRead();
        const long loaded = ResidentNow();
        long peak = loaded;
        const int frames = view.GIFImage() ? view.GIFImage()->Frames().Count() : 0;
        const std::uint64_t wanted =
            std::min<std::uint64_t>(PainterFrames, std::uint64_t(std::max(frames, 1)));
        const auto start = std::chrono::steady_clock::now();
        const auto elapsedMs = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         start)
                .count();
        };
        platform::PumpUntil([&] {
            peak = std::max(peak, ResidentNow());
            return counts.FramesComposed.load() >= wanted || view.AnimState() == 3 ||
                   elapsedMs() > PainterWallMs;
        });
        const double wall = double(elapsedMs()) / 1000.0;
        const double used = CpuSeconds() - cpu;
        std::printf("frames=%llu of %d pixels=%llu rows=%llu growth=%ld cores=%.2f wall=%.3f\n",
                    static_cast<unsigned long long>(counts.FramesComposed.load()), frames,
                    static_cast<unsigned long long>(counts.PixelsComposed.load()),
                    static_cast<unsigned long long>(counts.RowsDecoded.load()), (peak - loaded) / MB,
                    wall > 0 ? used / wall : 0.0, wall);
        const bool played = counts.FramesComposed.load() >= wanted || view.AnimState() == 3;
        result = played ? "played" : "stalled";
        const long long read = BytesRead();
        std::printf("cpu=%.3f rss=%ld read=%lld result=%s\n", used, (peak - loaded) / MB,
                    read < 0 || readAtPlay < 0 ? -1LL : read - readAtPlay, result);
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 2;
}
