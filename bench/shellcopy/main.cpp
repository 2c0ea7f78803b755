// Copying a folder of 200 files (64 MB) with the shell file operations
// (temporary file, times and modes kept) against cp -rp. Median of
// alternating runs into fresh target folders.
#include "bench/Timing.h"
#include "platform/ShellFileOp.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using lumi::bench::Median;

int main(int argc, char** argv) {
    // Set before the application object is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src/album");
    QDir().mkpath(src);
    // 200 files of 327,680 bytes each make 65,536,000 bytes; the loop fills the block with varying
    // bytes rather than zeros.
    QByteArray block(320 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + (i >> 7));
    for (int i = 0; i < 200; ++i) {
        // Zero-padded to three digits: img000.jpg to img199.jpg.
        QFile f(src + QStringLiteral("/img%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // Sets the first byte to the file's index, so no two of the 200 files have the same
        // content.
        block[0] = char(i);
        f.write(block);
    }
    std::vector<double> ours, peer;
    for (int run = 0; run < 5; ++run) {
        // Each run copies into fresh folders, first with ours and then with cp, and removes both
        // targets at its end so disk use does not grow across runs.
        const QString a = tmp.path() + QStringLiteral("/ours%1").arg(run);
        const QString b = tmp.path() + QStringLiteral("/cp%1").arg(run);
        QDir().mkpath(a);
        QDir().mkpath(b);
        QElapsedTimer t;
        t.start();
        // Any result other than frDone ends the program with 1, while cp's exit code is not
        // checked.
        if (lumi::platform::ShellFileOperation(lumi::platform::foCopy, {src}, {a},
                                               lumi::platform::fofNoConfirmation |
                                                   lumi::platform::fofSilent) != lumi::platform::frDone)
            return 1;
        ours.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-rp"), src, b});
        peer.push_back(t.nsecsElapsed() / 1e6);
        QDir(a).removeRecursively();
        QDir(b).removeRecursively();
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("copy 200 files, 64 MB: ours %.1f ms\n", o);
    std::printf("cp -rp: %.1f ms\n", p);
    // A value above 1 means our copy took longer than cp.
    std::printf("ratio cp %.2f\n", o / p);
    return 0;
}
