// Folder history: steps, the eight-entry limit, the skip after a step, and
// the jump menu as a real QMenu whose items are triggered.
#include "controls/History.h"

#include <QAction>
#include <QWidget>
#include <gtest/gtest.h>

using lumi::controls::THistory;

namespace {

// Records the availability events as "B+", "B-", "F+", "F-" and jumps.
struct TRecorder {
    QStringList Log;
    void Attach(THistory& h) {
        h.OnBackState = [this](THistory*, bool on) { Log << (on ? "B+" : "B-"); };
        h.OnForwardState = [this](THistory*, bool on) { Log << (on ? "F+" : "F-"); };
        h.OnJump = [this](THistory*, const QString& f) { Log << "jump " + f; };
    }
    QStringList Take() {
        QStringList l = Log;
        Log.clear();
        return l;
    }
};

QStringList MenuCaptions(const THistory& h) {
    QStringList out;
    for (QAction* a : h.PopupMenu()->actions())
        out << a->text();
    return out;
}

// Shows folder as the browser does: a step's result is fed back.
void Show(THistory& h, const QString& folder) {
    if (!folder.isEmpty()) h.AddFolder(folder);
}

} // namespace

TEST(History, BackAndForwardStepThroughTheVisitedFolders) {
    QWidget owner;
    THistory h(&owner);
    TRecorder r;
    r.Attach(h);
    for (const char* f : {"/a", "/b", "/c"})
        h.AddFolder(f);
    EXPECT_EQ(h.Index(), 2);
    EXPECT_EQ(r.Take(), QStringList({"B-", "F-", "B+", "F-", "B+", "F-"}));

    QString f;
    h.GoBack(f);
    EXPECT_EQ(f, "/b");
    EXPECT_EQ(r.Take(), QStringList({"F+"}));
    Show(h, f);
    EXPECT_EQ(h.Folders().size(), 3) << "the folder a step shows is not recorded again";

    h.GoBack(f);
    EXPECT_EQ(f, "/a");
    EXPECT_EQ(r.Take(), QStringList({"B-", "F+"}));
    Show(h, f);

    h.GoBack(f);
    EXPECT_EQ(f, "");
    EXPECT_EQ(h.Index(), 0);
    EXPECT_FALSE(h.SkipNext());
    EXPECT_EQ(r.Take(), QStringList({"B-"}));

    h.GoForward(f);
    EXPECT_EQ(f, "/b");
    EXPECT_EQ(r.Take(), QStringList({"B+"}));
    Show(h, f);
    h.GoForward(f);
    EXPECT_EQ(f, "/c");
    EXPECT_EQ(r.Take(), QStringList({"B+", "F-"}));
    Show(h, f);
    h.GoForward(f);
    EXPECT_EQ(f, "");
    EXPECT_EQ(h.Index(), 2);
    EXPECT_EQ(r.Take(), QStringList({"F-"}));
}

TEST(History, KeepsTheLastEightAndAppendsAfterNewerEntries) {
    THistory h(nullptr);
    for (int i = 1; i <= 9; ++i)
        h.AddFolder(QString("/f%1").arg(i));
    ASSERT_EQ(h.Folders().size(), THistory::MaxHistory);
    EXPECT_EQ(h.Folders().first(), "/f2");
    EXPECT_EQ(h.Index(), 7);

    THistory g(nullptr);
    for (const char* f : {"/a", "/b", "/c"})
        g.AddFolder(f);
    QString f;
    g.GoBack(f);
    Show(g, f);
    g.AddFolder("/d");
    EXPECT_EQ(g.Folders(), QStringList({"/a", "/b", "/c", "/d"}));
    EXPECT_EQ(g.Index(), 3);

    g.AddFolder("/d"); // a refresh of the shown folder records it again
    EXPECT_EQ(g.Folders().size(), 5);

    // A step whose folder is never shown leaves the mark: the next folder
    // shown is not recorded.
    g.GoBack(f);
    g.AddFolder("/e");
    EXPECT_EQ(g.Folders().size(), 5);
    g.AddFolder("/e");
    EXPECT_EQ(g.Folders().size(), 6);
}

TEST(History, MenusListNeighboursNearestFirstAndJump) {
    QWidget owner;
    THistory h(&owner);
    for (const char* f : {"/a", "/b", "/c", "/d"})
        h.AddFolder(f);
    TRecorder r;
    r.Attach(h);

    h.BuildMenu(true);
    EXPECT_EQ(MenuCaptions(h), QStringList({"/c", "/b", "/a"}));
    QList<int> tags;
    for (QAction* a : h.PopupMenu()->actions())
        tags << a->data().toInt();
    EXPECT_EQ(tags, QList<int>({2, 1, 0}));
    h.BuildMenu(false);
    EXPECT_TRUE(h.PopupMenu()->actions().isEmpty());

    h.BuildMenu(true);
    h.PopupMenu()->actions().last()->trigger();
    EXPECT_EQ(r.Take(), QStringList({"jump /a", "B-", "F+"}));
    EXPECT_EQ(h.Index(), 0);
    EXPECT_TRUE(h.SkipNext());
    Show(h, "/a");
    EXPECT_EQ(h.Folders().size(), 4);

    h.BuildMenu(false);
    EXPECT_EQ(MenuCaptions(h), QStringList({"/b", "/c", "/d"}));
    h.PopupMenu()->actions().at(1)->trigger();
    EXPECT_EQ(r.Take(), QStringList({"jump /c", "B+", "F+"}));
    Show(h, "/c");

    // Without a jump handler the index moves but nothing is skipped.
    h.OnJump = nullptr;
    h.BuildMenu(false);
    h.PopupMenu()->actions().first()->trigger();
    EXPECT_EQ(h.Index(), 3);
    EXPECT_FALSE(h.SkipNext());
}

TEST(History, MenuShowsFolderNamesAsTheyAreAndOutlivesNoHistory) {
    QWidget owner;
    QMenu* menu = nullptr;
    {
        THistory h(&owner);
        h.AddFolder("/home/u/Tom & Jerry");
        h.AddFolder("/home/u");
        h.BuildMenu(true);
        menu = h.PopupMenu();
        ASSERT_EQ(menu->parent(), &owner);
        ASSERT_EQ(menu->actions().size(), 1);
        // '&' is doubled so the menu shows it instead of underlining.
        EXPECT_EQ(menu->actions().first()->text(), "/home/u/Tom && Jerry");
        EXPECT_EQ(menu->actions().first()->iconText(), "/home/u/Tom & Jerry");
    }
    // The menu stays with its owner, emptied of items that would call back.
    EXPECT_TRUE(menu->actions().isEmpty());

    THistory empty(nullptr);
    empty.BuildMenu(true);
    EXPECT_TRUE(empty.PopupMenu()->actions().isEmpty());
    empty.BuildMenu(false);
    EXPECT_TRUE(empty.PopupMenu()->actions().isEmpty());
    QString f = "x";
    empty.GoForward(f);
    EXPECT_EQ(f, "");
    EXPECT_EQ(empty.Index(), -1);
}
