// Expanding a folder with 10,000 subfolders in the folder tree (read them,
// sort them, look one level into each for its expand button), against
// find(1) listing the same two levels. Median of alternating runs.
#include "bench/Interface.h"
#include "bench/Timing.h"
#include "controls/DirTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using lumi::bench::Median;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/root");
    const QString big = root + QStringLiteral("/big");
    for (int i = 0; i < 10000; ++i) {
        const QString d = big + QStringLiteral("/Folder %1").arg(i * 7919 % 10000, 5, 10, QLatin1Char('0'));
        QDir().mkpath(i % 10 == 0 ? d + QStringLiteral("/inner") : d);
    }
    lumi::bench::UseOneDrive(root);
    lumi::controls::TDirTree tree;
    tree.resize(300, 600);
    tree.show();
    tree.SetDirectory(big);
    auto* node = tree.FindPathNode(big);

    std::vector<double> ours, peer;
    for (int run = 0; run < 7; ++run) {
        node->setExpanded(false);
        tree.RefreshNode(node); // back to unread: the next expansion reads it afresh
        lumi::controls::TDirTreeNode* again = tree.FindPathNode(big);
        qDeleteAll(again->takeChildren());
        again->Read = false;
        again->addChild(new lumi::controls::TDirTreeNode(lumi::controls::nkPlaceholder));
        QElapsedTimer t;
        t.start();
        again->setExpanded(true);
        QCoreApplication::processEvents(); // lay out and paint what is shown
        ours.push_back(t.nsecsElapsed() / 1e6);
        if (again->childCount() != 10000) {
            std::fprintf(stderr, "expected 10000 children, got %d\n", again->childCount());
            return 1;
        }
        node = again;

        t.restart();
        QProcess find;
        find.start(QStringLiteral("find"),
                   {big, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-maxdepth"),
                    QStringLiteral("2"), QStringLiteral("-type"), QStringLiteral("d")});
        find.waitForFinished(-1);
        find.readAllStandardOutput();
        peer.push_back(t.nsecsElapsed() / 1e6);
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("expand 10000 subfolders: ours %.1f ms\n", o);
    std::printf("find -maxdepth 2 -type d: %.1f ms\n", p);
    std::printf("ratio find %.2f\n", o / p);
    return 0;
}
