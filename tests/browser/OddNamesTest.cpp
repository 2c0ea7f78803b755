// Files and folders whose names are not UTF-8, and names that decode alike,
// through the main window as a user meets them: started on such a file, the
// list, the status count, the tree, the viewer, thumbnails, properties and
// the JPEG comment, rename, copy, delete to the Trash, the clipboard, and the
// history and favourites after a restart. Files are made and checked by their
// bytes, apart from the program's own mapping of names.
#include "MainFormFixture.h"

#include "browser/Favorites.h"
#include "browser/FileInfo.h"
#include "browser/MainForm.h"
#include "browser/Options.h"
#include "browser/ReqFolderDlg.h"
#include "browser/StatusBar.h"
#include "controls/DJPEGThread.h"
#include "controls/DirMonitor.h"
#include "controls/DirTree.h"
#include "controls/FileListView.h"
#include "controls/ImageFile.h"
#include "controls/ImgGrid.h"
#include "formats/JPEGInfo.h"
#include "platform/DropFiles.h"
#include "platform/JPEGImage.h"
#include "platform/NativeNames.h"
#include "platform/Registry.h"
#include "platform/ShellFileOp.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumi::browser;
using namespace lumi::tests;
using lumi::controls::TFileListItem;
using lumi::platform::mrNone;
using lumi::platform::mrOk;
using lumi::platform::NativeName;
using lumi::platform::PathFromNative;
using lumi::platform::Prompt;

namespace {

// The replacement character U+FFFD, which the expected captions in Names() put wherever a name's
// bytes do not decode, such as the two between x and y for the broken sequence.
const QString Fffd(QChar(0xFFFD));

// Encodes a 32×24 picture of one flat colour as a JPEG in memory at quality 95. Each name gets its
// own colour, so the pixel read back from a viewer or thumbnail tells which file was really
// opened. The copy check compares a copied file with a second call for the same colour, so it
// relies on equal input giving equal bytes.
QByteArray JpegBytes(QRgb colour) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(colour);
    lumi::platform::TJPEGImage jpeg;
    jpeg.Assign(image);
    jpeg.SetCompressionQuality(95);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    jpeg.SaveToStream(buffer);
    return bytes;
}

// The names, each a JPEG of its own colour.
struct TName {
    // Label for SCOPED_TRACE only.
    const char* Name;
    // The name on disk, as raw bytes joined to R.
    QByteArray Bytes;
    // The caption the file list is expected to show for those bytes.
    QString Shown;
    QRgb Colour;
};
// Built once on first call and shared by SetUp and every test. The two "mark pair" entries differ
// only in three leading bytes, shown as U+FEFF, so their captions look alike; tests must reach the
// one chosen. The order matters: Names()[1] is the marked file that the copy check compares
// against.
const std::vector<TName>& Names() {
    static const std::vector<TName> names = {
        {"Latin-1", "caf\xe9.jpg", "caf" + Fffd + ".jpg", qRgb(200, 30, 30)},
        {"mark pair: with",
         "\xef\xbb\xbf"
         "dup.jpg",
         QStringLiteral("\ufeffdup.jpg"), qRgb(30, 200, 30)},
        {"mark pair: without", "dup.jpg", "dup.jpg", qRgb(30, 30, 200)},
        {"broken sequence", "x\xe2\x82y.jpg", "x" + Fffd + Fffd + "y.jpg", qRgb(200, 200, 30)},
        {"valid but for the last byte", "abc\xc3.jpg", "abc" + Fffd + ".jpg", qRgb(30, 200, 200)},
    };
    return names;
}

// Allows 16 per channel because JPEG shifts flat colours slightly: a red of 200 read as 190
// passes, 180 fails. The five colours differ by 170 in at least one channel, so the tolerance
// never confuses two of them.
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 16 && std::abs(qGreen(a) - qGreen(b)) <= 16 &&
           std::abs(qBlue(a) - qBlue(b)) <= 16;
}

class OddNamesTest : public TMainFormTest {
protected:
    OddNamesTest() : TMainFormTest("oddnames") {}
    // Each test gets src with one JPEG per name, an empty dst, and two folders with undecodable
    // names holding one grey in.jpg each.
    void SetUp() override {
        TMainFormTest::SetUp();
        // R holds Root as bytes, so raw names are joined without ever passing through QString
        // decoding.
        R = NativeName(Root);
        ASSERT_TRUE(MakeRawFolder(R + "/src") && MakeRawFolder(R + "/dst"));
        for (const TName& n : Names())
            ASSERT_TRUE(WriteRawFile(R + "/src/" + n.Bytes, JpegBytes(n.Colour))) << n.Name;
        // A folder of each kind, with a JPEG inside.
        for (const QByteArray& folder : {QByteArray("Sommer_\xe9t\xe9"), QByteArray("dir\xf0\x9f")}) {
            ASSERT_TRUE(MakeRawFolder(R + '/' + folder));
            ASSERT_TRUE(WriteRawFile(R + '/' + folder + "/in.jpg", JpegBytes(qRgb(90, 90, 90))));
        }
        // The viewer is replaced by a recorder: every path the form asks to show is appended to
        // Shown.
        TMainForm::ShowImage = [this](const QString& f) { Shown << f; };
    }
    // Clears the program arguments that StartsOnAFileNamedInBytes set, and waits for the thumbnail
    // thread to stop before the base teardown runs.
    void TearDown() override {
        TMainForm::ProgramArguments().reset();
        lumi::platform::PumpUntil([] { return !lumi::controls::ThumbThreadRunning.load(); });
        TMainFormTest::TearDown();
    }
    // With params false no folder is passed, so the program arguments or the stored start folder
    // decide. The folder monitor is turned off only after the first listing is shown.
    TMainForm& Open(const QByteArray& folder, bool params = true) {
        Form = std::make_unique<TMainForm>();
        if (params) Form->SetParams({PathFromNative(folder)});
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitFolderShown(*Form);
        Form->Ui().DirMonitor->SetActive(false);
        return *Form;
    }
    // Matches by bytes, not by caption text, so look-alike names such as the two dup.jpg files are
    // told apart; -1 when absent, which callers assert against.
    int Row(const QByteArray& name) const {
        for (int i = 0; i < Form->Ui().FileList->Count(); ++i)
            if (NativeName(Form->Ui().FileList->Item(i)->Caption()) == name) return i;
        return -1;
    }
    // The text a user sees in the first column, compared with TName::Shown.
    QString Cell(int row) const {
        auto* model = Form->Ui().FileList->Model();
        return model->data(model->index(row, 0), Qt::DisplayRole).toString();
    }
    // Commands act on the selection and focused item, so both are set and any earlier selection
    // dropped.
    void SelectOnly(int row) {
        Form->Ui().FileList->SelectionModel()->clearSelection();
        Form->Ui().FileList->SetSelected(row, true);
        Form->Ui().FileList->SetFocusedIndex(row);
    }

    QByteArray R;
    QStringList Shown;
};

} // namespace

// Started as "Pixorama /path/caf\xe9.jpg", with the arguments taken from the
// bytes the system hands over: the file's folder opens, with that file.
TEST_F(OddNamesTest, StartsOnAFileNamedInBytes) {
    const QByteArray file = R + "/src/caf\xe9.jpg";
    const char* argv[] = {"Pixorama", file.constData(), nullptr};
    // The arguments are built from argv bytes exactly as main would receive them; TearDown resets
    // them.
    TMainForm::ProgramArguments() = lumi::platform::ProgramArguments(2, argv);
    TMainForm& f = Open(QByteArray(), false);
    EXPECT_EQ(NativeName(f.Ui().FileList->Directory()), R + "/src");
    EXPECT_GE(Row("caf\xe9.jpg"), 0);
    // Five names give "5 file(s)", counting both files of the look-alike pair.
    EXPECT_EQ(f.Ui().StatusBar->PanelText(0), QString::number(Names().size()) + " file(s)");
    EXPECT_EQ(NativeName(f.Ui().DirTree->GetDirectory()), R + "/src");
}

TEST_F(OddNamesTest, EveryFileIsListedShownAndOpenedAsItself) {
    TMainForm& f = Open(R + "/src");
    ASSERT_EQ(f.Ui().FileList->Count(), int(Names().size()));
    EXPECT_EQ(f.Ui().StatusBar->PanelText(0), QString::number(Names().size()) + " file(s)");
    for (const TName& n : Names()) {
        SCOPED_TRACE(n.Name);
        const int row = Row(n.Bytes);
        ASSERT_GE(row, 0);
        EXPECT_EQ(Cell(row), n.Shown);
        // Opened in the viewer: its own path, and its own picture.
        Shown.clear();
        SelectOnly(row);
        f.Anzeigen1Click();
        ASSERT_EQ(Shown.size(), 1);
        EXPECT_EQ(NativeName(Shown[0]), R + "/src/" + n.Bytes);
        // Loading through the QString path proves it maps back to the same bytes on disk; the
        // centre pixel (16,12) must carry this file's colour.
        lumi::controls::TImageFile view;
        view.SetFileName(Shown[0]);
        ASSERT_NE(view.Bitmap(), nullptr);
        EXPECT_TRUE(Near(view.Bitmap()->pixel(16, 12), n.Colour));
    }
}

TEST_F(OddNamesTest, ThumbnailsAreEachFilesOwnPicture) {
    Settings.ViewMode = vmThumbnails;
    TMainForm& f = Open(R + "/src");
    // Thumbnails are made on a worker, so this polls up to 20 s until every item has one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < f.Ui().FileList->Count(); ++i)
                if (!f.Ui().FileList->Item(i)->Thumb) return false;
            return true;
        },
        20000));
    for (const TName& n : Names()) {
        SCOPED_TRACE(n.Name);
        const TFileListItem* item = f.Ui().FileList->Item(Row(n.Bytes));
        EXPECT_FALSE(item->ThumbFailed);
        const QImage& t = *item->Thumb;
        EXPECT_TRUE(Near(t.pixel(t.width() / 2, t.height() / 2), n.Colour));
    }
}

TEST_F(OddNamesTest, AFolderNamedInBytesListsWhatItHolds) {
    for (const QByteArray& folder : {QByteArray("Sommer_\xe9t\xe9"), QByteArray("dir\xf0\x9f")}) {
        // Hex keeps the folder bytes readable in failure output.
        SCOPED_TRACE(folder.toHex().constData());
        TMainForm& f = Open(R + '/' + folder);
        EXPECT_EQ(NativeName(f.Ui().FileList->Directory()), R + '/' + folder);
        EXPECT_EQ(f.Ui().FileList->Count(), 1);
        EXPECT_EQ(f.Ui().StatusBar->PanelText(0), "1 file(s)");
        auto* node = static_cast<lumi::controls::TDirTreeNode*>(f.Ui().DirTree->currentItem());
        ASSERT_NE(node, nullptr);
        // The node keeps the folder's bytes while its text shows U+FFFD.
        EXPECT_EQ(NativeName(node->Name()), folder);
        EXPECT_TRUE(node->text(0).contains(Fffd));
        EXPECT_FALSE(f.windowTitle().contains(QChar(0xDCE9)));
        // Destroyed before the next Open, so two forms are never alive together.
        Form.reset();
    }
}

TEST_F(OddNamesTest, RenameCopyAndDeleteReachTheirOwnFile) {
    TMainForm& f = Open(R + "/src");
    // F2 in the list: an edit of the shown name keeps the bytes it left alone.
    SelectOnly(Row("caf\xe9.jpg"));
    f.Ui().RenameFileItem->trigger();
    // A QPointer, since the editor may be deleted once the edit is committed, which the wait below
    // allows for.
    QPointer<QLineEdit> editor = f.Ui().FileList->EditHandle();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 2000));
    EXPECT_EQ(editor->text(), "caf" + Fffd + ".jpg");
    // Only text after the U+FFFD changes, so the renamed file must keep the original byte it stood
    // for.
    editor->setText("caf" + Fffd + "-2.jpg");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor || !editor->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(RawExists(R + "/src/caf\xe9-2.jpg"));
    EXPECT_FALSE(RawExists(R + "/src/caf\xe9.jpg"));

    // Copy of the marked one of the pair: that file, not its look-alike.
    const int marked = Row("\xef\xbb\xbf"
                           "dup.jpg");
    ASSERT_GE(marked, 0);
    SelectOnly(marked);
    // Answers only the folder request, typing dst into it; any other dialog gets mrNone.
    Prompt::ScriptDialog([&](QDialog* d) {
        auto* dlg = qobject_cast<TReqFolderDlg*>(d);
        if (!dlg) return mrNone;
        dlg->Folder->setEditText(PathFromNative(R + "/dst"));
        return mrOk;
    });
    f.Ui().CopyFilesItem->trigger();
    // The copy runs on a worker and ends later.
    EXPECT_TRUE(lumi::platform::PumpUntil([&] { return !f.FileOperationsRunning(); }, 60000));
    EXPECT_EQ(RawEntries(R + "/dst"), std::set<QByteArray>{"\xef\xbb\xbf"
                                                           "dup.jpg"});
    // Compared with the colour of Names()[1], the marked file, which tells it from its unmarked
    // look-alike.
    EXPECT_EQ(ReadRawFile(R + "/dst/\xef\xbb\xbf"
                              "dup.jpg"),
              JpegBytes(Names()[1].Colour));

    // Delete to the Trash: the one chosen goes, its look-alike stays.
    const QByteArray trash = NativeName(lumi::platform::HomeTrashPath());
    // Emptied so the entries counted below are only those this test moves there.
    RemoveRawTree(trash);
    SelectOnly(Row("dup.jpg"));
    Prompt::ScriptAnswer(QMessageBox::Yes);
    f.Ui().DeleteFilesItem->trigger();
    EXPECT_FALSE(RawExists(R + "/src/dup.jpg"));
    EXPECT_TRUE(RawExists(R + "/src/\xef\xbb\xbf"
                              "dup.jpg"));
    EXPECT_EQ(RawEntries(trash + "/files"), std::set<QByteArray>{"dup.jpg"});
    SelectOnly(Row("x\xe2\x82y.jpg"));
    Prompt::ScriptAnswer(QMessageBox::Yes);
    f.Ui().DeleteFilesItem->trigger();
    EXPECT_EQ(RawEntries(trash + "/files"), (std::set<QByteArray>{"dup.jpg", "x\xe2\x82y.jpg"}));
    // The .trashinfo records the original path with its raw bytes percent-encoded.
    EXPECT_TRUE(ReadRawFile(trash + "/info/x\xe2\x82y.jpg.trashinfo").contains("x%E2%82y.jpg\n"));
}

// The clipboard offers every list with the bytes, and a paste of it copies
// the very file.
TEST_F(OddNamesTest, ClipboardCarriesTheBytesBothWays) {
    TMainForm& f = Open(R + "/src");
    SelectOnly(Row("abc\xc3.jpg"));
    f.Ui().CopyClp->trigger();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Percent-encodes the decodable prefix with "/" kept, then appends the raw byte as %C3.
    const QByteArray uri = "file://" + (R + "/src/abc").toPercentEncoding("/") + "%C3.jpg";
    EXPECT_EQ(data->data(lumi::platform::UriListMime), uri + "\r\n");
    EXPECT_EQ(data->data(lumi::platform::GnomeCopiedFilesMime), "copy\n" + uri);
    // The DropFiles form carries the raw path bytes ended by a NUL.
    EXPECT_TRUE(data->data(lumi::platform::DropFilesMime).contains(R + "/src/abc\xc3.jpg" + '\0'));
    Form.reset();

    // What another program puts there, as URIs only.
    auto* incoming = new QMimeData;
    incoming->setData(lumi::platform::UriListMime,
                      "file://" + (R + "/src/").toPercentEncoding("/") + "caf%E9.jpg\r\n");
    QGuiApplication::clipboard()->setMimeData(incoming);
    TMainForm& g = Open(R + "/dst");
    g.Ui().PasteClp->trigger();
    EXPECT_TRUE(lumi::platform::PumpUntil([&] { return !g.FileOperationsRunning(); }, 60000));
    EXPECT_EQ(RawEntries(R + "/dst"), std::set<QByteArray>{"caf\xe9.jpg"});
    EXPECT_EQ(ReadRawFile(R + "/dst/caf\xe9.jpg"), ReadRawFile(R + "/src/caf\xe9.jpg"));
    // Cleared so later tests find no leftover URIs.
    QGuiApplication::clipboard()->clear();
}

TEST_F(OddNamesTest, PropertiesAndTheJpegCommentGoToTheFile) {
    const QString path = PathFromNative(R + "/src/caf\xe9.jpg");
    TFileInfo dialog;
    dialog.SetFileName(path);
    Prompt::ScriptDialog([&](QDialog* d) {
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->windowTitle(), "Properties of caf" + Fffd + ".jpg");
        EXPECT_EQ(d->findChild<QLabel*>("NameLbl")->text(), "caf" + Fffd + ".jpg");
        // Takes the first word of the size text without thousands commas, e.g. "12,345 …" gives
        // 12345, and compares it with the file's byte count.
        EXPECT_EQ(d->findChild<QLabel*>("SizeLbl")->text().section(' ', 0, 0).remove(',').toLongLong(),
                  ReadRawFile(R + "/src/caf\xe9.jpg").size());
        EXPECT_FALSE(d->findChild<QLineEdit*>("WriteEdit")->text().isEmpty());
        return 0;
    });
    dialog.ShowModal();

    // The comment is written and read through the QString path; the raw reads then confirm it
    // reached this file and not dup.jpg.
    ASSERT_TRUE(lumi::formats::WriteJPEGComment(path, QByteArray("hello")));
    lumi::formats::TInfoRec info;
    ASSERT_TRUE(lumi::formats::ReadJPEGInfo(path, lumi::formats::JPEGReadComment, info));
    EXPECT_EQ(info.Comment, "hello");
    EXPECT_TRUE(ReadRawFile(R + "/src/caf\xe9.jpg").contains("hello"));
    EXPECT_FALSE(ReadRawFile(R + "/src/dup.jpg").contains("hello"));
}

// The start folder, the favourites and the folder history hold the folder's
// bytes across a restart.
TEST_F(OddNamesTest, SettingsKeepFoldersNamedInBytesAcrossARestart) {
    const QString folder = PathFromNative(R + "/Sommer_\xe9t\xe9");
    Settings.StartDir = folder;
    // Save the start folder, starting with the last folder opened.
    Settings.SaveDir = {1, 1, 0, 0};
    Settings.SaveFavorites = true;
    FavoriteDirs = {folder, PathFromNative(R + "/dir\xf0\x9f")};
    SaveSettings();
    // The settings file stores the folder's undecodable bytes as literal \xNN escapes.
    EXPECT_TRUE(ReadRawFile(NativeName(lumi::platform::RegistryFilePath())).contains("Sommer_\\xe9t\\xe9"));
    // Settings are cleared in memory before reloading, so the values compared below come from the
    // file.
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(NativeName(Settings.StartDir), R + "/Sommer_\xe9t\xe9");
    ASSERT_EQ(FavoriteDirs.size(), 2);
    EXPECT_EQ(NativeName(FavoriteDirs[1]), R + "/dir\xf0\x9f");

    TMainForm& f = Open(QByteArray(), false);
    EXPECT_EQ(NativeName(f.Ui().FileList->Directory()), R + "/Sommer_\xe9t\xe9");
    EXPECT_EQ(f.Ui().FileList->Count(), 1);
    f.Ui().DirTree->SetDirectory(PathFromNative(R + "/src"));
    WaitFolderShown(f);
    EXPECT_EQ(NativeName(f.Ui().FileList->Directory()), R + "/src");
    // Back from src must return to the byte-named folder, so the history kept its bytes.
    f.Ui().GoBackItem->trigger();
    WaitFolderShown(f);
    EXPECT_EQ(NativeName(f.Ui().FileList->Directory()), R + "/Sommer_\xe9t\xe9");
}
