// Folder history: steps that land only when their folder is shown, the
// eight-entry limit, and the jump menu as a real QMenu whose items are
// triggered.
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
    EXPECT_EQ(h.Index(), 2) << "nothing moves before the folder is shown";
    EXPECT_EQ(r.Take(), QStringList());
    Show(h, f);
    EXPECT_EQ(h.Folders().size(), 3) << "the folder a step shows is not recorded again";
    EXPECT_EQ(h.Index(), 1);
    EXPECT_EQ(r.Take(), QStringList({"B+", "F+"}));

    h.GoBack(f);
    EXPECT_EQ(f, "/a");
    Show(h, f);
    EXPECT_EQ(r.Take(), QStringList({"B-", "F+"}));

    h.GoBack(f);
    EXPECT_EQ(f, "");
    EXPECT_EQ(h.Index(), 0);
    EXPECT_EQ(h.PendingIndex(), -1);
    EXPECT_EQ(r.Take(), QStringList({"B-"}));

    h.GoForward(f);
    EXPECT_EQ(f, "/b");
    Show(h, f);
    EXPECT_EQ(r.Take(), QStringList({"B+", "F+"}));
    h.GoForward(f);
    EXPECT_EQ(f, "/c");
    Show(h, f);
    EXPECT_EQ(r.Take(), QStringList({"B+", "F-"}));
    h.GoForward(f);
    EXPECT_EQ(f, "");
    EXPECT_EQ(h.Index(), 2);
    EXPECT_EQ(r.Take(), QStringList({"F-"}));
}

// A step whose folder is not shown (gone from disk, or the folder already
// shown) must not cost the next folder its entry.
TEST(History, AStepThatShowsNothingLosesNoFolder) {
    struct Case {
        const char* name;
        QStringList visited;
        QString shownAfterBack; // what the caller shows after Back, "" for nothing
        int indexAfterBack;
        QStringList folders; // the entries after choosing /d
    };
    const Case cases[] = {
        {"back to a folder that is gone", {"/a", "/gone", "/c"}, "", 2, {"/a", "/gone", "/c", "/d"}},
        {"back onto a refresh's second entry", {"/a", "/b", "/b"}, "/b", 1, {"/a", "/b", "/b", "/d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THistory h(nullptr);
        TRecorder r;
        for (const QString& f : c.visited)
            h.AddFolder(f);
        r.Attach(h);
        QString f;
        h.GoBack(f);
        Show(h, c.shownAfterBack);
        EXPECT_EQ(h.Index(), c.indexAfterBack);
        r.Take();
        h.AddFolder("/d");
        EXPECT_EQ(h.Folders(), c.folders);
        EXPECT_EQ(h.Index(), 3);
        EXPECT_EQ(r.Take(), QStringList({"B+", "F-"}));
        h.GoBack(f);
        EXPECT_EQ(f, c.folders.at(2));
    }

    // The same for a forward step and a jump.
    THistory h(nullptr);
    h.OnJump = [](THistory*, const QString&) {};
    for (const char* f : {"/a", "/gone"})
        h.AddFolder(f);
    QString f;
    h.GoBack(f);
    Show(h, f);
    h.GoForward(f);
    ASSERT_EQ(f, "/gone");
    h.AddFolder("/d");
    EXPECT_EQ(h.Folders(), QStringList({"/a", "/gone", "/d"}));
    EXPECT_EQ(h.Index(), 2);
    h.BuildMenu(true);
    h.PopupMenu()->actions().first()->trigger(); // to /gone, shown nowhere
    h.AddFolder("/e");
    EXPECT_EQ(h.Folders(), QStringList({"/a", "/gone", "/d", "/e"}));
    EXPECT_EQ(h.Index(), 3);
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
    EXPECT_EQ(r.Take(), QStringList({"jump /a"}));
    EXPECT_EQ(h.PendingIndex(), 0);
    Show(h, "/a");
    EXPECT_EQ(r.Take(), QStringList({"B-", "F+"}));
    EXPECT_EQ(h.Index(), 0);
    EXPECT_EQ(h.Folders().size(), 4);

    h.BuildMenu(false);
    EXPECT_EQ(MenuCaptions(h), QStringList({"/b", "/c", "/d"}));
    h.PopupMenu()->actions().at(1)->trigger();
    Show(h, "/c");
    EXPECT_EQ(r.Take(), QStringList({"jump /c", "B+", "F+"}));

    // Without a jump handler nothing is shown, so nothing moves.
    h.OnJump = nullptr;
    h.BuildMenu(false);
    h.PopupMenu()->actions().first()->trigger();
    EXPECT_EQ(h.Index(), 2);
    EXPECT_EQ(h.PendingIndex(), -1);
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
