// The preview pane as a real widget: its layout, the folder part for folders
// and drives, the settle rule of the file part on a test clock, the file
// part with a preview grabbed and probed, failures shown as "unsupported or
// invalid", and the clicks on the preview and the links.
#include "controls/WebView.h"
#include "controls/FileListView.h"
#include "formats/Thumbs.h"
#include "platform/JPEGImage.h"
#include "platform/Thread.h"
#include "platform/ui/Prompt.h"

#include "FakeMounts.h"
#include "TestSupport.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace lumi::controls;
using namespace lumi::tests;
using lumi::platform::TJPEGImage;

namespace {

// The pane's clock, moved by the test.
struct TTestClock {
    // Milliseconds as the pane reads them. The start value means nothing by itself; tests only
    // move it forward.
    std::int64_t Now = 100000;
    TTestClock() {
        // Each TWebView reads time through this static hook. The lambda captures this, so the
        // clock must not be copied and must stay alive while panes read time. Declaring it before
        // the pane destroys it after the pane.
        TWebView::SetTickCount([this] { return Now; });
    }
    // An empty function takes timekeeping back from the test clock.
    ~TTestClock() { TWebView::SetTickCount({}); }
};

// One OnShowImage call: who asked, for which file and for which action.
struct TRequest {
    QObject* Sender;
    QString FileName;
    TFileAction Action;
};

// A shown pane with its requests recorded.
struct TPane {
    TWebView View;
    std::vector<TRequest> Requests;
    TPane() {
        View.resize(162, 420);
        View.OnShowImage = [this](QObject* s, const QString& f, TFileAction a) {
            Requests.push_back({s, f, a});
        };
        // Shown and exposed before any test, since SetFile does nothing until the window exists;
        // the fixed size above sets the pane width the checks expect.
        View.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
    }
    // One tick of the pane's 500 ms timer.
    void Tick() { View.WMTimer(1, TWebView::TickCount()); }
    // The file part counts as shown while its name label is not hidden. isHidden reads the label's
    // own flag, not its parents'.
    bool FileShown() const { return !View.FileNameLabel->isHidden(); }
};

// Declared ahead because TListedFolder writes files before the definition below.
void WriteJPEG(const QString& path, int w, int h);

// A JPEG file to write: name, width, height.
struct TJPEGFile {
    const char* Name;
    int Width, Height;
};

// A folder of image files listed by a real file list, so the pane gets real items.
struct TListedFolder {
    QString Dir;
    TJPEGFileListView List;
    // Files given here are written and listed at once. With none, the caller writes its own files
    // and then calls ListFolder.
    explicit TListedFolder(const QString& name, std::initializer_list<TJPEGFile> jpegs = {})
        : Dir(FreshDir(name)) {
        for (const TJPEGFile& f : jpegs)
            WriteJPEG(Dir + "/" + f.Name, f.Width, f.Height);
        if (jpegs.size() > 0) ListFolder();
    }
    // Formats and force reload are set before SetDirectory reads the folder.
    void ListFolder() {
        List.SetImageFormats(lumi::formats::TImageFormats::All());
        List.SetForceReload(true);
        List.SetDirectory(Dir);
    }
    // Finds an item by caption with a linear search. On a miss it records a non-fatal failure and
    // returns nullptr, which callers that dereference at once do not survive.
    TFileListItem* Item(const QString& caption) {
        for (int i = 0; i < List.Count(); ++i)
            if (List.Item(i)->Caption() == caption) return List.Item(i);
        ADD_FAILURE() << "not listed: " << caption.toStdString();
        return nullptr;
    }
};

// A gradient: red rises left to right, green rises top to bottom, and blue is fixed at 90, so
// neighbouring pixels differ. std::max keeps a side of 1 pixel from dividing by zero.
QImage Picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / std::max(w - 1, 1), y * 255 / std::max(h - 1, 1), 90));
    return img;
}

void WriteJPEG(const QString& path, int w, int h) {
    TJPEGImage jpeg;
    jpeg.Assign(Picture(w, h));
    jpeg.SaveToFile(path);
}

// The first row below the widget, used for the gaps the layout keeps.
int Bottom(const QWidget* w) {
    return w->y() + w->height();
}

// The pane's pixels, where a child sits.
QImage Grab(TWebView& view) {
    // Grabs the content widget rather than the viewport, so pixel positions match child positions
    // even after scrolling. Converting to RGB32 makes pixels compare as opaque colours.
    return view.widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(WebView, ConstructionLayout) {
    TPane pane;
    TWebView& v = pane.View;
    EXPECT_EQ(v.width(), 162);
    EXPECT_EQ(v.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(v.FolderNameLabel->pos(), QPoint(16, 50));
    EXPECT_TRUE(v.FolderNameLabel->font().bold());
    EXPECT_DOUBLE_EQ(v.FolderNameLabel->font().pointSizeF(), v.font().pointSizeF() * 2);
    EXPECT_EQ(v.Divider->geometry(), QRect(0, 64, 121, 1));
    // Before any folder is set, the prompt sits 20 pixels under the folder name.
    EXPECT_EQ(v.PromptLabel->pos(), QPoint(16, Bottom(v.FolderNameLabel) + 20));
    EXPECT_EQ(v.PromptLabel->text(), QStringLiteral("Please select a\nfile to show\nthe preview."));
    EXPECT_FALSE(v.PromptLabel->isHidden());
    EXPECT_EQ(v.FileNameLabel->pos(), v.PromptLabel->pos());
    EXPECT_TRUE(v.FileNameLabel->font().bold());
    EXPECT_EQ(v.FileNameLabel->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(v.FolderIcon->geometry(), QRect(16, 16, 32, 32));
    // Before a file is shown the preview box is 96 by 96 at y 128; showing a file moves and
    // resizes it.
    EXPECT_EQ(v.PreviewImage->geometry(), QRect(16, 128, 96, 96));
    EXPECT_EQ(v.PreviewImage->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(v.ShowLink->pos(), QPoint(16, 128));
    EXPECT_EQ(v.PropertiesLink->pos(), QPoint(96, 128));
    for (QLabel* link : {v.ShowLink, v.PropertiesLink}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 128));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(v.ShowLink->text(), QStringLiteral("Show"));
    EXPECT_EQ(v.PropertiesLink->text(), QStringLiteral("Properties"));
    for (QWidget* w : {static_cast<QWidget*>(v.FileNameLabel), static_cast<QWidget*>(v.PreviewImage),
                       static_cast<QWidget*>(v.ShowLink), static_cast<QWidget*>(v.PropertiesLink),
                       static_cast<QWidget*>(v.SizeLabel), static_cast<QWidget*>(v.DimensionsLabel)})
        EXPECT_TRUE(w->isHidden()) << w->metaObject()->className();
    // No timer runs until a file is announced.
    EXPECT_FALSE(v.TimerRunning());

    // The window colour behind the children, the divider drawn as a line.
    const QImage shot = Grab(v);
    const QColor window = v.palette().color(QPalette::Base);
    // (150, 100) lies right of every child, so it shows the pane's Base colour.
    EXPECT_EQ(QColor(shot.pixel(150, 100)), window);
    // On the divider's row, the line differs from the background at x 60 but not at x 130, which
    // is past its 121 pixels.
    EXPECT_NE(QColor(shot.pixel(60, 64)), window);
    EXPECT_EQ(QColor(shot.pixel(130, 64)), window) << "the divider is 121 pixels long";
}

TEST(WebView, FolderShowsItsLastComponent) {
    TPane pane;
    TWebView& v = pane.View;
    const QString dir = FreshDir("webview-folder/Summer 2024");
    // false marks a plain folder, so the label shows only the last path component with no line
    // break.
    v.SetFolder(dir, false);
    EXPECT_EQ(v.FolderNameLabel->text(), QStringLiteral("Summer 2024")) << "no line break for a folder";
    // The divider follows 8 pixels under the folder name and the prompt 8 under the divider,
    // whatever the name's height.
    EXPECT_EQ(v.Divider->y(), Bottom(v.FolderNameLabel) + 8);
    EXPECT_EQ(v.PromptLabel->y(), v.Divider->y() + 8);
    // Setting a folder leaves the pane scrolled to the top.
    EXPECT_EQ(v.verticalScrollBar()->value(), 0);
    // The label is painted where it stands.
    const QImage shot = Grab(v);
    bool ink = false;
    // Scans the label's rectangle in the grab until one pixel differs from Base, which proves the
    // text was painted there.
    for (int x = 16; x < 16 + v.FolderNameLabel->width() && !ink; ++x)
        for (int y = 50; y < Bottom(v.FolderNameLabel); ++y)
            if (QColor(shot.pixel(x, y)) != v.palette().color(QPalette::Base)) ink = true;
    EXPECT_TRUE(ink);
}

TEST(WebView, DriveShowsItsDisplayNameBrokenAfterTheFirstBlank) {
    TFakeComputer computer({Mount("/"), Mount("/media/u/HP", "vfat", true, "Holiday Photos", "/dev/sdb1"),
                            Mount("/media/u/STICK", "vfat", true, "STICK", "/dev/sdc1")});
    TPane pane;
    TWebView& v = pane.View;
    struct Case {
        const char* root;
        const char* shown;
    } cases[] = {
        {"/media/u/HP", "Holiday \nPhotos (/media/u/HP)"},
        {"/media/u/STICK", "STICK \n(/media/u/STICK)"},
        {"/media/u/none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // true marks a drive root. The name is its display name with the root in brackets, broken
        // after the first blank: "Holiday Photos" becomes "Holiday \nPhotos (/media/u/HP)". A
        // one-word name gets the break before the bracket, and a root with no mount shows nothing.
        v.SetFolder(QString::fromUtf8(c.root), true);
        EXPECT_EQ(v.FolderNameLabel->text(), QString::fromUtf8(c.shown));
        // The divider follows even a two-line name.
        EXPECT_EQ(v.Divider->y(), Bottom(v.FolderNameLabel) + 8);
    }
}

TEST(WebView, BeforeItsWindowExistsSetFileDoesNothing) {
    // Never shown, so the pane has no window yet.
    TWebView v;
    v.SetFile(QStringLiteral("/tmp/a.jpg"), nullptr);
    EXPECT_TRUE(v.CurrentFile().isEmpty());
    EXPECT_FALSE(v.TimerRunning());
    EXPECT_FALSE(v.UpdatePending());
}

TEST(WebView, AFileIsShownOnlyAfterTheSelectionRested) {
    TTestClock clock;
    TListedFolder folder("webview-settle");
    // Thirty files, f00..f29, one for each announcement below.
    for (int i = 0; i < 30; ++i)
        WriteJPEG(folder.Dir + QStringLiteral("/f%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 20, 10);
    // Listed only now, after all thirty exist.
    folder.ListFolder();
    TPane pane;
    TWebView& v = pane.View;

    // One announcement every 100 ms for three seconds, with the timer's
    // ticks every 500 ms in between: nothing is ever shown.
    const std::int64_t start = clock.Now;
    int i = 0;
    // The step is 100 ms, so an announcement comes at every step and a tick at every fifth. Each
    // tick finds a change made at that same moment, too recent to show.
    for (; clock.Now < start + 3000; clock.Now += 100, ++i) {
        if ((clock.Now - start) % 100 == 0) v.SetFile(folder.List.Item(i)->FullName(), folder.List.Item(i));
        if ((clock.Now - start) % 500 == 0) pane.Tick();
        ASSERT_FALSE(pane.FileShown()) << "at " << clock.Now - start;
    }
    EXPECT_TRUE(v.TimerRunning());
    EXPECT_TRUE(v.UpdatePending());
    // The last announcement was at 2900 ms; the loop ended at 3000 ms.
    const std::int64_t last = clock.Now - 100;
    // ChangeStamp holds the time of the latest announcement.
    EXPECT_EQ(v.ChangeStamp(), last);
    // Then ticks go on: the last file shows at the first tick 200 ms after it.
    std::int64_t shownAt = -1;
    // Ticks still fall on the 500 ms grid. At 3000 ms the file is 100 ms old and stays pending; at
    // 3500 ms it is 600 ms old and shows. The bounds allow any tick from 200 ms up to one period
    // of 500 ms later.
    for (; clock.Now <= last + 1000; clock.Now += 100) {
        if ((clock.Now - start) % 500 == 0) pane.Tick();
        if (pane.FileShown()) {
            shownAt = clock.Now;
            break;
        }
    }
    ASSERT_NE(shownAt, -1);
    EXPECT_GE(shownAt - last, 200);
    EXPECT_LE(shownAt - last, 700);
    // i went up once more after the last announcement, so Item(i - 1) is the last file announced.
    EXPECT_EQ(v.FileNameLabel->text(), folder.List.Item(i - 1)->Caption());
    EXPECT_FALSE(v.UpdatePending());
    EXPECT_TRUE(v.TimerRunning()) << "the timer does not stop by itself";
}

TEST(WebView, TheRealTimerShowsTheFile) {
    TListedFolder folder("webview-real-timer", {{"photo.jpg", 300, 200}});
    TPane pane;
    // No test clock here: the pane's own timer and time source must show the file while events are
    // pumped.
    pane.View.SetFile(folder.Item("photo.jpg")->FullName(), folder.Item("photo.jpg"));
    EXPECT_TRUE(pane.View.TimerRunning());
    lumi::platform::PumpUntil([&] { return pane.FileShown(); });
    // The dimensions come from the file, 300 by 200 as written.
    EXPECT_EQ(pane.View.DimensionsLabel->text(), QStringLiteral("300 x 200"));
}

TEST(WebView, FilePartShowsNameSizePreviewAndLinks) {
    TTestClock clock;
    TListedFolder folder("webview-file", {{"photo.jpg", 1600, 1200}});
    TFileListItem* item = folder.Item("photo.jpg");
    ASSERT_TRUE(item);
    TPane pane;
    TWebView& v = pane.View;
    // With a folder set, the file name goes 20 pixels under the folder name rather than under the
    // divider.
    v.SetFolder(folder.Dir, false);
    v.SetFile(item->FullName(), item);
    // 200 ms after the announcement the file is old enough for the tick to show it.
    clock.Now += 200;
    pane.Tick();
    ASSERT_TRUE(pane.FileShown());

    EXPECT_TRUE(v.PromptLabel->isHidden());
    EXPECT_EQ(v.FileNameLabel->text(), QStringLiteral("photo.jpg"));
    EXPECT_EQ(v.FileNameLabel->y(), Bottom(v.FolderNameLabel) + 20);
    EXPECT_EQ(v.SizeLabel->text(), QString::number(item->Size) + QStringLiteral(" Bytes"));
    // Size and dimensions stack 2 pixels apart under the name.
    EXPECT_EQ(v.SizeLabel->y(), Bottom(v.FileNameLabel) + 2);
    EXPECT_EQ(v.DimensionsLabel->text(), QStringLiteral("1600 x 1200"));
    EXPECT_EQ(v.DimensionsLabel->y(), Bottom(v.SizeLabel) + 2);
    EXPECT_FALSE(v.DimensionsLabel->isHidden());
    // With a file shown, the box grows to 128 by 128, placed 64 under the name's top. The links
    // sit 16 under the box, with Properties at x 96.
    EXPECT_EQ(v.PreviewImage->geometry(), QRect(16, v.FileNameLabel->y() + 64, 128, 128));
    EXPECT_FALSE(v.PreviewImage->isHidden());
    EXPECT_FALSE(v.ShowLink->isHidden());
    EXPECT_FALSE(v.PropertiesLink->isHidden());
    EXPECT_EQ(v.ShowLink->pos(), QPoint(16, Bottom(v.PreviewImage) + 16));
    EXPECT_EQ(v.PropertiesLink->pos(), QPoint(96, v.ShowLink->y()));
    EXPECT_TRUE(v.PreviewError().isEmpty());

    // The preview stands unscaled at the image's top left; below it the pane.
    int w = 128, h = 128;
    const auto expected = lumi::formats::LoadJPEGPreview(item->FullName(), w, h);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), QSize(128, 96));
    const QImage shot = Grab(v);
    const QPoint at = v.PreviewImage->pos();
    // The grabbed pixels from the box's top left equal the decoded preview exactly, so the pane
    // neither scales nor centres it.
    EXPECT_EQ(shot.copy(QRect(at, QSize(128, 96))), *expected);
    // Row 110 lies inside the 128-high box but below the 96 rows of picture, so it shows Base.
    EXPECT_EQ(QColor(shot.pixel(at + QPoint(64, 110))), v.palette().color(QPalette::Base));
    // The content reaches down to the links, so the pane can scroll to them.
    EXPECT_GE(v.widget()->height(), Bottom(v.ShowLink));
}

TEST(WebView, ClicksAskForTheCurrentFile) {
    TTestClock clock;
    TListedFolder folder("webview-clicks", {{"a.jpg", 50, 40}, {"b.jpg", 60, 40}});
    TPane pane;
    TWebView& v = pane.View;
    v.SetFile(folder.Item("a.jpg")->FullName(), folder.Item("a.jpg"));
    // 250 ms after the announcement, due by the 200 ms rule.
    clock.Now += 250;
    pane.Tick();
    ASSERT_TRUE(pane.FileShown());

    // Left clicks on Show, Properties and the preview each make a request; a click on the name and
    // a right click on Show make none, hence three.
    QTest::mouseClick(v.ShowLink, Qt::LeftButton);
    QTest::mouseClick(v.PropertiesLink, Qt::LeftButton);
    QTest::mouseClick(v.PreviewImage, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(v.FileNameLabel, Qt::LeftButton);
    QTest::mouseClick(v.ShowLink, Qt::RightButton);
    ASSERT_EQ(pane.Requests.size(), 3u);
    const QString a = folder.Dir + "/a.jpg";
    // The sender is the pane itself, and the file is its full path.
    EXPECT_EQ(pane.Requests[0].Sender, &v);
    EXPECT_EQ(pane.Requests[0].FileName, a);
    EXPECT_EQ(pane.Requests[0].Action, faShowImage);
    EXPECT_EQ(pane.Requests[1].Action, faProperties);
    EXPECT_EQ(pane.Requests[2].Action, faShowImage);

    // A newer file announced a moment ago: "Show" passes its name already.
    clock.Now += 1000;
    v.SetFile(folder.Dir + "/b.jpg", folder.Item("b.jpg"));
    clock.Now += 50;
    QTest::mouseClick(v.ShowLink, Qt::LeftButton);
    ASSERT_EQ(pane.Requests.size(), 4u);
    EXPECT_EQ(pane.Requests[3].FileName, folder.Dir + "/b.jpg");

    // Without a handler a click does nothing.
    v.OnShowImage = nullptr;
    QTest::mouseClick(v.ShowLink, Qt::LeftButton);
    EXPECT_EQ(pane.Requests.size(), 4u);
}

TEST(WebView, FilesWithoutAPreviewShowUnsupportedOrInvalid) {
    TTestClock clock;
    TListedFolder folder("webview-unsupported");
    WriteJPEG(folder.Dir + "/good.jpg", 64, 48);
    WriteFile(folder.Dir + "/broken.jpg", QByteArray("\xFF\xD8\xFF\xD9", 4));
    WriteFile(folder.Dir + "/broken.gif", QByteArray("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13));
    WriteFile(folder.Dir + "/broken.bmp", QByteArray("BM not a bitmap"));
    WriteFile(folder.Dir + "/image.png", QByteArray("\x89PNG"));
    WriteFile(folder.Dir + "/broken.tif", QByteArray("II*\0garbage"));
    // Listed after writing, though the cases below pass no item and go by path alone.
    folder.ListFolder();
    TPane pane;
    TWebView& v = pane.View;
    struct Case {
        const char* file;
        const char* error; // the loader's text the pane caught; "" when none raised
    } cases[] = {
        {"broken.jpg", "Invalid image size 0 x 0"},
        {"broken.gif", "Premature end of data"},
        {"broken.bmp", "Bitmap image is not valid"},
        {"broken.tif", ""},
        {"image.png", ""},
        {"gone.avi", nullptr}, // checked below: the file is not there at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The good file first, so nothing of its preview may stay behind.
        v.SetFile(folder.Dir + "/good.jpg", nullptr);
        // 300 ms is past the 200 ms rule, so each tick shows the announced file.
        clock.Now += 300;
        pane.Tick();
        ASSERT_FALSE(v.PreviewImage->isHidden());
        ASSERT_FALSE(v.ShowLink->isHidden());

        // No item is passed, so the size label shows 0 Bytes whatever the file's length.
        v.SetFile(folder.Dir + "/" + c.file, nullptr);
        clock.Now += 300;
        pane.Tick();
        ASSERT_TRUE(pane.FileShown());
        EXPECT_EQ(v.FileNameLabel->text(), QString::fromUtf8(c.file));
        EXPECT_EQ(v.SizeLabel->text(), QStringLiteral("0 Bytes"));
        // Every case here ends the same way: this text, no preview pixmap and no links. That holds
        // for a loader error, a file with no error raised and a missing file alike.
        EXPECT_EQ(v.DimensionsLabel->text(), QStringLiteral("unsupported or invalid"));
        EXPECT_FALSE(v.DimensionsLabel->isHidden());
        EXPECT_TRUE(v.PreviewImage->isHidden());
        EXPECT_TRUE(v.PreviewImage->pixmap().isNull());
        EXPECT_TRUE(v.ShowLink->isHidden());
        EXPECT_TRUE(v.PropertiesLink->isHidden());
        // A non-null entry must match the caught text exactly. gone.avi does not exist, so its
        // error starts with "Cannot open file".
        if (c.error)
            EXPECT_EQ(v.PreviewError(), QString::fromUtf8(c.error));
        else
            EXPECT_TRUE(v.PreviewError().startsWith(QStringLiteral("Cannot open file")));
    }
    // Failures are kept in PreviewError and never prompted, so the prompt history stays empty.
    EXPECT_TRUE(lumi::platform::Prompt::History().empty()) << "no message box";
}

TEST(WebView, AnIconShowsOnA32By32BitmapWithTheLinks) {
    TTestClock clock;
    TListedFolder folder("webview-icon");
    // The standard picture, its right half transparent.
    QImage icon(32, 32, QImage::Format_ARGB32);
    // Transparent everywhere first; the loop below then makes the left half opaque blue.
    icon.fill(qRgba(0, 0, 0, 0));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            icon.setPixel(x, y, qRgba(10, 120, 220, 255));
    // Saved through Qt's ICO writer as a single 32 by 32 picture.
    ASSERT_TRUE(icon.save(folder.Dir + "/app.ico", "ICO"));
    // An icon of one larger picture is fitted into the box like a picture.
    QImage large(48, 48, QImage::Format_ARGB32);
    large.fill(qRgba(200, 30, 30, 255));
    ASSERT_TRUE(large.save(folder.Dir + "/large.ico", "ICO"));
    folder.ListFolder();
    TPane pane;
    TWebView& v = pane.View;
    v.SetFile(folder.Item("app.ico")->FullName(), folder.Item("app.ico"));
    clock.Now += 200;
    pane.Tick();
    // The 32 by 32 icon keeps its size rather than being scaled to the box.
    EXPECT_EQ(v.DimensionsLabel->text(), QStringLiteral("32 x 32"));
    EXPECT_EQ(v.PreviewImage->pixmap().size(), QSize(32, 32));
    EXPECT_FALSE(v.ShowLink->isHidden());
    const QImage shot = Grab(v);
    const QPoint at = v.PreviewImage->pos();
    EXPECT_EQ(QColor(shot.pixel(at + QPoint(8, 8))), QColor(10, 120, 220));
    EXPECT_EQ(QColor(shot.pixel(at + QPoint(24, 24))), QColor(Qt::white)) << "the icon bitmap's own white";

    v.SetFile(folder.Item("large.ico")->FullName(), folder.Item("large.ico"));
    clock.Now += 200;
    pane.Tick();
    EXPECT_EQ(v.DimensionsLabel->text(), QStringLiteral("48 x 48"));
    // An icon larger than 32 by 32 is fitted like a picture, so 48 by 48 is scaled up to the 128
    // by 128 box.
    EXPECT_EQ(v.PreviewImage->pixmap().size(), QSize(128, 128));
    // (100, 100) inside the scaled box shows the icon's red.
    EXPECT_EQ(QColor(Grab(v).pixel(v.PreviewImage->pos() + QPoint(100, 100))), QColor(200, 30, 30));
}

TEST(WebView, ATransparentGIFShowsThePaneThroughItsHole) {
    // gif/transparent.gif: 32 x 24 with a transparent hole at 9..22 x 7..16.
    TTestClock clock;
    TListedFolder folder("webview-transparent");
    ASSERT_TRUE(QFile::copy(DataFile("gif/transparent.gif"), folder.Dir + "/hole.gif"));
    folder.ListFolder();
    TPane pane;
    TWebView& v = pane.View;
    v.SetFile(folder.Item("hole.gif")->FullName(), folder.Item("hole.gif"));
    clock.Now += 200;
    pane.Tick();
    // Scaled by 4 into the box, 32 x 24 becomes 128 x 96, so the hole covers about 36..91 x
    // 28..67.
    ASSERT_EQ(v.PreviewImage->pixmap().size(), QSize(128, 96));
    const QImage shot = Grab(v);
    const QPoint at = v.PreviewImage->pos();
    // The colour behind the preview is that of the content widget's background role, which the
    // hole must let through.
    const QColor paneColour = v.widget()->palette().color(v.widget()->backgroundRole());
    // (64, 48) lies in the scaled hole; (3, 3) lies in the image's first, opaque pixel.
    EXPECT_EQ(QColor(shot.pixel(at + QPoint(64, 48))), paneColour);
    EXPECT_NE(QColor(shot.pixel(at + QPoint(3, 3))), paneColour);
}

TEST(WebView, EmptyNameAndFolderClearTheFilePart) {
    TTestClock clock;
    TListedFolder folder("webview-clear", {{"photo.jpg", 64, 48}});
    TPane pane;
    TWebView& v = pane.View;
    // Shows photo.jpg through the 200 ms rule. An ASSERT inside this lambda returns only from the
    // lambda, not from the test.
    auto showPhoto = [&] {
        v.SetFile(folder.Item("photo.jpg")->FullName(), folder.Item("photo.jpg"));
        clock.Now += 200;
        pane.Tick();
        ASSERT_TRUE(pane.FileShown());
    };
    // The checks shared by both ways of clearing the file part.
    auto expectCleared = [&] {
        EXPECT_FALSE(v.UpdatePending());
        EXPECT_FALSE(pane.FileShown());
        EXPECT_FALSE(v.PromptLabel->isHidden());
        EXPECT_EQ(v.PromptLabel->y(), v.Divider->y() + 8);
        EXPECT_TRUE(v.PreviewImage->pixmap().isNull());
        for (QWidget* w : {static_cast<QWidget*>(v.PreviewImage), static_cast<QWidget*>(v.ShowLink),
                           static_cast<QWidget*>(v.PropertiesLink), static_cast<QWidget*>(v.SizeLabel),
                           static_cast<QWidget*>(v.DimensionsLabel)})
            EXPECT_TRUE(w->isHidden());
    };
    showPhoto();
    // An empty name clears the file part at once, without waiting for a tick.
    v.SetFile(QString(), nullptr);
    expectCleared();
    EXPECT_TRUE(v.TimerRunning()) << "clearing keeps the timer";

    showPhoto();
    // Scrolled to the bottom first, so the folder change must bring the scroll back to 0.
    v.verticalScrollBar()->setValue(v.verticalScrollBar()->maximum());
    // Taken in content coordinates, which Grab also uses, so the same spot is checked after the
    // scroll.
    const QPoint previewCentre = v.PreviewImage->geometry().center();
    v.SetFolder(folder.Dir, false);
    expectCleared();
    EXPECT_EQ(v.verticalScrollBar()->value(), 0);
    // The folder view: its name and the prompt, the picture gone from the screen.
    EXPECT_EQ(v.FolderNameLabel->text(), QStringLiteral("webview-clear"));
    EXPECT_EQ(QColor(Grab(v).pixel(previewCentre)), v.palette().color(QPalette::Base));

    // A pending file is dropped by the folder change too.
    v.SetFile(folder.Item("photo.jpg")->FullName(), folder.Item("photo.jpg"));
    v.SetFolder(folder.Dir, false);
    clock.Now += 1000;
    pane.Tick();
    EXPECT_FALSE(pane.FileShown());
}

TEST(WebView, StopUpdatesShowsADueFileAndStopsTheTimer) {
    TTestClock clock;
    TListedFolder folder("webview-stop", {{"photo.jpg", 64, 48}});
    TFileListItem* item = folder.Item("photo.jpg");
    TPane pane;
    TWebView& v = pane.View;

    // Due: shown at once.
    v.SetFile(item->FullName(), item);
    // 200 ms old, so due: StopUpdates shows it before stopping the timer.
    clock.Now += 200;
    v.StopUpdates();
    EXPECT_TRUE(pane.FileShown());
    EXPECT_FALSE(v.TimerRunning());

    // Not due yet: stays pending, and no tick comes any more.
    v.SetFile(QString(), nullptr);
    v.SetFile(item->FullName(), item);
    EXPECT_TRUE(v.TimerRunning());
    // Only 100 ms old at StopUpdates, so not due: it stays pending, and no tick will reach it.
    clock.Now += 100;
    v.StopUpdates();
    EXPECT_FALSE(pane.FileShown());
    EXPECT_TRUE(v.UpdatePending());
    EXPECT_FALSE(v.TimerRunning());
    // The next announcement starts the timer again.
    v.SetFile(item->FullName(), item);
    EXPECT_TRUE(v.TimerRunning());
    clock.Now += 200;
    pane.Tick();
    EXPECT_TRUE(pane.FileShown());
}

TEST(WebView, AnItemDroppedByTheListBeforeTheFileShowsLeavesItsSize) {
    TTestClock clock;
    TPane pane;
    TWebView& v = pane.View;
    QString file;
    // Name and size are copied out while the list is still alive.
    std::int64_t size = 0;
    {
        TListedFolder folder("webview-dropped", {{"photo.jpg", 64, 48}});
        file = folder.Item("photo.jpg")->FullName();
        size = folder.Item("photo.jpg")->Size;
        // The pane is given the item, which the end of this scope destroys.
        v.SetFile(file, folder.Item("photo.jpg"));
    } // the list and its items are gone
    clock.Now += 200;
    pane.Tick();
    ASSERT_TRUE(pane.FileShown());
    // The size shown is the one the item had when announced, even though it is displayed after the
    // item is gone.
    EXPECT_EQ(v.SizeLabel->text(), QString::number(size) + QStringLiteral(" Bytes"));
}
