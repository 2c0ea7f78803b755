// lumi-browse DIR [--runs N] [--size 1..5] [--width W --height H]: opens the
// browser's main window offscreen over DIR in the list view and times the
// switch to the thumbnail view: from the command to the moment the last cell
// of the first screenful has been painted with its thumbnail, and the longest
// interval the interface thread was blocked while the worker made the
// window's thumbnails (sampled by a 5 ms timer). Each run leaves the view
// again, which drops every thumbnail, so every run starts from nothing.
// Beside the times it prints the work, which another load on the machine
// does not stretch: the CPU time of the process and of the interface
// thread for each run (up to the end of the worker), and the most threads
// the process ran at once.
// The offscreen screen is made the asked window size (the platform's
// configuration file), so the window really gets that size.
#include "bench/Interface.h"
#include "bench/Timing.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/DJPEGThread.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/ui/Application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <vector>

using namespace lumi;
using lumi::bench::Median;
using lumi::bench::PumpFor;

namespace {

double CpuMs(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The process's threads now, from its status file.
int ThreadCount() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The screen is made before the application object exists, so the
    // options are read from argv directly.
    int runs = 5, size = 3, width = 1024, height = 768;
    for (int i = 2; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(std::atoi(argv[++i]), 1);
        else if (!std::strcmp(argv[i], "--size"))
            size = std::clamp(std::atoi(argv[++i]), 1, 5);
        else if (!std::strcmp(argv[i], "--width"))
            width = std::max(std::atoi(argv[++i]), 200);
        else if (!std::strcmp(argv[i], "--height"))
            height = std::max(std::atoi(argv[++i]), 200);
    }
    // The window reads and may write settings: keep them away from the user's.
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // Without a configuration the offscreen screen is 800 x 800 and a larger
    // window is cut down to it.
    const QString screenConfig = home.path() + "/screen.json";
    {
        QFile f(screenConfig);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(QStringLiteral("{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, \"width\": %1, "
                               "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
                    .arg(width)
                    .arg(height)
                    .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).toUtf8());
    platform::TApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo(args[1]).isDir()) {
        std::fprintf(stderr, "usage: lumi-browse DIR [--runs N] [--size 1..5] [--width W --height H]\n");
        return 2;
    }
    const QString dir = QFileInfo(args[1]).absoluteFilePath();

    browser::ResetSettings();
    browser::Settings.ViewMode = browser::vmList;
    browser::Settings.ShowPreview = false;
    browser::Settings.ThumbSize = static_cast<controls::TThumbSize>(size);
    browser::Settings.TopLeft = {0, 0};
    browser::Settings.BottomRight = {width, height};
    controls::SetThumbSettingsProvider([] {
        return controls::TThumbSettings{browser::Settings.ThumbOptions, browser::Settings.GrayscaleThumbs,
                                        browser::Settings.ThumbCount};
    });

    browser::TMainForm form;
    form.SetParams({dir});
    form.show();
    if (!PumpFor([&] { return form.Ui().FileList->Directory() == dir && form.Ui().FileList->Count() > 0; },
                 60000)) {
        std::fprintf(stderr, "lumi-browse: %s lists no image files\n", qPrintable(dir));
        return 1;
    }
    const int count = form.Ui().FileList->Count();

    // The cells of the first screenful and when the last of them got its picture.
    std::vector<char> painted;
    int screenful = 0, paintedCount = 0;
    QElapsedTimer clock;
    double screenDone = -1, firstDone = -1;
    const auto needBmp = form.Ui().ImgGrid->OnNeedBmp;
    form.Ui().ImgGrid->OnNeedBmp = [&](controls::TImgGrid* grid, int index, const QImage*& bitmap,
                                       bool& error) {
        needBmp(grid, index, bitmap, error);
        if (bitmap && index >= 0 && index < screenful && !painted[std::size_t(index)]) {
            painted[std::size_t(index)] = 1;
            if (paintedCount == 0) firstDone = double(clock.nsecsElapsed()) / 1e6;
            if (++paintedCount == screenful) screenDone = double(clock.nsecsElapsed()) / 1e6;
        }
    };

    // The interface thread's longest wait between two 5 ms ticks.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QElapsedTimer sinceTick;
    double longest = 0;
    int threads = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        threads = std::max(threads, ThreadCount());
    });

    // One untimed pass learns the screenful and warms the file cache.
    form.VorschaubilderClick();
    PumpFor([] { return !controls::ThumbThreadRunning.load(); }, 600000);
    screenful = std::min(form.Ui().ImgGrid->VisibleRows() * form.Ui().ImgGrid->VisibleColumns(), count);
    const int cols = form.Ui().ImgGrid->VisibleColumns(), rows = form.Ui().ImgGrid->VisibleRows();
    form.ListeClick();
    if (screenful <= 0) {
        std::fprintf(stderr, "lumi-browse: the grid shows no cell\n");
        return 1;
    }

    std::vector<double> firstScreen, firstCell, blocks, cpu, uiCpu;
    for (int r = 0; r < runs; ++r) {
        painted.assign(std::size_t(screenful), 0);
        paintedCount = 0;
        screenDone = -1;
        firstDone = -1;
        const double cpuStart = CpuMs(RUSAGE_SELF), uiStart = CpuMs(RUSAGE_THREAD);
        longest = 0;
        sinceTick.start();
        tick.start();
        clock.start();
        form.VorschaubilderClick();
        PumpFor([&] { return screenDone >= 0 && !controls::ThumbThreadRunning.load(); }, 600000);
        tick.stop();
        cpu.push_back(CpuMs(RUSAGE_SELF) - cpuStart);
        uiCpu.push_back(CpuMs(RUSAGE_THREAD) - uiStart);
        firstCell.push_back(firstDone);
        // The last wait up to the tick that saw the end counts too.
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        firstScreen.push_back(screenDone);
        blocks.push_back(longest);
        form.ListeClick();
    }

    const QSize screen =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
    std::printf("lumi-browse: %d files, thumbnails of %d pixels, %dx%d window asked, %dx%d got on a %dx%d "
                "screen, %d x %d cells on screen\n",
                count, controls::ThumbImageSizes[std::size_t(size)], width, height, form.width(),
                form.height(), screen.width(), screen.height(), cols, rows);
    std::printf(
        "first screenful drawn: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs (target 300 ms)\n",
        Median(firstScreen), *std::min_element(firstScreen.begin(), firstScreen.end()),
        *std::max_element(firstScreen.begin(), firstScreen.end()), runs);
    std::printf(
        "first cell drawn: median %.1f ms; CPU time a run (the whole walk): median %.0f ms, interface "
        "thread %.0f ms; threads at most %d\n",
        Median(firstCell), Median(cpu), Median(uiCpu), threads);
    std::printf("longest interface block while the worker ran: %.1f ms worst, %.1f ms median of runs (target "
                "50 ms)\n",
                *std::max_element(blocks.begin(), blocks.end()), Median(blocks));
    return 0;
}
