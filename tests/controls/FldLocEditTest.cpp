// The location box as a real widget over temporary folders that a fake mount
// table presents as drives: the list of drives and path folders, choosing
// from the open list, typed paths with Enter and Esc, the icon beside the
// text, the edit field's place, and drive changes while the box is idle,
// while the user types and while the list is open.
#include "controls/FldLocEdit.h"

#include "FakeMounts.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/ui/Prompt.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '"' << list.join(QStringLiteral("\", \"")).toStdString() << '"';
}

using namespace lumi::controls;
using namespace lumi::tests;
using lumi::platform::Prompt;
using lumi::platform::TMountEntry;

namespace {

QIcon SolidIcon(QColor colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

QImage Picture(const QLabel* label) {
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage IconImageOf(int slot) {
    return DirImages().Icon(slot).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Solid colours in the shared icon list, so that pictures can be told apart
// by a single pixel; the original icons come back afterwards.
class TColouredIcons {
public:
    TColouredIcons() {
        for (int i = 0; i < TDirImages::SlotCount; ++i)
            FSaved.push_back(DirImages().Icon(i));
        for (int i = 0; i < TDirImages::SlotCount; ++i)
            DirImages().Replace(i, SolidIcon(Colour(i)));
    }
    ~TColouredIcons() {
        for (int i = 0; i < TDirImages::SlotCount; ++i)
            DirImages().Replace(i, FSaved[std::size_t(i)]);
    }
    static QRgb Colour(int slot) { return QColor::fromHsv((slot * 37) % 360, 255, 40 + slot * 7).rgb(); }

private:
    std::vector<QIcon> FSaved;
};

class FldLocEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = FreshDir("locbox");
        for (const char* d : {"Daten/Bilder/2024", "Daten/Bilder/Urlaub", "Daten/PROGRA~1", "Musik"})
            QDir().mkpath(Root + "/" + d);
        WriteFile(Root + "/Daten/Bilder/photo.jpg", "jpeg");
        Usb = "/media/lumi-usb";
        Fake = std::make_unique<TFakeComputer>(Table());
    }
    void TearDown() override {
        Box.reset();
        Icons.reset();
        Fake.reset();
    }
    std::vector<TMountEntry> Table(bool withUsb = true) const {
        std::vector<TMountEntry> t{Mount("/"), Mount(Root, "ext4", true, "DATEN", "/dev/sdb1")};
        if (withUsb) t.push_back(Mount(Usb, "vfat", true, "STICK", "/dev/sdc1"));
        return t;
    }
    // A shown, focused box counting its events.
    TFldLocEdit& MakeBox(const QString& folder = QString()) {
        Box = std::make_unique<TFldLocEdit>();
        Box->OnDirChange = [this](QObject* sender) {
            EXPECT_EQ(sender, Box.get());
            ++DirChanges;
        };
        Box->OnFilename = [this](QObject*, const QString& name) { Files << name; };
        Box->OnInvalidDir = [this](QObject*) { ++Invalid; };
        Box->resize(400, 24);
        Box->show();
        Box->activateWindow();
        Box->setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Box.get()));
        Icons = std::make_unique<TColouredIcons>();
        if (!folder.isEmpty()) Show(folder);
        return *Box;
    }
    void Show(const QString& folder) {
        Box->ShowDirectory(folder);
        Settle();
    }
    // Lets the posted display update arrive.
    void Settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QWidget* Focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : Box.get(); }
    QString Text() const { return Box->EditHandle()->text(); }
    void Type(const QString& text) {
        QTest::keyClick(Focus(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Focus(), text);
    }
    void Key(Qt::Key key) {
        QTest::keyClick(Focus(), key);
        Settle();
    }
    QStringList Items() const {
        QStringList out;
        for (int i = 0; i < Box->count(); ++i)
            out << Box->itemText(i);
        return out;
    }
    int Row(const QString& text) const { return Box->findText(text, Qt::MatchExactly); }
    int DriveRow(const QString& root) const {
        for (int i = 0; i < Box->count(); ++i)
            if (Box->ItemDrive(i) && Box->ItemDrive(i)->RootPath() == root) return i;
        return -1;
    }
    TDrive* DriveOf(const QString& root) const { return Fake->Computer->FindDrive(root); }
    QRgb IconPixel() const { return Picture(Box->IconImage()).pixel(8, 8); }
    QRgb SlotColour(int slot) const { return TColouredIcons::Colour(slot); }
    QString Name(const QString& root) const { return DriveOf(root)->DisplayName(); }
    void OpenList() {
        Key(Qt::Key_Down);
        ASSERT_TRUE(Box->view()->isVisible());
    }
    // A click on a list item, as the user chooses it.
    void Click(int row) {
        QAbstractItemView* view = Box->view();
        const QRect r = view->visualRect(view->model()->index(row, 0));
        ASSERT_TRUE(r.isValid());
        QTest::mouseMove(view->viewport(), r.center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
        Settle();
    }

    QString Root;
    QString Usb;
    std::unique_ptr<TFakeComputer> Fake;
    std::unique_ptr<TColouredIcons> Icons;
    std::unique_ptr<TFldLocEdit> Box;
    int DirChanges = 0;
    int Invalid = 0;
    QStringList Files;
};

} // namespace

TEST_F(FldLocEditTest, ListsDrivesAndThePathFoldersUnderTheCurrentDrive) {
    // Slots: "/" A, then by mount path: the stick B, the data drive C.
    TFldLocEdit& box = MakeBox();
    const QString daten = Name(Root);
    const QString usb = Name(Usb);
    ASSERT_EQ(Items(), (QStringList{"(/)", usb, daten}));
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(box.PathFirst(), -1);

    Show(Root + "/Daten/Bilder/2024");
    EXPECT_EQ(Items(), (QStringList{"(/)", usb, daten, "Daten", "Bilder", "2024"}));
    EXPECT_EQ(box.PathFirst(), 3);
    EXPECT_EQ(box.PathCount(), 3);
    EXPECT_EQ(box.SelIndex(), 5);
    EXPECT_EQ(box.currentIndex(), 5);
    EXPECT_EQ(box.ItemDrive(2), DriveOf(Root));
    EXPECT_EQ(box.ItemDrive(3), nullptr);
    for (int row : {0, 1, 2})
        EXPECT_EQ(box.FolderLevel(row), 0);
    for (int row : {3, 4, 5})
        EXPECT_EQ(box.FolderLevel(row), row - 2);
    EXPECT_EQ(DirChanges, 0); // showing a folder is no change by the user

    // A drive root has no folder items; the drive item stands for it.
    Show(Usb);
    EXPECT_EQ(Items(), (QStringList{"(/)", usb, daten}));
    EXPECT_EQ(box.SelIndex(), 1);
    EXPECT_EQ(box.PathFirst(), -1);
    // A folder on the root drive hangs under "/", not under a nested drive.
    Show("/usr/share");
    EXPECT_EQ(Items(), (QStringList{"(/)", "usr", "share", usb, daten}));
    EXPECT_EQ(box.SelIndex(), 2);
    // A path on no drive at all has no folder items and no current item.
    Show("relative/path");
    EXPECT_EQ(Items(), (QStringList{"(/)", usb, daten}));
    EXPECT_EQ(box.SelIndex(), -1);
    EXPECT_EQ(DirChanges, 0);
}

TEST_F(FldLocEditTest, ShowsTheLastNameOrTheWholePath) {
    TFldLocEdit& box = MakeBox();
    struct Case {
        const char* name;
        QString folder;
        bool full;
        QString shown;
    } cases[] = {
        {"folder, last name", Root + "/Daten/Bilder", false, "Bilder"},
        {"folder, full path", Root + "/Daten/Bilder", true, Root + "/Daten/Bilder"},
        {"drive root", Usb, false, Usb},
        {"system root", "/", false, "/"},
        {"folder on the system root", "/usr", false, "usr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.SetDisplayFullPath(c.full);
        Show(c.folder);
        EXPECT_EQ(Text(), c.shown);
        EXPECT_EQ(box.Directory(), c.folder);
        // The focused field gets its whole text selected.
        EXPECT_EQ(box.EditHandle()->selectedText(), c.shown);
    }
    // Without the focus nothing is selected.
    QWidget other;
    other.show();
    other.setFocus();
    box.clearFocus();
    EXPECT_FALSE(box.SelectOnUpdate());
    box.SetDisplayFullPath(false);
    Show(Root + "/Musik");
    EXPECT_EQ(Text(), "Musik");
    EXPECT_FALSE(box.EditHandle()->hasSelectedText());
}

TEST_F(FldLocEditTest, IconBesideTheTextFollowsTheCurrentItemAndTyping) {
    TFldLocEdit& box = MakeBox(Usb);
    const int usbSlot = DriveOf(Usb)->ImageIndex();
    EXPECT_EQ(box.IconImage()->geometry(), QRect(3, 3, 16, 16));
    EXPECT_EQ(IconPixel(), SlotColour(usbSlot)); // a drive item: the drive's slot

    Show(Root + "/Daten");
    EXPECT_EQ(IconPixel(), SlotColour(TDirImages::ClosedFolder)); // a folder item: the closed folder

    // Typing shows the "go" picture, drawn transparent.
    Type("Bil");
    EXPECT_TRUE(box.Edited());
    const QImage go = Picture(box.IconImage());
    EXPECT_EQ(go, box.GoBitmap());
    EXPECT_EQ(qAlpha(go.pixel(0, 15)), 0);
    EXPECT_EQ(qAlpha(go.pixel(8, 8)), 255);
    // The box shows it over its own background: no trace of the key colour.
    const QImage shot = box.grab().toImage();
    EXPECT_NE(shot.pixel(3, 18), qRgb(255, 0, 255));

    // Esc drops the typed text and brings the folder's text and icon back.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(box.Edited());
    EXPECT_EQ(Text(), "Daten");
    EXPECT_EQ(IconPixel(), SlotColour(TDirImages::ClosedFolder));
    EXPECT_EQ(box.Directory(), Root + "/Daten");
    EXPECT_EQ(DirChanges + Invalid + Files.size(), 0);
}

TEST_F(FldLocEditTest, TypedPathsAreTestedOnEnter) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(Root + "/Daten/Bilder/pipe.jpg").constData(), 0600), 0);
    TFldLocEdit& box = MakeBox();
    const QString bilder = Root + "/Daten/Bilder";
    enum TOutcome { oFolder, oFile, oInvalid, oNothing };
    struct Case {
        const char* name;
        QString typed;
        TOutcome outcome;
        QString result; // the new folder or the file; for nothing usable, the message
    } cases[] = {
        {"parent", "..", oFolder, Root + "/Daten"},
        {"subfolder", "Urlaub", oFolder, bilder + "/Urlaub"},
        {"dotted relative", "./Urlaub/../2024/", oFolder, bilder + "/2024"},
        {"absolute", Root + "/Musik", oFolder, Root + "/Musik"},
        {"absolute with doubled slashes", Root + "//Daten///PROGRA~1", oFolder, Root + "/Daten/PROGRA~1"},
        {"drive root", Usb, oFolder, Usb},
        {"drive root with a slash", Usb + "/", oFolder, Usb},
        {"system root", "/", oFolder, "/"},
        {"up to the root", "../../../../../../../../../../../../..", oFolder, "/"},
        {"existing file", "photo.jpg", oFile, bilder + "/photo.jpg"},
        {"existing file, absolute", bilder + "/photo.jpg", oFile, bilder + "/photo.jpg"},
        {"FIFO is no file", "pipe.jpg", oInvalid,
         "\"" + bilder + "/pipe.jpg\" is neither a folder nor a file that can be opened."},
        {"NUL inside a name", QStringLiteral("photo.jpg") + QChar(0) + "x", oInvalid,
         "The folder \"" + bilder + "/photo.jpg\uFFFDx\" does not exist."},
        {"missing folder", "Nirgends", oInvalid, "The folder \"" + bilder + "/Nirgends\" does not exist."},
        {"missing folder, absolute", Root + "/Daten/Nirgends/Tiefer", oInvalid,
         "The folder \"" + Root + "/Daten/Nirgends/Tiefer\" does not exist."},
        {"other letter case", Root + "/daten", oInvalid, "The folder \"" + Root + "/daten\" does not exist."},
        {"the shown folder again", "../Bilder", oNothing, ""},
        {"the shown folder's own text", bilder, oNothing, ""},
        {"empty", "", oNothing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.SetDisplayFullPath(false);
        Show(bilder);
        DirChanges = 0;
        Invalid = 0;
        Files.clear();
        if (c.typed.isEmpty()) {
            QTest::keyClick(Focus(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(Focus(), Qt::Key_Backspace);
        } else if (c.typed.contains(QChar(0))) {
            // No key types a NUL: it comes in as pasted text.
            QTest::keyClick(Focus(), Qt::Key_A, Qt::ControlModifier);
            box.EditHandle()->insert(c.typed);
        } else {
            Type(c.typed);
        }
        ASSERT_TRUE(box.Edited());
        Prompt::ClearHistory();
        if (c.outcome == oInvalid) Prompt::ScriptAnswer(QMessageBox::Ok);
        Key(Qt::Key_Return);
        EXPECT_FALSE(box.Edited());
        EXPECT_EQ(DirChanges, c.outcome == oFolder ? 1 : 0);
        EXPECT_EQ(Invalid, c.outcome == oInvalid ? 1 : 0);
        EXPECT_EQ(Files, c.outcome == oFile ? QStringList{c.result} : QStringList{});
        // Only what names nothing usable is told, once, in words.
        ASSERT_EQ(Prompt::History().size(), c.outcome == oInvalid ? 1u : 0u);
        if (c.outcome == oInvalid) {
            EXPECT_EQ(Prompt::History()[0].Text, c.result);
            EXPECT_EQ(Prompt::History()[0].Icon, QMessageBox::Warning);
        }
        const QString folder = c.outcome == oFolder ? c.result : bilder;
        EXPECT_EQ(box.Directory(), folder);
        // The box shows the folder it holds, never what was typed.
        const QString last = lumi::platform::LastPathPart(folder);
        EXPECT_EQ(Text(), folder == Usb || last.isEmpty() ? folder : last);
        EXPECT_NE(Picture(box.IconImage()), box.GoBitmap());
        // The list follows: the deepest folder item stands for the folder.
        EXPECT_EQ(box.SelIndex(), box.currentIndex());
        if (box.PathCount() > 0) {
            EXPECT_EQ(box.itemText(box.SelIndex()), last);
        }
    }
}

TEST_F(FldLocEditTest, RelativeNamesResolveAgainstTheShownFolderNotTheProcess) {
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Root + "/Daten"));
    TFldLocEdit& box = MakeBox(Root + "/Musik");
    Type("Bilder");
    Prompt::ScriptAnswer(QMessageBox::Ok);
    Key(Qt::Key_Return);
    EXPECT_EQ(Invalid, 1);
    ASSERT_EQ(Prompt::History().size(), 1u);
    EXPECT_EQ(Prompt::History()[0].Text, "The folder \"" + Root + "/Musik/Bilder\" does not exist.");
    EXPECT_EQ(box.Directory(), Root + "/Musik");
    QDir::setCurrent(cwd);

    // With no folder shown yet, a relative name starts at "/".
    Box.reset();
    TFldLocEdit& fresh = MakeBox();
    Type("usr");
    Key(Qt::Key_Return);
    EXPECT_EQ(fresh.Directory(), "/usr");
    EXPECT_EQ(DirChanges, 1);
}

TEST_F(FldLocEditTest, ChoosingFromTheListGoesThereAndTrimsThePath) {
    TFldLocEdit& box = MakeBox(Root + "/Daten/Bilder/2024");
    OpenList();
    // The list is wide enough for the indented path.
    EXPECT_GE(box.view()->window()->width(), box.ItemHeight() * (box.PathCount() + 10) + 25);
    Click(Row("Bilder"));
    EXPECT_FALSE(box.view()->isVisible());
    EXPECT_EQ(box.Directory(), Root + "/Daten/Bilder");
    EXPECT_EQ(DirChanges, 1);
    EXPECT_EQ(Row("2024"), -1);
    EXPECT_EQ(box.PathCount(), 2);
    EXPECT_EQ(box.SelIndex(), Row("Bilder"));
    EXPECT_EQ(Text(), "Bilder");
    EXPECT_EQ(box.EditHandle()->selectedText(), "Bilder");

    // A drive after the path: every folder item goes, the drive item moves up.
    Show("/usr/share/doc");
    OpenList();
    Click(DriveRow(Root));
    EXPECT_EQ(box.Directory(), Root);
    EXPECT_EQ(DirChanges, 2);
    EXPECT_EQ(box.PathFirst(), -1);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.SelIndex(), DriveRow(Root));
    EXPECT_EQ(box.SelIndex(), 2);
    EXPECT_EQ(Text(), Root);
    EXPECT_EQ(IconPixel(), SlotColour(DriveOf(Root)->ImageIndex()));

    // The current item again: no change.
    OpenList();
    Click(DriveRow(Root));
    EXPECT_EQ(DirChanges, 2);
    EXPECT_EQ(box.Directory(), Root);

    // With the keyboard: Up opens the list, Up and Enter choose.
    Key(Qt::Key_Up);
    ASSERT_TRUE(box.view()->isVisible());
    QTest::keyClick(box.view(), Qt::Key_Up);
    QTest::keyClick(box.view(), Qt::Key_Return);
    Settle();
    EXPECT_FALSE(box.view()->isVisible());
    EXPECT_EQ(box.Directory(), Usb);
    EXPECT_EQ(DirChanges, 3);
}

TEST_F(FldLocEditTest, TypedPathStandsWhenTheListOpensAndClosesWithoutAMove) {
    TFldLocEdit& box = MakeBox(Root + "/Daten/Bilder");
    Type("Urlaub");
    OpenList();
    QTest::keyClick(box.view(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(box.Directory(), Root + "/Daten/Bilder/Urlaub");
    EXPECT_EQ(DirChanges, 1);
    EXPECT_EQ(Text(), "Urlaub");

    // A move in the list chooses the item instead.
    Type("Nirgends");
    OpenList();
    QTest::keyClick(box.view(), Qt::Key_Up);
    QTest::keyClick(box.view(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(box.Directory(), Root + "/Daten/Bilder");
    EXPECT_EQ(DirChanges, 2);
    EXPECT_EQ(Invalid, 0);
    EXPECT_FALSE(box.Edited());

    // Esc in the open list drops the typed text.
    Type("Nirgends");
    OpenList();
    QTest::keyClick(box.view(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(box.Edited());
    EXPECT_EQ(Text(), "Bilder");
    EXPECT_NE(Picture(box.IconImage()), box.GoBitmap());
    EXPECT_EQ(DirChanges + Invalid, 2);
}

TEST_F(FldLocEditTest, CancelledListRestoresTheCurrentItem) {
    TFldLocEdit& box = MakeBox(Root + "/Daten");
    OpenList();
    // Walking the open list shows each item's icon beside the text ...
    QTest::keyClick(box.view(), Qt::Key_Up);
    QTest::keyClick(box.view(), Qt::Key_Up);
    EXPECT_EQ(IconPixel(), SlotColour(DriveOf(Usb)->ImageIndex()));
    // ... and Esc puts the current folder's item back.
    QTest::keyClick(box.view(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(box.view()->isVisible());
    EXPECT_EQ(box.currentIndex(), box.SelIndex());
    EXPECT_EQ(box.itemText(box.SelIndex()), "Daten");
    EXPECT_EQ(IconPixel(), SlotColour(TDirImages::ClosedFolder));
    EXPECT_EQ(Text(), "Daten");
    EXPECT_EQ(DirChanges, 0);

    // Enter with the list closed and nothing typed does nothing.
    Key(Qt::Key_Return);
    EXPECT_EQ(DirChanges + Invalid + Files.size(), 0);
    EXPECT_EQ(Text(), "Daten");
}

TEST_F(FldLocEditTest, ListItemsAreDrawnIndentedWithTheirIcons) {
    TFldLocEdit& box = MakeBox(Root + "/Daten/Bilder/2024");
    OpenList();
    QAbstractItemView* view = box.view();
    const QImage shot = view->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    auto at = [&](int x, int y) { return shot.pixel(int(x * dpr), int(y * dpr)); };
    for (int row = 0; row < box.count(); ++row) {
        SCOPED_TRACE(box.itemText(row).toStdString());
        const QRect r = view->visualRect(view->model()->index(row, 0));
        EXPECT_EQ(r.height(), box.ItemHeight());
        const int level = box.FolderLevel(row);
        const int slot = level > 0 ? TDirImages::OpenFolder : box.ItemDrive(row)->ImageIndex();
        const int x = r.left() + 2 + 10 * level;
        EXPECT_EQ(at(x, r.top()), SlotColour(slot));
        EXPECT_EQ(at(x + 15, r.top() + 15), SlotColour(slot));
        EXPECT_NE(at(x - 1, r.top() + 8), SlotColour(slot));
    }
    // The highlighted item (the current folder) has the highlight behind its text only.
    const QRect cur = view->visualRect(view->model()->index(box.SelIndex(), 0));
    const int textLeft = cur.left() + 2 + 30 + 20;
    const QRgb highlight = box.palette().color(QPalette::Highlight).rgb();
    EXPECT_EQ(at(textLeft + 1, cur.top() + 2), highlight);
    EXPECT_NE(at(cur.left() + 1, cur.top() + 2), highlight);
    EXPECT_NE(at(cur.right() - 1, cur.top() + 2), highlight);
}

TEST_F(FldLocEditTest, EditFieldSitsBetweenIconAndButton) {
    TFldLocEdit& box = MakeBox(Root + "/Daten");
    auto expected = [&] { return QRect(22, 4, box.width() - 25 - box.ItemHeight(), box.height()); };
    EXPECT_EQ(box.EditHandle()->geometry(), expected());
    box.resize(250, 30);
    Settle();
    EXPECT_EQ(box.EditHandle()->geometry(), expected());
    // The combo box lays its field out again on a change of item: it stays put.
    Show(Usb);
    EXPECT_EQ(box.EditHandle()->geometry(), expected());
    box.setFont(QFont(box.font().family(), 30));
    Settle();
    EXPECT_GE(box.ItemHeight(), QFontInfo(box.font()).pixelSize() + 4);
    EXPECT_EQ(box.EditHandle()->geometry(), expected());
    EXPECT_EQ(box.EditHandle()->textMargins(), QMargins());
}

TEST_F(FldLocEditTest, FormShortcutsComeFirst) {
    QWidget form;
    auto* box = new TFldLocEdit(&form);
    QAction refresh(&form);
    refresh.setShortcut(Qt::Key_F5);
    form.addAction(&refresh);
    int fired = 0;
    QObject::connect(&refresh, &QAction::triggered, [&] { ++fired; });
    form.show();
    form.activateWindow();
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(fired, 1);
    delete box;
}

TEST_F(FldLocEditTest, RegistersWithTheDriveModelWhileItExists) {
    const int before = Fake->Computer->ClientCount();
    {
        TFldLocEdit box;
        EXPECT_EQ(Fake->Computer->ClientCount(), before + 1);
    }
    EXPECT_EQ(Fake->Computer->ClientCount(), before);
    // A box that outlives its drive model forgets the model's drives.
    auto box = std::make_unique<TFldLocEdit>();
    box->ShowDirectory(Root + "/Daten");
    Fake.reset();
    for (int i = 0; i < box->count(); ++i)
        EXPECT_EQ(box->ItemDrive(i), nullptr);
    box->resize(300, 24);
    box->show();
    box->showPopup();
    box->grab();
    box->view()->viewport()->grab();
    box->hidePopup();
}

TEST_F(FldLocEditTest, NewDriveBeforeTheCurrentOneMovesThePathDown) {
    // Slots: "/" A, the USB stick B, the data drive C. Without the stick the
    // next new drive takes slot B, before the current drive.
    TFldLocEdit& box = MakeBox(Root + "/Daten/Bilder");
    Fake->Change(Table(false));
    Settle();
    EXPECT_EQ(DriveRow(Usb), -1);
    ASSERT_EQ(box.PathFirst(), 2);
    ASSERT_EQ(box.SelIndex(), 3);

    Type("Urla");
    Fake->Change({Mount("/"), Mount(Root, "ext4", true, "DATEN", "/dev/sdb1"),
                  Mount("/media/lumi-new", "ext4", true, "", "/dev/sdd1")});
    Settle();
    ASSERT_EQ(Fake->Computer->FindDrive("/media/lumi-new")->Letter(), QChar('B'));
    EXPECT_EQ(Items(), (QStringList{"(/)", "(/media/lumi-new)", Name(Root), "Daten", "Bilder"}));
    EXPECT_EQ(box.PathFirst(), 3);
    EXPECT_EQ(box.SelIndex(), 4);
    EXPECT_EQ(box.currentIndex(), 4);
    // The typing goes on undisturbed.
    EXPECT_EQ(Text(), "Urla");
    EXPECT_TRUE(box.Edited());
    QTest::keyClicks(Focus(), "ub");
    Key(Qt::Key_Return);
    EXPECT_EQ(box.Directory(), Root + "/Daten/Bilder/Urlaub");

    // A new drive after the current one goes behind the path folders.
    Fake->Change({Mount("/"), Mount(Root, "ext4", true, "DATEN", "/dev/sdb1"),
                  Mount("/media/lumi-new", "ext4", true, "", "/dev/sdd1"),
                  Mount(Usb, "vfat", true, "", "/dev/sdc1")});
    Settle();
    EXPECT_EQ(Items().last(), "(" + Usb + ")");
    EXPECT_EQ(box.itemText(box.SelIndex()), "Urlaub");
    EXPECT_EQ(Text(), "Urlaub");
}

TEST_F(FldLocEditTest, MediaChangesRenameTheItemAndTheReReadRedrawsTheIcon) {
    const QString cd = "/media/lumi-cd";
    Fake.reset();
    Fake = std::make_unique<TFakeComputer>(
        std::vector{Mount("/"), Mount(cd, "iso9660", false, "", "/dev/sr0")}, 50);
    TFldLocEdit& box = MakeBox(cd);
    const int row = DriveRow(cd);
    ASSERT_GE(row, 0);
    const int slot = DriveOf(cd)->ImageIndex();
    EXPECT_EQ(IconPixel(), SlotColour(slot));

    Fake->Change({Mount("/"), Mount(cd, "iso9660", true, "FOTOS", "/dev/sr0")});
    Settle();
    EXPECT_EQ(box.itemText(row), "Fotos (" + cd + ")"); // at once
    EXPECT_EQ(box.itemText(row), Name(cd));
    EXPECT_EQ(Text(), cd);                    // the field keeps the folder
    EXPECT_EQ(IconPixel(), SlotColour(slot)); // the icon waits for the re-read
    // The re-read puts the drive's own icon into the slot; the box copies it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !DriveOf(cd)->TimerActive(); }, 5000));
    Settle();
    EXPECT_EQ(Picture(box.IconImage()), IconImageOf(slot));
    EXPECT_NE(IconPixel(), SlotColour(slot));

    // Media removed: the name goes; a re-read while the user types keeps the "go" picture.
    DirImages().Replace(slot, SolidIcon(Qt::red));
    Type("x");
    Fake->Change({Mount("/"), Mount(cd, "iso9660", false, "", "/dev/sr0")});
    Settle();
    EXPECT_EQ(box.itemText(row), "(" + cd + ")");
    EXPECT_EQ(Text(), "x");
    TDriveChangeEvent reRead(dcReRead, DriveOf(cd));
    QCoreApplication::sendEvent(&box, &reRead);
    EXPECT_EQ(Picture(box.IconImage()), box.GoBitmap());
    Key(Qt::Key_Escape);
    EXPECT_EQ(IconPixel(), QColor(Qt::red).rgb());
}

TEST_F(FldLocEditTest, DriveVanishingWhileTheListIsOpen) {
    TFldLocEdit& box = MakeBox(Root + "/Daten/Bilder");
    OpenList();
    // Another drive goes: its item goes, the path and the current item stay.
    Fake->Change(Table(false));
    Settle();
    ASSERT_TRUE(box.view()->isVisible());
    EXPECT_EQ(Items(), (QStringList{"(/)", Name(Root), "Daten", "Bilder"}));
    EXPECT_EQ(box.view()->model()->rowCount(), 4);
    EXPECT_EQ(box.itemText(box.SelIndex()), "Bilder");
    EXPECT_EQ(Text(), "Bilder");
    Click(Row("Daten"));
    EXPECT_EQ(box.Directory(), Root + "/Daten");
    EXPECT_EQ(DirChanges, 1);

    // The current drive goes: its folder items go with it, nothing stands
    // for the folder, and a later choice still gives the right path.
    OpenList();
    Fake->Change({Mount("/"), Mount(Usb, "vfat", true, "", "/dev/sdc1")});
    Settle();
    EXPECT_EQ(Items(), (QStringList{"(/)", "(" + Usb + ")"}));
    EXPECT_EQ(box.PathFirst(), -1);
    EXPECT_EQ(box.PathCount(), 0);
    EXPECT_EQ(box.SelIndex(), -1);
    EXPECT_EQ(Text(), "Daten");
    EXPECT_EQ(IconPixel(), SlotColour(TDirImages::ClosedFolder));
    box.view()->viewport()->grab();
    Click(DriveRow(Usb));
    EXPECT_EQ(box.Directory(), Usb);
    EXPECT_EQ(DirChanges, 2);
    EXPECT_EQ(box.SelIndex(), DriveRow(Usb));
}

TEST_F(FldLocEditTest, WheelAndPageKeysNeverWalkTheList) {
    TFldLocEdit& box = MakeBox(Usb); // an item in the middle of the list
    const int current = box.currentIndex();
    for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_PageDown})
        Key(key);
    for (int delta : {120, -120, 120}) {
        QWheelEvent wheel(QPointF(50, 10), box.mapToGlobal(QPointF(50, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&box, &wheel);
    }
    Settle();
    EXPECT_EQ(box.currentIndex(), current);
    EXPECT_EQ(DirChanges, 0);
    EXPECT_EQ(Text(), Usb);
}
