// The folder tree at scale, each case against find(1) reading the same
// folders, in alternating runs:
// - subfolders made from outside in the shown (and expanded) folder, which
//   already holds a thousand, brought into the tree with a refresh of the
//   shown folder, laid out and painted; find lists and sorts that folder;
// - a folder 2,000 levels down chosen on a fresh tree; find walks the chain;
// - a folder of 100,000 subfolders expanded, laid out and painted; find
//   lists and sorts that folder.
#include "TreeScale.h"

#include "bench/Interface.h"
#include "bench/Timing.h"
#include "controls/DirTree.h"
#include "controls/Drives.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace lumi::bench {

namespace {

// A shown tree over the drive.
std::unique_ptr<controls::TDirTree> ShownTree() {
    auto tree = std::make_unique<controls::TDirTree>();
    tree->resize(300, 600);
    tree->show();
    QCoreApplication::processEvents();
    return tree;
}

// Milliseconds of a shell command line (find and sort) with its output dropped.
double TimeShell(const QString& line) {
    const auto start = Clock::now();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line + QStringLiteral(" >/dev/null")});
    p.waitForFinished(-1);
    return Millis(Clock::now() - start);
}

QString Quoted(const QString& path) {
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer,
            const char* peerName) {
    const double o = Median(ours), p = Median(peer);
    std::printf("%s: ours %.1f ms\n", what, o);
    std::printf("%s: %.1f ms\n", peerName, p);
    std::printf("ratio find %.2f\n", p > 0 ? o / p : 0.0);
    std::fflush(stdout);
}

void MakeFolders(const QString& folder, int count, const char* pattern, int step) {
    for (int i = 0; i < count; ++i)
        QDir().mkpath(
            folder + QLatin1Char('/') +
            QString::asprintf(pattern, static_cast<int>((static_cast<long long>(i) * step) % count)));
}

} // namespace

void BenchNewSubfolders(int count, int runs) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/root");
    QDir().mkpath(root);
    UseOneDrive(root);
    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        const QString shown = root + QStringLiteral("/run%1").arg(run);
        MakeFolders(shown, 1000, "Old %05d", 7);
        auto tree = ShownTree();
        tree->SetDirectory(shown);
        controls::TDirTreeNode* node = tree->Selected();
        node->setExpanded(true);
        QCoreApplication::processEvents();
        // Made from outside, in an order of their own.
        MakeFolders(shown, count, "New %05d", 7919);
        const auto start = Clock::now();
        tree->SyncChildren(node);
        QCoreApplication::processEvents();
        ours.push_back(Millis(Clock::now() - start));
        if (node->childCount() != count + 1000) {
            std::fprintf(stderr, "expected %d subfolders, got %d\n", count + 1000, node->childCount());
            std::exit(1);
        }
        tree.reset();
        peer.push_back(TimeShell(QStringLiteral("find %1 -maxdepth 1 -type d | sort").arg(Quoted(shown))));
        QDir(shown).removeRecursively();
    }
    char what[96];
    std::snprintf(what, sizeof what, "%d new subfolders in the shown folder", count);
    Report(what, ours, peer, "find -maxdepth 1 -type d | sort");
}

void BenchDeepFolder(int depth, int runs) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/r");
    QString deepest = root;
    for (int i = 0; i < depth; ++i)
        deepest += QStringLiteral("/d");
    QDir().mkpath(deepest);
    UseOneDrive(root);
    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        auto tree = ShownTree();
        const auto start = Clock::now();
        tree->SetDirectory(deepest);
        QCoreApplication::processEvents();
        ours.push_back(Millis(Clock::now() - start));
        if (tree->GetDirectory() != deepest) {
            std::fprintf(stderr, "the folder %d levels down was not chosen\n", depth);
            std::exit(1);
        }
        tree.reset();
        peer.push_back(TimeShell(QStringLiteral("cd %1 && find d -type d | sort").arg(Quoted(root))));
    }
    char what[96];
    std::snprintf(what, sizeof what, "choose a folder %d levels down", depth);
    Report(what, ours, peer, "find -type d | sort (the chain)");
}

void BenchExpandWide(int count, int runs) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/root");
    const QString wide = root + QStringLiteral("/wide");
    MakeFolders(wide, count, "Folder %06d", 7919);
    for (int i = 0; i < count; i += 10)
        QDir().mkpath(wide + QString::asprintf("/Folder %06d/inner", i));
    UseOneDrive(root);
    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        auto tree = ShownTree();
        tree->SetDirectory(root);
        // Not read yet, as after a start: the expansion reads it.
        controls::TDirTreeNode* node = tree->FindPathNode(wide);
        tree->Selected()->setExpanded(true);
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        node->setExpanded(true);
        QCoreApplication::processEvents();
        ours.push_back(Millis(Clock::now() - start));
        if (node->childCount() != count) {
            std::fprintf(stderr, "expected %d subfolders, got %d\n", count, node->childCount());
            std::exit(1);
        }
        tree.reset();
        peer.push_back(TimeShell(QStringLiteral("find %1 -maxdepth 1 -type d | sort").arg(Quoted(wide))));
    }
    char what[96];
    std::snprintf(what, sizeof what, "expand a folder of %d subfolders", count);
    Report(what, ours, peer, "find -maxdepth 1 -type d | sort");
}

} // namespace lumi::bench
