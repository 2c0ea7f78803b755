// Tests of the properties dialog: a real dialog, shown headless through the
// prompt service over files written here, driven by mouse and keyboard.
#include "AVIBuilder.h"
#include "TestSupport.h"

#include "browser/FileInfo.h"
#include "formats/AVIFileLib.h"
#include "formats/JPEGInfo.h"
#include "platform/ui/Prompt.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace lumi::browser;
using namespace lumi::formats;
using lumi::platform::Prompt;
using lumi::tests::DataFile;
using lumi::tests::FreshDir;
using lumi::tests::ReadFile;
using lumi::tests::WriteFile;

namespace {

using TRows = std::vector<std::pair<QString, QString>>;

// Finds a control by object name anywhere under the dialog; a missing control is recorded as a
// test failure and null is returned.
template <class T> T* Child(QDialog& dialog, const char* name) {
    T* w = dialog.findChild<T*>(QLatin1String(name));
    if (!w) ADD_FAILURE() << "no control " << name;
    return w;
}

// One (caption, value) pair per top-level row, from columns 0 and 1, in display order.
TRows Rows(QTreeWidget* list) {
    TRows rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.emplace_back(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
    return rows;
}

// The same rows keyed by caption; rows with an empty caption, such as a blank last row, are left
// out, and a caption seen twice keeps its last value.
std::map<QString, QString> RowMap(QTreeWidget* list) {
    std::map<QString, QString> m;
    for (const auto& [caption, value] : Rows(list))
        if (!caption.isEmpty()) m[caption] = value;
    return m;
}

// A page counts as shown when its tab is visible in the Pages widget; hidden pages stay in the
// widget.
bool TabShown(QDialog& d, const char* page) {
    auto* pages = Child<QTabWidget>(d, "Pages");
    return pages->isTabVisible(pages->indexOf(Child<QWidget>(d, page)));
}

// Pages are identified by object name, such as "General" or "StdPropSheet".
QString FrontPage(QDialog& d) {
    return Child<QTabWidget>(d, "Pages")->currentWidget()->objectName();
}

// Brings a page to front by clicking its tab.
void ClickTab(QDialog& d, const char* page) {
    auto* pages = Child<QTabWidget>(d, "Pages");
    const int index = pages->indexOf(Child<QWidget>(d, page));
    // Clicks the centre of the tab's rectangle on the tab bar, so the page changes the way a
    // user's click changes it.
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(index).center());
    ASSERT_EQ(pages->currentIndex(), index);
}

void Click(QWidget* w) {
    // A hidden or disabled control would swallow the click silently, so the helper fails first
    // with the control's name.
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton);
}

// Shows the dialog for file through ShowModal; body runs while it is up, as
// the user. A dialog the body leaves open is closed by its Cancel button.
int RunDialog(TFileInfo& dialog, const QString& file, const std::function<void(TFileInfo&)>& body) {
    // The file is set before ShowModal so the dialog fills its pages for it.
    dialog.SetFileName(file);
    // ScriptDialog stands in for the modal loop: when ShowModal runs, this callback gets the
    // dialog; body acts while it is shown, and the dialog's result becomes ShowModal's result.
    Prompt::ScriptDialog([&](QDialog* d) {
        d->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        body(dialog);
        // A body that did not close the dialog leaves it visible, and Cancel closes it so every
        // run ends with a defined result.
        if (d->isVisible()) QTest::mouseClick(Child<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
        return d->result();
    });
    return dialog.ShowModal();
}

// Split on every newline, so a blank line appears as an empty string in the list.
QStringList MemoLines(QPlainTextEdit* memo) {
    return memo->toPlainText().split(QLatin1Char('\n'));
}

// What libjpeg's own decoder makes of the file.
QByteArray DecodedByDjpeg(const QString& path) {
    // Runs the external djpeg tool with PPM on standard output; an empty array means it failed or
    // did not finish within 20 seconds, which callers assert against.
    QProcess p;
    p.start(QStringLiteral("djpeg"), {QStringLiteral("-ppm"), path});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return QByteArray();
    return p.readAllStandardOutput();
}

// Width and height as ImageMagick reads them.
QString IdentifiedSize(const QString& path) {
    // Only the first line is kept; the result reads "width height" to compare with the dialog's
    // two rows.
    QProcess p;
    p.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h\\n"), path});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n')).first();
}

// Any old copy is removed first because QFile::copy does not overwrite, and the owner write bit is
// added so tests can change the copy.
QString Copy(const QString& fixture, const QString& dir, const QString& name) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(DataFile(fixture), path)) << fixture.toStdString();
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    return path;
}

// Writes the bytes to dir/name and returns the path; a failed write is a test failure but the path
// is still returned.
QString Write(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

// A JPEG header of exactly `size` bytes: SOI, a JFIF segment, a baseline
// frame header and a start of scan; the rest is filler the scan never reads.
QByteArray JPEGHeader(int width, int height, int components, int precision, int size) {
    // Built byte by byte so a test gets a header with exact dimensions and file size without an
    // encoder.
    QByteArray b("\xFF\xD8", 2);
    b += QByteArray("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    // The frame header length counts 8 fixed bytes plus 3 per component: 17 for three components,
    // 11 for one.
    const int sofLength = 8 + 3 * components;
    b += QByteArray("\xFF\xC0", 2);
    // Lengths and dimensions are stored high byte first.
    b += char(sofLength >> 8), b += char(sofLength & 0xFF);
    b += char(precision);
    b += char(height >> 8), b += char(height & 0xFF), b += char(width >> 8), b += char(width & 0xFF);
    b += char(components);
    // Each component gets an id counting from 1 and the same two following bytes.
    for (int c = 1; c <= components; ++c)
        b += char(c), b += char(0x11), b += char(0);
    b += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    // Padding to size makes the file size, and so the compression ratio shown, exact; size must be
    // at least the header's own length.
    b += QByteArray(size - b.size(), '\0');
    return b;
}

// A 4 x 3 AVI with one video stream of the given number of frames; rate divided by scale is the
// frame rate, for example 25 / 2 = 12.5 per second.
QByteArray SmallAVI(std::uint32_t rate, std::uint32_t scale, int frames) {
    lumi::tests::TTestAVI avi;
    avi.Width = 4;
    avi.Height = 3;
    lumi::tests::TTestStream video;
    video.Rate = rate;
    video.Scale = scale;
    for (int f = 0; f < frames; ++f)
        video.Frames.push_back(lumi::tests::TrueColorFrame(4, 3, 24, f));
    avi.Streams.push_back(video);
    return lumi::tests::BuildAVI(avi);
}

// Masks the mode to permission bits plus setuid, setgid and sticky, so file-type bits stay out of
// the comparison.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

// Uses chmod directly so the exact mode is set, not one derived through Qt's permission flags.
void SetMode(const QString& path, mode_t mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Types text into a widget as key presses, characters outside Latin-1 too.
void Type(QWidget* w, const QString& text) {
    // Characters go in as key events with key code 0 and the character as text, so any Unicode
    // character arrives without a matching Qt key; only newline is sent as Return.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            QTest::keyClick(w, Qt::Key_Return);
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

void ReplaceMemo(QPlainTextEdit* memo, const QString& text) {
    // The memo needs focus for the select-all shortcut; Ctrl+A then Delete empties it through the
    // keyboard, so the dialog sees the edit as a user makes it.
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Delete);
    Type(memo, text);
}

// Reads the comment back from the file rather than from the dialog; a failed read is reported with
// the reader's error text.
QString CommentOf(const QString& path) {
    TInfoRec info;
    EXPECT_TRUE(ReadJPEGInfo(path, JPEGReadAll, info)) << info.ErrorMsg.toStdString();
    return info.Comment;
}

} // namespace

TEST(FileInfoText, SizesTimesAndNumbersFollowTheLocale) {
    struct Case {
        std::int64_t Size;
        const char* English;
        const char* German;
    };
    // Bytes with thousands separators, then size / 1024 to one decimal: 1743 / 1024 = 1.70 gives
    // 1.7, and 5,000,000,000 / 1024 = 4,882,812.5.
    const Case sizes[] = {
        {0, "0  (0.0 KB)", "0  (0,0 KB)"},
        {1743, "1,743  (1.7 KB)", "1.743  (1,7 KB)"},
        {1234567, "1,234,567  (1,205.6 KB)", "1.234.567  (1.205,6 KB)"},
        {5000000000LL, "5,000,000,000  (4,882,812.5 KB)", "5.000.000.000  (4.882.812,5 KB)"},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.Size);
        EXPECT_EQ(FormatFileSize(c.Size), QString::fromUtf8(c.English));
        // The default locale is switched to German for the second check and back to US English,
        // which the English expectations and later tests assume.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(FormatFileSize(c.Size), QString::fromUtf8(c.German));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Four significant digits; scientific beyond them, exponent of four digits.
    const std::pair<double, const char*> general[] = {
        {15.0, "15"},           {12.5, "12.5"},
        {4.0 / 15.0, "0.2667"}, {30000.0 / 1001.0, "29.97"},
        {1234.4, "1234"},       {12345.0, "1.235E0004"},
        {9999.6, "1E0004"},     {0.000001234, "1.234E-0006"},
        {0.00002, "0.00002"},   {0.0, "0"},
        {-2.5, "-2.5"},         {100.0, "100"},
        {0.5, "0.5"},           {2.00049, "2"},
        {0.0123456, "0.01235"},
    };
    // 12345 needs five digits, so it becomes 1.235E0004; 9999.6 rounds to 10000 at four digits and
    // is written 1E0004; 2.00049 rounds to 2 with trailing zeros dropped.
    for (const auto& [value, text] : general) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FloatToStrGeneral(value, 4, 4), QString::fromLatin1(text));
    }

    // A DOS date and time exist from 1980 to 2107 only.
    const QDateTime shown(QDate(2021, 3, 4), QTime(5, 6, 7));
    // DOS times keep seconds in steps of two, so 05:06:07 is shown as 05:06:06 in the locale's
    // short format.
    EXPECT_EQ(FileTimeText(shown),
              QLocale().toString(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 6)), QLocale::ShortFormat));
    // An invalid time, the last second of 1979, the first day of 2108 and a time long before 1980
    // all fall outside that range.
    for (const QDateTime& t :
         {QDateTime(), QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)),
          QDateTime(QDate(2108, 1, 1), QTime(0, 0)), QDateTime(QDate(1601, 1, 1), QTime(0, 0))})
        EXPECT_EQ(FileTimeText(t), "unknown") << t.toString().toStdString();
    // The first second of 1980 is inside the range, so a time is shown.
    EXPECT_NE(FileTimeText(QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1))), "unknown");
}

TEST(FileInfoText, MemoLinesJoinWithCrLfAndNoneAfterTheLast) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"abc", "abc"},         {"one\ntwo\nthree", "one\r\ntwo\r\nthree"},
        {"abc\n", "abc"}, {"abc\n\n", "abc\r\n"}, {"\n", ""},
    };
    // Lines are split on newline and joined with CRLF; one trailing newline is dropped, so
    // "abc\n\n" keeps a single CRLF and a lone "\n" gives an empty comment.
    for (const auto& [memo, comment] : cases) {
        SCOPED_TRACE(memo);
        EXPECT_EQ(JoinCommentLines(QString::fromLatin1(memo)), QString::fromLatin1(comment));
    }
}

TEST(FileInfoText, TypeNamesComeFromTheMimeDatabaseAndHtmlIsFoundInTheHead) {
    // Lookup by extension ignores case; an unknown, empty or bare-dot extension gives an empty
    // name.
    EXPECT_EQ(GetFileTypeName(".jpg"), "JPEG image");
    EXPECT_EQ(GetFileTypeName(".GIF"), "GIF image");
    EXPECT_EQ(GetFileTypeName(".zzq"), "");
    EXPECT_EQ(GetFileTypeName(""), "");
    EXPECT_EQ(GetFileTypeName("."), "");

    const QString dir = FreshDir("fileinfo-html");
    // The case of the tag does not matter; the first file, whose html tag carries an attribute, is
    // not taken as HTML, while a bare tag after 150 spaces is.
    EXPECT_FALSE(IsHTMLFile(Write(dir, "a.bmp", "  <!doctype html>\n<hTmL lang=en>")));
    EXPECT_TRUE(IsHTMLFile(Write(dir, "b.bmp", QByteArray(150, ' ') + "<hTmL>")));
    // Only the first 200 bytes count.
    EXPECT_FALSE(IsHTMLFile(Write(dir, "c.bmp", QByteArray(200, ' ') + "<HTML>")));
    // A missing file and a directory both give false rather than an error.
    EXPECT_FALSE(IsHTMLFile(dir + "/missing.bmp"));
    EXPECT_FALSE(IsHTMLFile(dir));
}

TEST(FileInfoDialog, GeneralPageShowsTheEntryOfTheFile) {
    const QString dir = FreshDir("fileinfo-general");
    const QString path = Copy("jpeg/comment.jpg", dir, "Holiday.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime written(QDate(2021, 3, 4), QTime(5, 6, 7));
    const QDateTime read(QDate(2022, 7, 8), QTime(9, 10, 11));
    // Both times are set on the copy so the General page can be compared against known values.
    ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
    ASSERT_TRUE(f.setFileTime(read, QFileDevice::FileAccessTime));
    f.close();

    TFileInfo dialog;
    // The global FileInfo points at the dialog while it exists.
    EXPECT_EQ(FileInfo, &dialog);
    const int result = RunDialog(dialog, path, [&](TFileInfo& d) {
        EXPECT_EQ(d.windowTitle(), "Properties of Holiday.jpg");
        EXPECT_EQ(FrontPage(d), "General");
        EXPECT_EQ(Child<QLabel>(d, "NameLbl")->text(), "Holiday.jpg");
        EXPECT_EQ(Child<QLabel>(d, "ShortNameLbl")->text(), "Holiday.jpg");
        // The label next to ShortNameLbl keeps its DOS caption, and the short name simply repeats
        // the full name.
        EXPECT_EQ(Child<QLabel>(d, "Label4")->text(), "MS-DOS-Name:");
        EXPECT_EQ(Child<QLabel>(d, "FileTypeLbl")->text(), "JPEG image");
        EXPECT_EQ(Child<QLabel>(d, "OrtLbl")->text(), dir);
        // The fixture is 1743 bytes: 1743 / 1024 = 1.70 KB.
        EXPECT_EQ(Child<QLabel>(d, "SizeLbl")->text(), "1,743  (1.7 KB)");
        EXPECT_EQ(Child<QLineEdit>(d, "WriteEdit")->text(), FileTimeText(written));
        EXPECT_EQ(Child<QLineEdit>(d, "AccessEdit")->text(), FileTimeText(read));
        EXPECT_FALSE(Child<QLineEdit>(d, "CreateEdit")->text().isEmpty());
        EXPECT_TRUE(Child<QLineEdit>(d, "WriteEdit")->isReadOnly());

        // The icon is painted: the 32 x 32 image is not one flat colour.
        const QImage icon = Child<QLabel>(d, "Image")->grab().toImage();
        // grab() renders at the screen's device pixel ratio, so the 32 x 32 label is measured in
        // device pixels.
        ASSERT_EQ(icon.size(), QSize(32, 32) * icon.devicePixelRatio());
        // Counts pixels that differ from the top-left one; more than 20 shows something was drawn
        // rather than a blank label.
        int differing = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                differing += icon.pixel(x, y) != icon.pixel(0, 0);
        EXPECT_GT(differing, 20);

        const std::pair<const char*, const char*> captions[] = {
            {"OKBtn", "OK"},
            {"CancelBtn", "Cancel"},
            {"ApplyBtn", "A&pply"},
            {"Label5", "File type:"},
            {"Label7", "Location:"},
            {"Label6", "Size:"},
            {"Label1", "Creation Time:"},
            {"Label2", "Last Change:"},
            {"Label3", "Last Access:"},
            {"Label8", "Attributes:"},
            {"CheckType", "Check Type"},
        };
        for (const auto& [name, text] : captions) {
            QWidget* w = Child<QWidget>(d, name);
            // Labels and buttons each have their own text(), so the widget is cast by its kind;
            // anything that is not a label is taken as a button.
            const QString shown = qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text()
                                                           : static_cast<QAbstractButton*>(w)->text();
            EXPECT_EQ(shown, QLatin1String(text)) << name;
        }
        auto* pages = Child<QTabWidget>(d, "Pages");
        EXPECT_EQ(pages->tabText(0), "General");
        EXPECT_EQ(pages->tabText(1), "Header");
        EXPECT_EQ(pages->tabText(2), "Error");
        EXPECT_EQ(Child<QLabel>(d, "HintText")->text(),
                  "Perhaps the file is corrupt or\nit was saved with a wrong extension");

        // Nothing was changed, so nothing can be applied.
        EXPECT_FALSE(Child<QPushButton>(d, "ApplyBtn")->isEnabled());
        // OK has the focus when the dialog opens.
        EXPECT_TRUE(Child<QPushButton>(d, "OKBtn")->hasFocus());
        EXPECT_EQ(d.PendingChanges(), 0);
    });
    // The body did not close the dialog, so RunDialog pressed Cancel and the result is Rejected.
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_FALSE(Prompt::History().empty());
    // Each dialog shown through the prompt service leaves a history entry naming its class.
    EXPECT_EQ(Prompt::History().back().Text, "<dialog lumi::browser::TFileInfo>");
}

TEST(FileInfoDialog, OtherFilesShowOnlyTheGeneralPage) {
    const QString dir = FreshDir("fileinfo-other");
    struct Case {
        const char* Name;
        const char* Type;
    };
    const Case cases[] = {{"notes.zzq", ".zzq"}, {"icon.ico", "Windows icon"}, {"README", ""}};
    TFileInfo dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is big enough that a 1980 time and a 64-bit size both show.
        const QString path = Write(dir, c.Name, "some text");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(5000000000LL));
        // 1975 lies before the DOS range, so Last Change reads "unknown".
        ASSERT_TRUE(
            f.setFileTime(QDateTime(QDate(1975, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
        f.close();
        RunDialog(dialog, path, [&](TFileInfo& d) {
            EXPECT_EQ(FrontPage(d), "General");
            EXPECT_FALSE(TabShown(d, "StdPropSheet"));
            EXPECT_FALSE(TabShown(d, "ErrorSheet"));
            // The label falls back to the extension itself when the MIME database has no name for
            // it, as with ".zzq", and stays empty for a file without one.
            EXPECT_EQ(Child<QLabel>(d, "FileTypeLbl")->text(), QString::fromLatin1(c.Type));
            EXPECT_EQ(Child<QLabel>(d, "SizeLbl")->text(), "5,000,000,000  (4,882,812.5 KB)");
            EXPECT_EQ(Child<QLineEdit>(d, "WriteEdit")->text(), "unknown");
        });
        QFile::remove(path);
    }
}

TEST(FileInfoDialog, HeaderPageListsTheFieldsOfEachKind) {
    const QString dir = FreshDir("fileinfo-header");
    // The AVI library is loaded before the cases are read, and the test stops if it is not
    // available.
    LoadAVIFileLib();
    ASSERT_TRUE(AVIAvailable());
    struct Case {
        QString Name;
        QString Path;
        QString Kind;
        int RowCount;
        TRows Expected; // rows that must be there with these values
        bool Peer;      // ImageMagick reads the same width and height
    };
    // For ratio.jpg, 100 x 100 pixels at 3 bytes are 30,000 bytes raw against 3,000 in the file,
    // so 10.00%; at one byte per pixel it is 3,000 / 10,000 = 30.00%. Four frames at 15 / 1 per
    // second last 4 / 15 = 0.2667 s; three at 25 / 2 = 12.5 per second last 0.24 s; a zero scale
    // shows 0 for both.
    const std::vector<Case> cases = {
        {"ratio.jpg",
         Write(dir, "ratio.jpg", JPEGHeader(100, 100, 3, 8, 3000)),
         "JPEG/JFIF Image File",
         8,
         {{"Image Width", "100"},
          {"Image Height", "100"},
          {"Compression", "10.00% of the original size"},
          {"...ref. to 256 col.", "30.00% of the original size"},
          {"Color Components", "3 (RGB color)"},
          {"Data Precision", "8"},
          {"Process", "Baseline"},
          {"Error", "---"}},
         false},
        {"gray.jpg",
         Copy("jpeg/gray.jpg", dir, "gray.jpg"),
         "JPEG/JFIF Image File",
         8,
         {{"Color Components", "1 (Grayscale)"}, {"Error", "---"}},
         true},
        {"cmyk.jpg",
         Copy("jpeg/cmyk.jpg", dir, "cmyk.jpg"),
         "JPEG/JFIF Image File",
         8,
         {{"Color Components", "4 (CMYK color)"}},
         true},
        {"progressive.jpg",
         Copy("jpeg/progressive.jpg", dir, "progressive.jpg"),
         "JPEG/JFIF Image File",
         8,
         {{"Process", "Progressive"}},
         true},
        {"static.gif",
         Copy("gif/static.gif", dir, "static.gif"),
         "Compuserve GIF File",
         6,
         {{"Image Width", "40"},
          {"Image Height", "30"},
          {"Aspect Ratio", "0"},
          {"Bits per Pixel", "5"},
          {"Version", "89a"},
          {"", ""}},
         true},
        {"gif87a.gif",
         Copy("headers/gif87a.gif", dir, "gif87a.gif"),
         "Compuserve GIF File",
         6,
         {{"Image Width", "320"}, {"Image Height", "200"}, {"Bits per Pixel", "1"}, {"Version", "87a"}},
         false},
        {"bmp-8bit.bmp",
         Copy("headers/bmp-8bit.bmp", dir, "bmp-8bit.bmp"),
         "Windows Bitmap File",
         6,
         {{"Image Width", "4"},
          {"Image Height", "4"},
          {"Compression", "none"},
          {"Bits per Pixel", "8"},
          {"Planes", "1"},
          {"Colors", "256 colors or grayscale"}},
         true},
        {"bmp-rle8.bmp",
         Copy("headers/bmp-rle8.bmp", dir, "bmp-rle8.bmp"),
         "Windows Bitmap File",
         6,
         {{"Compression", "1"}},
         true},
        {"bmp-1bit.bmp",
         Copy("headers/bmp-1bit.bmp", dir, "bmp-1bit.bmp"),
         "Windows Bitmap File",
         6,
         {{"Colors", "Monochrom"}},
         true},
        {"bmp-24bit.bmp",
         Copy("headers/bmp-24bit.bmp", dir, "bmp-24bit.bmp"),
         "Windows Bitmap File",
         6,
         {{"Colors", "TrueColor/RGB"}},
         true},
        {"bmp-top-down.bmp",
         Copy("headers/bmp-top-down.bmp", dir, "bmp-top-down.bmp"),
         "Windows Bitmap File",
         6,
         {{"Image Width", "640"}, {"Image Height", "-480"}, {"Colors", "TrueColor/RGB"}},
         false},
        {"pred2.tif",
         Copy("tiff/cp-rgb-lzw-pred2-r7-ii.tif", dir, "pred2.tif"),
         "Tagged Image File",
         9,
         {{"Image Width", "37"},
          {"Image Height", "23"},
          {"Compression", "LZW (differenced)"},
          {"Type", "RGB True Color"},
          {"System", "Intel/IBM"},
          {"ICC-Profil", "no"},
          {"Planar Configuration", "chunky format (1)"},
          {"", ""}},
         true},
        {"grey-mm.tif",
         Copy("tiff/cp-grey-lzw-pred2-r3-mm.tif", dir, "grey-mm.tif"),
         "Tagged Image File",
         9,
         {{"Type", "Grayscale"}, {"System", "Motorola/Macintosh"}},
         true},
        {"palette.tif",
         Copy("tiff/im-palette-lzw-ii.tif", dir, "palette.tif"),
         "Tagged Image File",
         9,
         {{"Compression", "LZW"}, {"Type", "Palette color"}},
         true},
        {"packbits.tif",
         Copy("tiff/cp-rgb-packbits-ii.tif", dir, "packbits.tif"),
         "Tagged Image File",
         9,
         {{"Compression", "Packbit"}},
         true},
        {"planar.tif",
         Copy("tiff/cp-rgb-planar-ii.tif", dir, "planar.tif"),
         "Tagged Image File",
         9,
         {{"Planar Configuration", "planar format (2)"}},
         true},
        {"icc.tif",
         Copy("tiff/rgb-icc.tif", dir, "icc.tif"),
         "Tagged Image File",
         9,
         {{"ICC-Profil", "yes"}},
         true},
        {"bilevel.tif",
         Copy("tiff/im-bilevel-none-ii.tif", dir, "bilevel.tif"),
         "Tagged Image File",
         9,
         {{"Compression", "none"}, {"Type", "Bilevel"}},
         true},
        {"cmyk.tif",
         Copy("tiff/im-cmyk-none-ii.tif", dir, "cmyk.tif"),
         "Tagged Image File",
         9,
         {{"Type", "CMYK"}},
         true},
        {"clip.avi",
         Write(dir, "clip.avi", SmallAVI(15, 1, 4)),
         "Video for Windows File",
         8,
         {{"Image Width", "4"},
          {"Image Height", "3"},
          {"Type", "Audio/Video Interleaved"},
          {"Flags", "has index"},
          {"Samples per sec.", "15"},
          {"Samples", "4"},
          {"Duration", "0.2667 sec."}},
         false},
        {"pal.avi",
         Write(dir, "pal.avi", SmallAVI(25, 2, 3)),
         "Video for Windows File",
         8,
         {{"Samples per sec.", "12.5"}, {"Duration", "0.24 sec."}},
         false},
        {"zero-scale.avi",
         Write(dir, "zero-scale.avi", SmallAVI(25, 0, 3)),
         "Video for Windows File",
         8,
         {{"Samples per sec.", "0"}, {"Duration", "0 sec."}},
         false},
    };

    // One dialog serves every case, so each run also checks that nothing from the previous file
    // carries over.
    TFileInfo dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        RunDialog(dialog, c.Path, [&](TFileInfo& d) {
            EXPECT_TRUE(TabShown(d, "StdPropSheet"));
            EXPECT_FALSE(TabShown(d, "ErrorSheet"));
            ClickTab(d, "StdPropSheet");
            EXPECT_EQ(Child<QLabel>(d, "PropLabel")->text(), c.Kind);
            auto* list = Child<QTreeWidget>(d, "StdPropList");
            EXPECT_EQ(list->headerItem()->text(0), "Property");
            EXPECT_EQ(list->headerItem()->text(1), "Value");
            const TRows rows = Rows(list);
            // Row counts per kind are fixed: 8 for JPEG and AVI, 6 for GIF and BMP, 9 for TIFF.
            EXPECT_EQ(int(rows.size()), c.RowCount);
            for (const auto& want : c.Expected) {
                // An expected pair with an empty caption stands for the blank last row, which
                // RowMap skips, so it is compared against rows.back() instead.
                if (want.first.isEmpty()) {
                    EXPECT_EQ(rows.back(), want) << "the last row stays empty";
                    continue;
                }
                EXPECT_EQ(RowMap(list)[want.first], want.second) << want.first.toStdString();
            }
            // Where ImageMagick reads the file, its "width height" must match the two rows; the
            // top-down bitmap, whose height row reads -480, is not compared.
            if (c.Peer) {
                auto m = RowMap(list);
                EXPECT_EQ(m["Image Width"] + " " + m["Image Height"], IdentifiedSize(c.Path));
            }
            // Only JPEG files have a comment editor.
            const bool jpeg = c.Name.endsWith(".jpg");
            EXPECT_EQ(Child<QPlainTextEdit>(d, "COM")->isVisible(), jpeg);
            EXPECT_EQ(Child<QLabel>(d, "CommentLabel")->isVisible(), jpeg);
        });
    }
}

TEST(FileInfoDialog, TheRatioUsesTheLocaleDecimalSeparator) {
    const QString dir = FreshDir("fileinfo-ratio");
    const QString path = Write(dir, "ratio.jpg", JPEGHeader(100, 100, 3, 8, 3000));
    // The German locale gives a comma as decimal separator in the ratio and the size; it is reset
    // after the run so later tests see US English.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TFileInfo dialog;
    RunDialog(dialog, path, [&](TFileInfo& d) {
        auto m = RowMap(Child<QTreeWidget>(d, "StdPropList"));
        EXPECT_EQ(m["Compression"], "10,00% of the original size");
        EXPECT_EQ(m["...ref. to 256 col."], "30,00% of the original size");
        // 3,000 / 1024 = 2.93, shown as 2,9 with German separators.
        EXPECT_EQ(Child<QLabel>(d, "SizeLbl")->text(), "3.000  (2,9 KB)");
    });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(FileInfoDialog, HeaderPageStaysInFrontWhenItWasInFront) {
    const QString dir = FreshDir("fileinfo-front");
    const QString jpeg = Copy("jpeg/baseline.jpg", dir, "a.jpg");
    const QString gif = Copy("gif/static.gif", dir, "b.gif");
    const QString broken = Write(dir, "c.gif", QByteArray(300, 'x'));
    const QString text = Write(dir, "d.txt", "text");
    TFileInfo dialog;
    // One dialog across runs keeps the page choice: with the header page in front, the next file
    // that has one opens on it; with General in front, the next opens on General.
    RunDialog(dialog, jpeg, [](TFileInfo& d) {
        EXPECT_EQ(FrontPage(d), "General");
        ClickTab(d, "StdPropSheet");
    });
    RunDialog(dialog, gif, [](TFileInfo& d) { EXPECT_EQ(FrontPage(d), "StdPropSheet"); });
    RunDialog(dialog, jpeg, [](TFileInfo& d) {
        EXPECT_EQ(FrontPage(d), "StdPropSheet");
        ClickTab(d, "General");
    });
    RunDialog(dialog, gif, [](TFileInfo& d) { EXPECT_EQ(FrontPage(d), "General"); });
    // A broken GIF gets the error page instead of the header page; with the error page in front,
    // the next valid JPEG opens on its header page.
    RunDialog(dialog, broken, [](TFileInfo& d) {
        EXPECT_EQ(FrontPage(d), "General");
        ClickTab(d, "ErrorSheet");
    });
    RunDialog(dialog, jpeg, [](TFileInfo& d) { EXPECT_EQ(FrontPage(d), "StdPropSheet"); });
    // A text file has neither a header nor an error page, so General is shown.
    RunDialog(dialog, text, [](TFileInfo& d) { EXPECT_EQ(FrontPage(d), "General"); });
}

TEST(FileInfoDialog, TypeCheckNamesTheRealFormat) {
    const QString dir = FreshDir("fileinfo-typecheck");
    const QByteArray gif = ReadFile(DataFile("gif/static.gif"));
    const QByteArray jpeg = ReadFile(DataFile("jpeg/baseline.jpg"));
    const QByteArray bmp = ReadFile(DataFile("headers/bmp-8bit.bmp"));
    const QByteArray tiff = ReadFile(DataFile("tiff/cp-rgb-lzw-pred2-r7-ii.tif"));
    // Filled by (i * 73 + 11) mod 251, so the content is the same on every run.
    QByteArray noise(300, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 73 + 11) % 251);

    struct Case {
        const char* Name;
        std::optional<QByteArray> Bytes; // none: the file does not exist
        const char* Expected;            // name of the kind the extension claims
        QStringList Verdict;
        TRows Summary; // empty: no summary list
    };
    // Verdicts are compared line by line, an empty string standing for a blank line.
    const QString renamed = QStringLiteral("The file should be renamed to:");
    const QString says = QStringLiteral("The file header says that this file is a");
    const std::vector<Case> cases = {
        {"empty.jpg", QByteArray(), "JPEG/JFIF Image File", {"Die Datei ist leer."}, {}},
        {"missing.jpg", std::nullopt, "JPEG/JFIF Image File", {"Die Datei existiert nicht."}, {}},
        {"static.jpg",
         gif,
         "JPEG/JFIF Image File",
         {says, "Compuserve GIF File", "", renamed, "static.GIF"},
         {{"Image Width", "40"}, {"Image Height", "30"}, {"Type", "32 colors (89a)"}}},
        {"photo.gif",
         jpeg,
         "Compuserve GIF File",
         {says, "JPEG/JFIF Image File", "", renamed, "photo.JPG"},
         {{"Image Width", "64"}, {"Image Height", "48"}, {"Type", "RGB (Baseline)"}}},
        {"bitmap.tif",
         bmp,
         "Tagged Image File",
         {says, "Windows Bitmap File", "", renamed, "bitmap.BMP"},
         {{"Image Width", "4"}, {"Image Height", "4"}, {"Type", "256 colors "}}},
        {"scan.old.bmp",
         tiff,
         "Windows Bitmap File",
         {says, "Tagged Image File", "", renamed, "scan.old.TIF"},
         {{"Image Width", "37"}, {"Image Height", "23"}}},
        {"page.bmp",
         QByteArray("<html><body>") + QByteArray(300, 'x'),
         "Windows Bitmap File",
         {"page.bmp is a HTML file."},
         {}},
        {"short.jpg",
         QByteArray(150, 'U'),
         "JPEG/JFIF Image File",
         {"The file has less than 200 Bytes and", "and is probably not complete."},
         {}},
        {"noise.tif",
         noise,
         "Tagged Image File",
         {"Die Datei hat ein unbekanntes Format", QString::fromUtf8("oder ist beschädigt.")},
         {}},
    };

    TFileInfo dialog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.Name);
        // Removed first so a case without bytes leaves no file, as the missing-file case needs.
        QFile::remove(path);
        if (c.Bytes) Write(dir, c.Name, *c.Bytes);
        RunDialog(dialog, path, [&](TFileInfo& d) {
            EXPECT_FALSE(TabShown(d, "StdPropSheet"));
            ASSERT_TRUE(TabShown(d, "ErrorSheet"));
            ClickTab(d, "ErrorSheet");
            EXPECT_EQ(Child<QLabel>(d, "ThisIsNoValid")->text(), "This is no valid");
            EXPECT_EQ(Child<QLabel>(d, "TypeLabel")->text(), QLatin1String(c.Expected));
            auto* memo = Child<QPlainTextEdit>(d, "ResMemo");
            auto* summary = Child<QTreeWidget>(d, "UniPropList");
            auto* check = Child<QPushButton>(d, "CheckType");
            // Before the check, memo and summary are hidden; clicking Check Type shows the memo
            // and disables the button, so the check runs once per showing.
            EXPECT_FALSE(memo->isVisible());
            EXPECT_FALSE(summary->isVisible());
            Click(check);
            EXPECT_TRUE(memo->isVisible());
            EXPECT_FALSE(check->isEnabled());
            EXPECT_EQ(MemoLines(memo), c.Verdict);
            EXPECT_EQ(summary->isVisible(), !c.Summary.empty());
            if (!c.Summary.empty()) {
                EXPECT_EQ(summary->headerItem()->text(0), "Eigenschaft");
                EXPECT_EQ(summary->headerItem()->text(1), "Wert");
                const TRows rows = Rows(summary);
                // The summary always has three rows; a case may list fewer, as the TIFF case lists
                // only width and height.
                ASSERT_EQ(rows.size(), 3u);
                for (std::size_t i = 0; i < c.Summary.size(); ++i)
                    EXPECT_EQ(rows[i], c.Summary[i]);
            }
        });
        // The next showing starts the check afresh.
        RunDialog(dialog, path, [&](TFileInfo& d) {
            EXPECT_TRUE(Child<QPushButton>(d, "CheckType")->isEnabled());
            EXPECT_TRUE(Child<QPlainTextEdit>(d, "ResMemo")->toPlainText().isEmpty());
            EXPECT_FALSE(Child<QTreeWidget>(d, "UniPropList")->isVisible());
        });
    }
}

TEST(FileInfoDialog, EditedCommentIsWrittenAndThePixelsStayTheSame) {
    const QString dir = FreshDir("fileinfo-comment");
    const QString path = Copy("jpeg/comment.jpg", dir, "comment.jpg");
    // The decoded pixels from before the edit are the reference showing that only the comment
    // changed.
    const QByteArray pixels = DecodedByDjpeg(path);
    ASSERT_FALSE(pixels.isEmpty());

    TFileInfo dialog;
    const int result = RunDialog(dialog, path, [&](TFileInfo& d) {
        ClickTab(d, "StdPropSheet");
        auto* memo = Child<QPlainTextEdit>(d, "COM");
        EXPECT_EQ(memo->toPlainText(), "Hello, JPEG");
        EXPECT_EQ(Child<QLabel>(d, "CommentLabel")->text(), "Comment");
        // Three lines typed with Return become one comment joined with CRLF.
        ReplaceMemo(memo, "one\ntwo\nthree");
        EXPECT_TRUE(Child<QPushButton>(d, "ApplyBtn")->isEnabled());
        // Only the comment flag is pending; the attribute boxes are untouched.
        EXPECT_EQ(d.PendingChanges(), chComment);
        // OK writes the pending change and closes the dialog as accepted.
        Click(Child<QPushButton>(d, "OKBtn"));
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(CommentOf(path), "one\r\ntwo\r\nthree");
    EXPECT_EQ(DecodedByDjpeg(path), pixels);
}

TEST(FileInfoDialog, ApplyInsertsACommentAndShowsWhatTheFileHolds) {
    const QString dir = FreshDir("fileinfo-insert");
    const QString path = Copy("jpeg/baseline.jpg", dir, "plain.jpg");
    // The bytes before the insert give the size the file must grow from.
    const QByteArray before = ReadFile(path);
    const QByteArray pixels = DecodedByDjpeg(path);
    ASSERT_FALSE(pixels.isEmpty());

    TFileInfo dialog;
    RunDialog(dialog, path, [&](TFileInfo& d) {
        ClickTab(d, "StdPropSheet");
        auto* memo = Child<QPlainTextEdit>(d, "COM");
        auto* apply = Child<QPushButton>(d, "ApplyBtn");
        EXPECT_TRUE(memo->toPlainText().isEmpty());
        memo->setFocus();
        // The non-Latin-1 characters arrive through Type's text events; the trailing newline
        // leaves an empty last line in the memo.
        Type(memo, QString::fromUtf8("Grüße\n"));
        Click(apply);
        // Apply writes, clears the pending flags and disables itself while the dialog stays open.
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_EQ(d.PendingChanges(), 0);
        // Re-read from the file: the trailing empty line was not a line.
        EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("Grüße"));
        // The size label is refreshed after the write.
        EXPECT_EQ(Child<QLabel>(d, "SizeLbl")->text(),
                  FormatFileSize(before.size() + 11)); // FF FE, length word, 7 bytes of UTF-8
        // Apply leaves the user on the page they were on.
        EXPECT_EQ(FrontPage(d), "StdPropSheet");
    });
    EXPECT_EQ(CommentOf(path), QString::fromUtf8("Grüße"));
    EXPECT_EQ(ReadFile(path).size(), before.size() + 11);
    // The comment is stored in the file as UTF-8 bytes.
    EXPECT_TRUE(ReadFile(path).contains("Gr\xC3\xBC\xC3\x9F"
                                        "e"));
    EXPECT_EQ(DecodedByDjpeg(path), pixels);
}

TEST(FileInfoDialog, CancelEscapeAndAnUntouchedMemoWriteNothing) {
    const QString dir = FreshDir("fileinfo-cancel");
    const QString path = Copy("jpeg/comment.jpg", dir, "keep.jpg");
    const QByteArray before = ReadFile(path);
    TFileInfo dialog;

    EXPECT_EQ(RunDialog(dialog, path,
                        [&](TFileInfo& d) {
                            // Cancel throws away the typed comment; the file bytes stay as they
                            // were.
                            ReplaceMemo(Child<QPlainTextEdit>(d, "COM"), "dropped");
                            Click(Child<QPushButton>(d, "CancelBtn"));
                        }),
              QDialog::Rejected);
    EXPECT_EQ(ReadFile(path), before);

    EXPECT_EQ(RunDialog(dialog, path,
                        [&](TFileInfo& d) {
                            ClickTab(d, "StdPropSheet");
                            auto* memo = Child<QPlainTextEdit>(d, "COM");
                            ReplaceMemo(memo, "dropped too");
                            // Escape in the memo closes the dialog as rejected instead of being
                            // taken as text.
                            QTest::keyClick(memo, Qt::Key_Escape);
                            EXPECT_FALSE(d.isVisible());
                        }),
              QDialog::Rejected);
    EXPECT_EQ(ReadFile(path), before);

    // OK with nothing changed writes nothing either.
    EXPECT_EQ(RunDialog(dialog, path, [&](TFileInfo& d) { Click(Child<QPushButton>(d, "OKBtn")); }),
              QDialog::Accepted);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Prompt::History().size(), 3u) << "no message besides the three dialogs";
}

TEST(FileInfoDialog, ACommentThatCannotBeWrittenIsReportedAndTheFileKept) {
    const QString dir = FreshDir("fileinfo-failed-comment");
    const QString path = Copy("jpeg/comment.jpg", dir, "euro.jpg");
    const QByteArray before = ReadFile(path);
    const QString message = QStringLiteral("The comment could not be written to\n") + path;
    TFileInfo dialog;

    // Fewer characters than the limit, but more bytes in UTF-8: the writer
    // refuses it.
    const QString tooLong(MaxJPEGCommentLength / 3 + 1, QChar(0x20AC));
    RunDialog(dialog, path, [&](TFileInfo& d) {
        ClickTab(d, "StdPropSheet");
        auto* memo = Child<QPlainTextEdit>(d, "COM");
        // All but the last character are set at once and only the last is typed, so the test stays
        // quick and still ends with a key press the dialog marks as a comment change.
        memo->setPlainText(tooLong.chopped(1));
        memo->moveCursor(QTextCursor::End);
        memo->setFocus();
        Type(memo, QString(QChar(0x20AC)));
        // One OK answer is queued for the error box; PendingAnswers of 0 afterwards shows exactly
        // one box came up.
        Prompt::ScriptAnswer(QMessageBox::Ok);
        Click(Child<QPushButton>(d, "OKBtn"));
        ASSERT_EQ(Prompt::PendingAnswers(), 0);
        // The message names the file on a second line and takes the dialog's title as caption.
        EXPECT_EQ(Prompt::History().back().Text, message);
        EXPECT_EQ(Prompt::History().back().Caption, "Properties of euro.jpg");
        // The dialog stays open with the edit, so nothing is lost unseen.
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(memo->toPlainText(), tooLong);
        EXPECT_EQ(d.PendingChanges(), chComment);

        // Apply says so too, then shows what the file really holds.
        Prompt::ScriptAnswer(QMessageBox::Ok);
        Click(Child<QPushButton>(d, "ApplyBtn"));
        EXPECT_EQ(Prompt::History().back().Text, message);
        // After the failed write the memo is reloaded from the file, so the old comment returns
        // and nothing is pending.
        EXPECT_EQ(memo->toPlainText(), "Hello, JPEG");
        EXPECT_EQ(d.PendingChanges(), 0);
    });
    EXPECT_EQ(ReadFile(path), before);
}

TEST(FileInfoDialog, AReadOnlyFileKeepsItsCommentForAnOrdinaryUser) {
    const QString dir = FreshDir("fileinfo-readonly-comment");
    const QString path = Copy("jpeg/comment.jpg", dir, "locked.jpg");
    // 0444 leaves every write bit off, so the read-only box starts checked.
    SetMode(path, 0444);
    const QByteArray before = ReadFile(path);
    // The superuser writes read-only files, so the comment is written as an
    // ordinary user.
    TFileInfo dialog;
    RunDialog(dialog, path, [&](TFileInfo& d) {
        EXPECT_TRUE(Child<QCheckBox>(d, "ReadOnlyChk")->isChecked());
        ReplaceMemo(Child<QPlainTextEdit>(d, "COM"), "new");
        Prompt::ScriptAnswer(QMessageBox::Ok);
        {
            // The ids are switched only around the OK click; the scope ends before the checks run.
            lumi::tests::TIdsOfNobody nobody({dir});
            ASSERT_TRUE(nobody.Active());
            Click(Child<QPushButton>(d, "OKBtn"));
        }
        // The refused write leaves the dialog open with the message shown.
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(Prompt::History().back().Text.startsWith("The comment could not be written"));
    });
    EXPECT_EQ(ReadFile(path), before);
}

TEST(FileInfoDialog, ReadOnlyBoxSetsTheOwnerWriteBit) {
    const QString dir = FreshDir("fileinfo-attributes");
    const QString path = Copy("gif/static.gif", dir, "attr.gif");
    // 0664 gives a starting mode in which a change to one bit alone can be seen.
    SetMode(path, 0664);
    TFileInfo dialog;

    RunDialog(dialog, path, [&](TFileInfo& d) {
        auto* readOnly = Child<QCheckBox>(d, "ReadOnlyChk");
        auto* apply = Child<QPushButton>(d, "ApplyBtn");
        EXPECT_EQ(readOnly->text(), "&Read only");
        EXPECT_FALSE(readOnly->isChecked());
        Click(readOnly);
        EXPECT_TRUE(apply->isEnabled());
        EXPECT_EQ(d.PendingChanges(), chAttributes);
        Click(apply);
        // Clearing the owner's write bit turns 0664 into 0464; group write stays.
        EXPECT_EQ(ModeOf(path), mode_t(0464)) << "only the owner's write bit goes";
        EXPECT_TRUE(readOnly->isChecked());
        EXPECT_FALSE(apply->isEnabled());
    });
    RunDialog(dialog, path, [&](TFileInfo& d) {
        auto* readOnly = Child<QCheckBox>(d, "ReadOnlyChk");
        EXPECT_TRUE(readOnly->isChecked());
        // Unchecking sets the owner write bit again, and OK applies it: 0464 becomes 0664.
        Click(readOnly);
        Click(Child<QPushButton>(d, "OKBtn"));
    });
    EXPECT_EQ(ModeOf(path), mode_t(0664));
    // Cancel drops the change.
    RunDialog(dialog, path, [&](TFileInfo& d) {
        // The box is changed but Cancel applies nothing.
        Click(Child<QCheckBox>(d, "ReadOnlyChk"));
        Click(Child<QPushButton>(d, "CancelBtn"));
    });
    EXPECT_EQ(ModeOf(path), mode_t(0664));
}

TEST(FileInfoDialog, HiddenFileShowsHiddenAndItsTrueSize) {
    const QString dir = FreshDir("fileinfo-hidden");
    const QString path = Copy("gif/static.gif", dir, ".secret.gif");
    TFileInfo dialog;
    RunDialog(dialog, path, [&](TFileInfo& d) {
        EXPECT_EQ(Child<QLabel>(d, "NameLbl")->text(), ".secret.gif");
        // 394 / 1024 = 0.38, rounded to 0.4 KB.
        EXPECT_EQ(Child<QLabel>(d, "SizeLbl")->text(), "394  (0.4 KB)");
        EXPECT_TRUE(TabShown(d, "StdPropSheet"));
        auto* hidden = Child<QCheckBox>(d, "HiddenChk");
        EXPECT_TRUE(hidden->isChecked());
        // Hidden is the leading dot of the name; archive and system do not exist here.
        struct Box {
            const char* Name;
            const char* Text;
        };
        for (const Box& b :
             {Box{"HiddenChk", "&Hidden"}, Box{"ArchiveChk", "&Archive"}, Box{"SystemChk", "&System"}}) {
            // The boxes are disabled, so clicks on them change nothing and nothing becomes
            // pending.
            auto* box = Child<QCheckBox>(d, b.Name);
            EXPECT_EQ(box->text(), b.Text);
            EXPECT_FALSE(box->isEnabled()) << b.Name;
            QTest::mouseClick(box, Qt::LeftButton);
        }
        EXPECT_TRUE(hidden->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(d, "ArchiveChk")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(d, "SystemChk")->isChecked());
        EXPECT_FALSE(Child<QPushButton>(d, "ApplyBtn")->isEnabled());
    });
    // The dialog left the hidden file where it was.
    EXPECT_TRUE(QFile::exists(path));
}

TEST(FileInfoDialog, AnAttributeChangeThatFailsIsReported) {
    const QString dir = FreshDir("fileinfo-vanished");
    const QString path = Copy("gif/static.gif", dir, "gone.gif");
    TFileInfo dialog;
    RunDialog(dialog, path, [&](TFileInfo& d) {
        // The file is deleted while the dialog is open, so the attribute change on OK has nothing
        // to act on.
        ASSERT_TRUE(QFile::remove(path));
        Click(Child<QCheckBox>(d, "ReadOnlyChk"));
        Prompt::ScriptAnswer(QMessageBox::Ok);
        Click(Child<QPushButton>(d, "OKBtn"));
        // The failure is reported with the path on a second line, and the dialog stays open.
        EXPECT_EQ(Prompt::History().back().Text,
                  QStringLiteral("The attributes could not be changed for\n") + path);
        EXPECT_TRUE(d.isVisible());
    });
    EXPECT_FALSE(QFile::exists(path));
}
