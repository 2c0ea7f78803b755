// slow-share-bench SHARE CONTROL LOCAL [--local-files N] [--hold-ms MS] [--runs R]:
// the browser's main window (offscreen, 1920 x 1050, thumbnail view) over a
// slow share and over a large local folder, timed by what the user sees.
//
// SHARE is a folder of photos seen through the slow share (the FUSE program
// slow_share, mounted by the run script), CONTROL its command FIFO. The
// window opens SHARE twice, once as it is and once with the share stopped
// for MS milliseconds (4000) from the moment of the open, and prints each
// time: the time until the list is complete, until the first screenful of
// cells is drawn with thumbnails, the longest gap of a 10 ms timer on the
// interface thread, and the calls the share answered per file; beside it
// find SHARE -printf '%f %s %T@\n' | sort over the same share, ending with
// `ratio find` (the complete list against find). It also times the first
// 20 thumbnails drawn, the longest gap while a folder of the share is chosen
// with the share stopped, and how long the program takes to end when its
// window is closed with the share stopped (a child run of this program,
// --close-probe opening|shown, that closes the window while the share's
// folder is being opened, or shown and refreshed, and ends as Pixorama does).
// It also times F5 on the share's folder while the share is stopped.
// With R runs (1) each figure is printed per run and as the median.
//
// --local-files 0 leaves out the local folder.
//
// LOCAL is made a folder of N (100,000) empty .jpg files; the window opens
// it and prints the longest freeze of F5, of a new file appearing (and the
// time until it is listed), of switching to the detail view, to the list
// view, and of sorting by size, time and name.
#include "bench/Interface.h"
#include "bench/Timing.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "controls/DJPEGThread.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImgGrid.h"
#include "platform/ui/Application.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumi;
using lumi::bench::PumpFor;

namespace {

// Commands to the share's FIFO, one a line.
class TShareControl {
public:
    explicit TShareControl(std::string fifo) : FFifo(std::move(fifo)) {}
    void Command(const std::string& line) const {
        const int fd = ::open(FFifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
    // Stops the share, and returns once the stop is in force: the share
    // takes its commands in order, and answers the counts after the stop.
    void Hold() {
        Command("hold");
        Counts();
    }
    // The calls answered since the last reset, by kind.
    std::map<std::string, long> Counts() {
        const std::string path = FFifo + ".stats" + std::to_string(++FSerial);
        Command("stats " + path);
        std::map<std::string, long> counts;
        QElapsedTimer t;
        t.start();
        while (::access(path.c_str(), R_OK) != 0) {
            if (t.elapsed() > 10000) return counts;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(path);
        std::string kind;
        long n;
        while (in >> kind >> n)
            counts[kind] = n;
        ::unlink(path.c_str());
        return counts;
    }

private:
    std::string FFifo;
    int FSerial = 0;
};

// The interface thread's longest wait between two ticks of a 10 ms timer.
class TFreezeMeter {
public:
    TFreezeMeter() {
        FTick.setTimerType(Qt::PreciseTimer);
        FTick.setInterval(10);
        QObject::connect(&FTick, &QTimer::timeout, [this] {
            FLongest = std::max(FLongest, Since());
            FSince.restart();
        });
    }
    void Start() {
        FLongest = 0;
        FSince.start();
        FTick.start();
    }
    // The longest gap, the wait up to now included.
    double Stop() {
        FTick.stop();
        return std::max(FLongest, Since());
    }

private:
    double Since() const { return double(FSince.nsecsElapsed()) / 1e6; }
    QTimer FTick;
    QElapsedTimer FSince;
    double FLongest = 0;
};

double FindSort(const QString& dir) {
    QProcess p;
    const QString cmd = QStringLiteral("find '%1' -printf '%f %s %T@\\n' | sort > /dev/null").arg(dir);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), cmd});
    p.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e6;
}

int CountImages(const QString& dir) {
    return int(QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files).size());
}

// The figures of one kind over the runs, printed at the end as medians.
struct TFigures {
    std::vector<std::string> Order;
    std::map<std::string, std::vector<double>> Runs;
    void Add(const std::string& name, double value) {
        if (!Runs.count(name)) Order.push_back(name);
        Runs[name].push_back(value);
    }
    void Print() const {
        for (const auto& name : Order) {
            const auto& runs = Runs.at(name);
            std::string each;
            for (const double v : runs)
                each += (each.empty() ? "" : " ") + QString::number(v, 'f', 3).toStdString();
            std::printf("median %s: %.3f (runs: %s)\n", name.c_str(), bench::Median(runs), each.c_str());
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: slow-share-bench SHARE CONTROL LOCAL [--local-files N] [--hold-ms MS] [--runs R]\n");
        return 2;
    }
    // Each figure shows as it is taken, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int localFiles = 100000, holdMs = 4000, runs = 1;
    QString closeProbe;
    for (int i = 4; i < argc; ++i) {
        if (i + 1 >= argc)
            break;
        else if (!std::strcmp(argv[i], "--close-probe"))
            closeProbe = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--local-files"))
            localFiles = std::max(std::atoi(argv[++i]), 0);
        else if (!std::strcmp(argv[i], "--hold-ms"))
            holdMs = std::max(std::atoi(argv[++i]), 0);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(std::atoi(argv[++i]), 1);
    }
    const QString share = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    TShareControl control(argv[2]);
    const QString local = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    const QString work = local + QStringLiteral(".home");
    const QString empty = work + QStringLiteral("/empty");
    QDir().mkpath(empty);

    // The window reads and may write settings: keep them away from the user's.
    qputenv("XDG_CONFIG_HOME", (work + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (work + "/data").toUtf8());
    const QString screenConfig = work + "/screen.json";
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
    browser::Settings.TopLeft = {0, 0};
    browser::Settings.BottomRight = {1920, 1050};
    controls::SetThumbSettingsProvider([] {
        return controls::TThumbSettings{browser::Settings.ThumbOptions, browser::Settings.GrayscaleThumbs,
                                        browser::Settings.ThumbCount};
    });

    const int shareFiles = CountImages(share);
    if (shareFiles == 0) {
        std::fprintf(stderr, "slow-share-bench: no photos in %s\n", qPrintable(share));
        return 1;
    }

    browser::TMainForm form;
    form.SetParams({empty});
    form.show();
    if (!PumpFor([&] { return form.Ui().FileList->Directory() == empty; }, 60000)) {
        std::fprintf(stderr, "slow-share-bench: the window did not open %s\n", qPrintable(empty));
        return 1;
    }
    if (!closeProbe.isEmpty()) {
        // The share stops, the window asks it for the folder (or for the
        // shown folder again), and once a call of it waits in the share the
        // window closes; the parent times from "closing" to this process's
        // end, as Pixorama's own main ends.
        // Each step runs from the loop, the choice and the refresh from
        // timers of their own: they may wait in a loop of their own until the
        // share answers, and a timer does not fire inside its own call.
        enum { listing, refreshing, waiting, closing } step = listing;
        const bool shown = closeProbe == QStringLiteral("shown");
        // The empty folder's read has ended first: its end arms the folder
        // monitor on the folder the tree shows by then.
        PumpFor([&] { return !form.Ui().FileList->Reading(); }, 60000);
        PumpFor([] { return !controls::ThumbThreadRunning.load(); }, 60000);
        PumpFor([] { return false; }, 300);
        QTimer::singleShot(0, &form, [&] {
            if (!shown) {
                control.Hold();
                step = waiting;
            }
            form.Ui().DirTree->SetDirectory(share);
        });
        QTimer steps;
        QObject::connect(&steps, &QTimer::timeout, &form, [&] {
            if (step == listing && form.Ui().FileList->Directory() == share &&
                form.Ui().FileList->Count() == shareFiles && !form.Ui().FileList->Reading()) {
                step = refreshing;
                QTimer::singleShot(0, &form, [&] {
                    control.Hold();
                    step = waiting;
                    form.Ui().RefreshItem->trigger();
                });
            } else if (step == waiting && control.Counts()["waiting"] > 0) {
                step = closing;
                std::printf("closing\n");
                std::fflush(stdout);
                form.close();
            }
        });
        steps.start(50);
        return platform::RunToEnd();
    }
    std::printf("slow-share: window %dx%d\n", form.width(), form.height());

    // When each cell was first drawn with its thumbnail, for the folder shown.
    QString timed;
    std::vector<double> paintedAt;
    QElapsedTimer clock;
    const auto needBmp = form.Ui().ImgGrid->OnNeedBmp;
    form.Ui().ImgGrid->OnNeedBmp = [&](controls::TImgGrid* grid, int index, const QImage*& bitmap,
                                       bool& error) {
        needBmp(grid, index, bitmap, error);
        if (bitmap && index >= 0 && std::size_t(index) < paintedAt.size() &&
            paintedAt[std::size_t(index)] < 0 && form.Ui().FileList->Directory() == timed)
            paintedAt[std::size_t(index)] = double(clock.nsecsElapsed()) / 1e6;
    };
    TFreezeMeter meter;
    const auto showEmpty = [&] {
        form.Ui().DirTree->SetDirectory(empty);
        PumpFor([&] { return form.Ui().FileList->Directory() == empty && !form.Ui().FileList->Reading(); },
                120000);
        PumpFor([] { return !controls::ThumbThreadRunning.load(); }, 120000);
    };

    // ---- the share
    double plainRatio = -1;
    TFigures figures;
    for (int run = 0; run < runs; ++run) {
        for (const bool hold : {false, true}) {
            showEmpty();
            const double find = FindSort(share);
            control.Command("reset");
            timed = share;
            paintedAt.assign(std::size_t(shareFiles), -1);
            double listed = -1, screen = -1, first20 = -1;
            std::thread release;
            if (hold) control.Hold();
            meter.Start();
            clock.start();
            if (hold)
                release = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                    control.Command("release");
                });
            form.Ui().DirTree->SetDirectory(share);
            const bool done = PumpFor(
                [&] {
                    if (listed < 0 && form.Ui().FileList->Directory() == share &&
                        form.Ui().FileList->Count() == shareFiles && !form.Ui().FileList->Reading())
                        listed = double(clock.nsecsElapsed()) / 1e6;
                    // The latest of the first n cells drawn, or -1 while one is not.
                    const auto drawn = [&](int n) {
                        double last = 0;
                        for (int i = 0; i < n && last >= 0; ++i)
                            last = paintedAt[std::size_t(i)] < 0 ? -1
                                                                 : std::max(last, paintedAt[std::size_t(i)]);
                        return n > 0 ? last : -1;
                    };
                    if (first20 < 0) first20 = drawn(std::min(20, shareFiles));
                    if (listed >= 0 && screen < 0) {
                        const int cells =
                            std::min(form.Ui().ImgGrid->VisibleRows() * form.Ui().ImgGrid->VisibleColumns(),
                                     shareFiles);
                        screen = drawn(cells);
                    }
                    return listed >= 0 && screen >= 0 && first20 >= 0;
                },
                90000 + holdMs);
            const double freeze = meter.Stop();
            if (release.joinable()) release.join();
            auto counts = control.Counts();
            const long status = counts["getattr"] + counts["access"] + counts["readlink"];
            long all = 0;
            for (const auto& [kind, n] : counts)
                if (kind != "waiting") all += n;
            const char* label = hold ? "share held" : "share";
            std::printf("%s: %d photos, 2 ms a call%s%s\n", label, shareFiles,
                        hold ? QStringLiteral(", stopped %1 ms at the open").arg(holdMs).toUtf8().constData()
                             : "",
                        done ? "" : ", NOT DONE within the time allowed");
            std::printf("%s: list complete %.0f ms, first 20 thumbnails drawn %.0f ms, first screenful drawn "
                        "%.0f ms, longest freeze %.0f ms\n",
                        label, listed, first20, screen, freeze);
            std::printf("%s: calls per file %.2f status (getattr %ld, access %ld, readlink %ld), %.2f in all "
                        "(readdir %ld, open %ld, read %ld)\n",
                        label, double(status) / shareFiles, counts["getattr"], counts["access"],
                        counts["readlink"], double(all) / shareFiles, counts["readdir"], counts["open"],
                        counts["read"]);
            std::printf("%s: find | sort %.0f ms\n", label, find);
            const double ratio = listed >= 0 ? listed / find : -1;
            if (!hold) plainRatio = ratio;
            std::printf("%s: ratio find %.3f, first 20 thumbnails against find %.3f\n", label, ratio,
                        first20 >= 0 ? first20 / find : -1);
            const std::string l = label;
            figures.Add(l + ": find | sort ms", find);
            figures.Add(l + ": list complete ms", listed);
            figures.Add(l + ": first 20 thumbnails ms", first20);
            figures.Add(l + ": first screenful ms", screen);
            figures.Add(l + ": longest freeze ms", freeze);
            figures.Add(l + ": status calls per file", double(status) / shareFiles);
            figures.Add(l + ": list complete / find", ratio);
            figures.Add(l + ": first 20 thumbnails / find", first20 >= 0 ? first20 / find : -1);
        }

        // A folder of the share chosen while the share is stopped: the gap of
        // the timer over the stop, then the list once it answers again.
        {
            showEmpty();
            timed.clear();
            control.Hold();
            meter.Start();
            QElapsedTimer t;
            t.start();
            // Released from another thread: choosing may not return before.
            std::thread release([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                control.Command("release");
            });
            form.Ui().DirTree->SetDirectory(share);
            const double returned = double(t.nsecsElapsed()) / 1e6;
            PumpFor([&] { return t.elapsed() >= 2000; }, 2000 + 1000);
            const double freeze = meter.Stop();
            release.join();
            const bool listed = PumpFor(
                [&] {
                    return form.Ui().FileList->Directory() == share &&
                           form.Ui().FileList->Count() == shareFiles && !form.Ui().FileList->Reading();
                },
                90000);
            std::printf("chosen while stopped: longest freeze %.0f ms over a 2000 ms stop, the choice "
                        "returned after %.0f ms%s\n",
                        freeze, returned, listed ? "" : ", NOT LISTED after the release");
            figures.Add("chosen while stopped: the choice returned ms", returned);
            figures.Add("chosen while stopped: longest freeze ms", freeze);
        }

        // F5 on the share's folder, shown, while the share is stopped for
        // 2000 ms: the gap of the timer until the list is complete again.
        {
            control.Hold();
            meter.Start();
            QElapsedTimer t;
            t.start();
            std::thread release([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                control.Command("release");
            });
            form.Ui().RefreshItem->trigger();
            PumpFor([&] { return t.elapsed() >= 2000; }, 2000 + 1000);
            const bool listed = PumpFor(
                [&] {
                    return form.Ui().FileList->Directory() == share &&
                           form.Ui().FileList->Count() == shareFiles && !form.Ui().FileList->Reading();
                },
                90000);
            const double freeze = meter.Stop();
            release.join();
            std::printf("F5 while stopped: longest freeze %.0f ms over a 2000 ms stop%s\n", freeze,
                        listed ? "" : ", NOT LISTED after the release");
            figures.Add("F5 while stopped: longest freeze ms", freeze);
        }

        // The window closed with the share stopped: a child run of this program.
        for (const char* mode : {"opening", "shown"}) {
            showEmpty();
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                         QString::fromLocal8Bit(argv[3]), QStringLiteral("--close-probe"),
                         QString::fromLatin1(mode)});
            QElapsedTimer t;
            double ended = -1;
            bool closing = false;
            QByteArray out;
            QElapsedTimer limit;
            limit.start();
            while (limit.elapsed() < 15000) {
                if (!closing) {
                    child.waitForReadyRead(100);
                    out += child.readAllStandardOutput();
                    if (out.contains("closing\n")) {
                        closing = true;
                        t.start();
                    }
                    if (child.state() == QProcess::NotRunning) break;
                } else {
                    if (child.waitForFinished(10000)) ended = double(t.nsecsElapsed()) / 1e6;
                    break;
                }
            }
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(5000);
            }
            control.Command("release");
            std::printf(
                "closed while stopped (%s): the process ended %.0f ms after the close%s\n", mode, ended,
                ended < 0
                    ? (closing ? " (NOT ENDED within 10 s)" : " (the window never got to close within 15 s)")
                    : "");
            figures.Add(std::string("closed while stopped (") + mode + "): ms to the end", ended);
        }
    }
    timed.clear();
    figures.Print();
    if (localFiles == 0) {
        showEmpty();
        QDir(work).removeRecursively();
        std::printf("ratio find %.3f\n", plainRatio);
        return 0;
    }

    // ---- the local folder
    showEmpty();
    QDir(local).removeRecursively();
    QDir().mkpath(local);
    {
        const QByteArray dir = QFile::encodeName(local);
        char name[4096];
        for (int i = 0; i < localFiles; ++i) {
            std::snprintf(name, sizeof name, "%s/IMG_%07d.jpg", dir.constData(), (i * 7919) % localFiles);
            const int fd = ::open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
            // A few sizes and times, so that the sorts by them have work.
            if (fd >= 0) {
                if (i % 7 == 0 && ::ftruncate(fd, i % 5000) != 0) std::perror("ftruncate");
                ::close(fd);
            }
        }
    }
    browser::Settings.ViewMode = browser::vmList;
    form.ListeClick();
    int expected = localFiles;
    const auto settled = [&] {
        return form.Ui().FileList->Directory() == local && form.Ui().FileList->Count() == expected &&
               !form.Ui().FileList->Reading();
    };
    form.Ui().DirTree->SetDirectory(local);
    if (!PumpFor(settled, 300000)) {
        std::fprintf(stderr, "slow-share-bench: %s was not listed\n", qPrintable(local));
        return 1;
    }
    // Each action: the longest freeze from the command until the list has
    // settled and a half second more has passed for work the action left.
    const auto action = [&](const char* what, const std::function<void()>& run) {
        meter.Start();
        QElapsedTimer t;
        t.start();
        run();
        double done = -1;
        PumpFor(
            [&] {
                if (done < 0 && settled()) done = double(t.nsecsElapsed()) / 1e6;
                return done >= 0 && t.elapsed() >= done + 500;
            },
            120000);
        const double freeze = meter.Stop();
        std::printf("local %d files: %s: longest freeze %.0f ms, settled after %.0f ms%s\n", localFiles, what,
                    freeze, done, done < 0 ? " (NOT SETTLED)" : "");
    };
    action("F5", [&] { form.Ui().RefreshItem->trigger(); });
    action("a new file appearing", [&] {
        ++expected;
        QFile f(local + QStringLiteral("/IMG_new.jpg"));
        if (f.open(QIODevice::WriteOnly)) f.write("x");
    });
    action("detail view", [&] { form.DetailsClick(); });
    action("list view", [&] { form.ListeClick(); });
    action("sort by size", [&] { form.Ui().SizeSortItem->trigger(); });
    action("sort by time", [&] { form.Ui().TimeSortItem->trigger(); });
    action("sort by name", [&] { form.Ui().NameSortItem->trigger(); });
    showEmpty();
    QDir(local).removeRecursively();
    QDir(work).removeRecursively();
    std::printf("ratio find %.3f\n", plainRatio);
    return 0;
}
