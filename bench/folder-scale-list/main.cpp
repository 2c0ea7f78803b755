// folder-scale-list WORK N [--runs R]: a folder of N image files (hard links
// to WORK/src/p1.jpg .. p4.jpg, made in a shuffled order under names that
// sort differently from it, and one file in fifty of a kind the list leaves
// out) shown by the browser's main window, maximised on a 1920 x 1080
// offscreen screen in the thumbnail view. Each run changes from an empty
// folder to the big one and times: the first screenful of cells painted with
// their thumbnails, the whole list present and sorted, and the longest time
// the interface thread went without running a 5 ms timer. Alternating with
// it, the peer: find DIR -maxdepth 1 -printf '%s %T@ %f\n' | sort, which
// reads every entry's status and sorts the names, as the list must.
// Prints medians and the process's peak RSS, then `ratio find` of the whole
// sorted list against the peer.
#include "bench/Interface.h"
#include "bench/Timing.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/StatusBar.h"
#include "controls/DJPEGThread.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/NameCompare.h"
#include "platform/ui/Application.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

using namespace lumi;
using lumi::bench::Median;
using lumi::bench::PumpFor;

namespace {

// The folder of n files; the names it lists. Names are made in the order
// k * stride mod n, a shuffle that needs no table.
int MakeFolder(const QString& work, int n, const QString& folder) {
    if (QFile::exists(folder + QStringLiteral("/.complete"))) return int(n - n / 50);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::vector<QByteArray> sources;
    for (int i = 1; i <= 4; ++i)
        sources.push_back(QFile::encodeName(work + QStringLiteral("/src/p%1.jpg").arg(i)));
    long long stride = 7919;
    while (std::gcd(stride, (long long)n) != 1)
        stride += 2;
    const QByteArray dir = QFile::encodeName(folder);
    int listed = 0;
    char name[4096];
    for (long long i = 0; i < n; ++i) {
        const long long k = (i * stride) % n;
        const bool other = k % 50 == 49;
        std::snprintf(name, sizeof name, "%s/IMG_%07lld.%s", dir.constData(), k, other ? "txt" : "jpg");
        if (::link(sources[std::size_t(k % 4)].constData(), name) != 0 && errno != EEXIST) {
            std::perror(name);
            std::exit(2);
        }
        if (!other) ++listed;
    }
    QFile mark(folder + QStringLiteral("/.complete"));
    if (!mark.open(QIODevice::WriteOnly)) std::exit(2);
    return listed;
}

double PeakRssMB() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: folder-scale-list WORK N [--runs R]\n");
        return 2;
    }
    const int n = std::max(1, std::atoi(argv[2]));
    int runs = 5;
    for (int i = 3; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(std::atoi(argv[++i]), 1);
    const QString work = QString::fromLocal8Bit(argv[1]);
    const QString big = work + QStringLiteral("/n%1").arg(n);
    const QString empty = work + QStringLiteral("/empty");
    QDir().mkpath(empty);
    const int expected = MakeFolder(work, n, big);

    // The window reads and may write settings: keep them away from the user's.
    const QString home = work + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    const QString screenConfig = home + "/screen.json";
    {
        QFile f(screenConfig);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write("{\"screens\": [{\"name\": \"bench\", \"x\": 0, \"y\": 0, \"width\": 1920, \"height\": 1080, "
                "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n");
    }
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).toUtf8());
    platform::TApplication app(argc, argv);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    browser::ResetSettings();
    browser::Settings.ViewMode = browser::vmThumbnails;
    browser::Settings.ShowPreview = false;
    controls::SetThumbSettingsProvider([] {
        return controls::TThumbSettings{browser::Settings.ThumbOptions, browser::Settings.GrayscaleThumbs,
                                        browser::Settings.ThumbCount};
    });

    browser::TMainForm form;
    form.SetParams({empty});
    form.showMaximized();
    if (!PumpFor([&] { return form.Ui().FileList->Directory() == empty; }, 60000)) {
        std::fprintf(stderr, "folder-scale-list: the window did not open %s\n", qPrintable(empty));
        return 1;
    }

    std::vector<char> painted;
    int screenful = 0, paintedCount = 0;
    QElapsedTimer clock;
    double screenDone = -1;
    const auto needBmp = form.Ui().ImgGrid->OnNeedBmp;
    form.Ui().ImgGrid->OnNeedBmp = [&](controls::TImgGrid* grid, int index, const QImage*& bitmap,
                                       bool& error) {
        needBmp(grid, index, bitmap, error);
        if (bitmap && index >= 0 && index < screenful && std::size_t(index) < painted.size() &&
            !painted[std::size_t(index)] && form.Ui().FileList->Directory() == big) {
            painted[std::size_t(index)] = 1;
            if (++paintedCount == screenful) screenDone = double(clock.nsecsElapsed()) / 1e6;
        }
    };
    const auto listDone = [&] {
        return form.Ui().FileList->Directory() == big && form.Ui().FileList->Count() == expected &&
               !form.Ui().FileList->Reading();
    };

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QElapsedTimer sinceTick;
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });

    const auto peer = [&] {
        QProcess p;
        const QString cmd =
            QStringLiteral("find '%1' -maxdepth 1 -printf '%s %T@ %f\\n' | sort > /dev/null").arg(big);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd});
        p.waitForFinished(-1);
        return double(t.nsecsElapsed()) / 1e6;
    };

    std::vector<double> firstScreen, fullList, blocks, peers;
    // One more run than asked: the first learns the screenful and is not counted.
    for (int r = 0; r <= runs; ++r) {
        form.Ui().DirTree->SetDirectory(empty);
        PumpFor([&] { return form.Ui().FileList->Directory() == empty && !form.Ui().FileList->Reading(); },
                600000);
        PumpFor([] { return !controls::ThumbThreadRunning.load(); }, 600000);
        if (r > 0) peers.push_back(peer());

        paintedCount = 0;
        screenDone = screenful > 0 ? -1 : 0;
        longest = 0;
        double listTime = -1;
        sinceTick.start();
        tick.start();
        clock.start();
        painted.assign(std::size_t(screenful), 0);
        form.Ui().DirTree->SetDirectory(big);
        PumpFor(
            [&] {
                if (listTime < 0 && listDone()) listTime = double(clock.nsecsElapsed()) / 1e6;
                return listTime >= 0 && screenDone >= 0;
            },
            600000);
        tick.stop();
        longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
        if (r == 0) {
            screenful =
                std::min(form.Ui().ImgGrid->VisibleRows() * form.Ui().ImgGrid->VisibleColumns(), expected);
            continue;
        }
        firstScreen.push_back(screenDone);
        fullList.push_back(listTime);
        blocks.push_back(longest);
    }

    // The list must be whole and in display order.
    bool sorted = form.Ui().FileList->Count() == expected;
    for (int i = 1; sorted && i < form.Ui().FileList->Count(); ++i)
        sorted = platform::DisplayNameLess(form.Ui().FileList->Item(i - 1)->Caption(),
                                           form.Ui().FileList->Item(i)->Caption());
    const double rss = PeakRssMB();
    std::printf("folder-scale-list: %d entries, %d listed, %d x %d cells on a %dx%d window, %s\n", n,
                expected, form.Ui().ImgGrid->VisibleColumns(), form.Ui().ImgGrid->VisibleRows(), form.width(),
                form.height(), sorted ? "list whole and sorted" : "LIST WRONG");
    std::printf("first screenful of thumbnails: median %.0f ms, best %.0f ms over %d runs\n",
                Median(firstScreen), *std::min_element(firstScreen.begin(), firstScreen.end()), runs);
    std::printf("whole sorted list: median %.0f ms, best %.0f ms\n", Median(fullList),
                *std::min_element(fullList.begin(), fullList.end()));
    std::printf("longest interface block: median %.0f ms, worst %.0f ms\n", Median(blocks),
                *std::max_element(blocks.begin(), blocks.end()));
    std::printf("peak RSS: %.0f MB\n", rss);
    std::printf("find | sort: median %.0f ms\n", Median(peers));
    std::printf("ratio find %.3f\n", Median(fullList) / Median(peers));
    return sorted ? 0 : 1;
}
