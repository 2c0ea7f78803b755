// Drag source, data object, drop source and the file clipboard, on real
// widgets and the offscreen platform's clipboard. The modal drag loop is
// replaced by scripted runners that play what the platform's loop would do.
#include "controls/DragSrc.h"

#include "platform/DropFiles.h"
#include "platform/ui/Prompt.h"

#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace lumi::controls;
namespace dnd = lumi::platform;

namespace {

QByteArray Bytes(const char* data, std::size_t size) {
    return QByteArray(data, static_cast<qsizetype>(size));
}
template <std::size_t N> QByteArray Bytes(const char (&data)[N]) {
    return Bytes(data, N - 1);
}

QString Mime(const char* type) {
    return QLatin1String(type);
}

// A control that starts drag detection from its own mouse-down handler, as
// the browser's lists do, and counts what reaches it.
class TPressWidget : public QWidget {
public:
    // Both thresholds default to 0; the detection tests show that with 0 only the control's edges
    // start a drag, never the distance moved. The 100 by 80 size fixes where those edges are.
    explicit TPressWidget(TDragSource& source, int thresholdX = 0, int thresholdY = 0)
        : FSource(source), FThresholdX(thresholdX), FThresholdY(thresholdY) {
        resize(100, 80);
    }
    int Moves = 0;
    int Releases = 0;
    int DoubleClicks = 0;

protected:
    // Every press, whatever the button, starts detection with tag 7 at the press point in widget
    // coordinates. The press itself is not counted, so the counters show only what the drag source
    // lets through afterwards.
    void mousePressEvent(QMouseEvent* e) override {
        FSource.StartDragDetect(this, 7, FThresholdX, FThresholdY, e->position().toPoint().x(),
                                e->position().toPoint().y());
    }
    // These counters let a test tell whether the drag source swallowed an event or passed it on to
    // the control.
    void mouseMoveEvent(QMouseEvent*) override { ++Moves; }
    void mouseReleaseEvent(QMouseEvent*) override { ++Releases; }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++DoubleClicks; }

private:
    TDragSource& FSource;
    int FThresholdX;
    int FThresholdY;
};

// The event is built by hand so that a move can carry held buttons and a double click can carry
// chosen buttons. sendEvent delivers it synchronously, so the source's state can be checked on the
// very next line.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// The left button is held by default, the only state in which a move can start a drag.
void Move(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

// Records what the drag loop was handed and plays a scripted loop.
struct TRunnerLog {
    // Calls stays 0 when RunDragDrop refuses before reaching the loop, and it is 1 when the loop
    // ran.
    int Calls = 0;
    QStringList Files;
    QStringList Formats;
    Qt::DropActions Effects;
    QObject* Source = nullptr;
};

// The runner keeps log by reference, so log must outlive every drag it runs. It records the source
// object, the offered formats and the effects, and decodes the drop-file block back into names so
// tests can compare them with Files(). It then hands the drop source to play, and play's outcome
// becomes the loop's result.
TDragRunner ScriptedRunner(TRunnerLog& log, std::function<TDragOutcome(TMyDropSource&)> play) {
    return [&log, play](QObject* source, std::unique_ptr<QMimeData> data, Qt::DropActions effects,
                        TMyDropSource& dropSource) {
        ++log.Calls;
        log.Source = source;
        log.Formats = data->formats();
        log.Effects = effects;
        dnd::ParseDropFiles(data->data(Mime(dnd::DropFilesMime)), log.Files);
        return play(dropSource);
    };
}

// The loop of a user who moves over an accepting target and releases there.
TDragOutcome DropWith(TMyDropSource& dropSource, Qt::DropAction targetEffect) {
    // Feedback comes first so the drop source holds a target effect. If the held left button does
    // not answer continue, or the release does not answer drop, the empty outcome means not
    // dropped.
    dropSource.GiveFeedback(targetEffect);
    if (dropSource.QueryContinueDrag(false, Qt::LeftButton) != dcContinue) return {};
    if (dropSource.QueryContinueDrag(false, Qt::NoButton) != dcDrop) return {};
    return {true, targetEffect};
}

// The file gets one byte of content so it exists for tests that turn file verification on.
QString ExistingFile(const QString& dir, const QString& name) {
    const QString path = dir + "/" + name;
    lumi::tests::WriteFile(path, "x");
    return path;
}

} // namespace

// EffectBit maps each effect to the Qt action, and Bits() ORs them: copy 1, move 2, link 4, so all
// three give 7 and move with link gives 6.
TEST(DropEffects, BitsAreQtDropActions) {
    EXPECT_EQ(EffectBit(deCopy), Qt::CopyAction);
    EXPECT_EQ(EffectBit(deMove), Qt::MoveAction);
    EXPECT_EQ(EffectBit(deLink), Qt::LinkAction);
    EXPECT_EQ((TDropEffects{deCopy, deMove, deLink}).Bits(), 7);
    EXPECT_EQ((TDropEffects{deMove, deLink}).Bits(), 6);
    EXPECT_EQ(TDropEffects(0xFF).Bits(), 7); // only the three effects

    struct Case {
        std::uint8_t bits;
        TDropEffects within;
        TDropEffect effect;
    };
    // The cases show EffectOfBits taking the lowest effect that is both set and allowed, else the
    // lowest set effect, else copy. For example, bits 6 (move and link) within {copy, link} give
    // link, within {copy} give move, and bits 0 give copy.
    const Case cases[] = {
        {1, {deCopy, deMove, deLink}, deCopy}, {2, {deCopy}, deMove},         {4, {deCopy}, deLink},
        {6, {deCopy, deMove}, deMove},         {6, {deCopy, deLink}, deLink}, {6, {deCopy}, deMove},
        {7, {deMove, deLink}, deMove},         {0, {deCopy, deMove}, deCopy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.bits) << " within " << int(c.within.Bits()));
        EXPECT_EQ(EffectOfBits(c.bits, c.within), c.effect);
    }
}

TEST(DragSource, FileListIsSortedWithEachNameOnce) {
    TDragSource source;
    // A new source offers copy only, does not check that files exist, and is idle.
    EXPECT_EQ(source.DropEffects, TDropEffects{deCopy});
    EXPECT_FALSE(source.VerifyFiles);
    EXPECT_EQ(source.State(), dsIdle);

    source.AddFile("/p/b.jpg");
    source.AddFile("/p/A.jpg");
    source.AddFile("/p/b.jpg");
    source.AddFile("/p/a.jpg"); // differs by case: a different file on Linux
    source.AddFiles({"/p/c.jpg", "", "/p/A.jpg"});
    // Sorting is case-sensitive, so "/p/A.jpg" precedes "/p/a.jpg" and both stay. The repeated
    // names appear once, and the empty name passed through AddFiles is dropped, while AddFile
    // below keeps one.
    EXPECT_EQ(source.Files(), (QStringList{"/p/A.jpg", "/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
    source.AddFile(""); // added as given, and sorts first
    EXPECT_EQ(source.Files().first(), "");
    source.ClearFiles();
    EXPECT_TRUE(source.Files().isEmpty());
}

// Drag objects offer just the drop-file block and the URI list; clipboard objects add GNOME's
// copied-files list. Neither offers a name map or plain text.
TEST(DataObject, OffersTheFilesInEveryFormat) {
    // The names include a space and non-ASCII letters, and they are not sorted, to test encoding
    // and that order is kept.
    const QStringList files{"/home/u/b c.jpg", "/home/u/a.jpg", QString::fromUtf8("/home/u/été.gif")};
    TMyDataObject drag(files, duDrag);
    TMyDataObject clip(files, duClipboard);
    EXPECT_EQ(drag.formats(), (QStringList{Mime(dnd::DropFilesMime), Mime(dnd::UriListMime)}));
    EXPECT_EQ(clip.formats(), (QStringList{Mime(dnd::DropFilesMime), Mime(dnd::UriListMime),
                                           Mime(dnd::GnomeCopiedFilesMime)}));
    EXPECT_FALSE(drag.hasFormat(Mime(dnd::GnomeCopiedFilesMime)));
    EXPECT_FALSE(clip.hasFormat(Mime(dnd::FileNameMapMime)));
    EXPECT_FALSE(clip.hasFormat("text/plain"));

    // The block is byte for byte the drop-file block, names in list order.
    EXPECT_EQ(clip.data(Mime(dnd::DropFilesMime)), dnd::BuildDropFiles(files));
    EXPECT_EQ(clip.data(Mime(dnd::GnomeCopiedFilesMime)), dnd::BuildGnomeCopiedFiles(files));
    // Qt's own URI-list reader sees the same files.
    QList<QUrl> urls;
    for (const QString& f : files)
        urls.append(QUrl::fromLocalFile(f));
    // urls() decodes the URI list back in the order the names were given, not in sorted order.
    EXPECT_EQ(drag.urls(), urls);

    // A data object over two names of 10 and 12 characters.
    EXPECT_EQ(TMyDataObject({"/tmp/a.jpg", "/tmp/bb.jpeg"}, duDrag).data(Mime(dnd::DropFilesMime)).size(),
              45);
}

TEST(ReadDropFiles, PrefersOurBlockThenUriListThenGnomeList) {
    const QByteArray ours = dnd::BuildDropFiles({"/ours/a.jpg"});
    const QByteArray uris = "http://example.org/x.jpg\r\nfile:///uri/b.jpg\r\n";
    const QByteArray gnome = "copy\nfile:///gnome/c.jpg";
    // This block is malformed on purpose; the cases show the reader rejecting it and moving on to
    // the next format instead of taking names from it.
    const QByteArray hostile = Bytes("\xFF\0\0\0"
                                     "\0\0\0\0\0\0\0\0"
                                     "\0\0\0\0"
                                     "\0\0\0\0"
                                     "/x\0\0");
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> formats;
        bool ok;
        QStringList files;
    };
    // Our block wins over the others, and the URI list wins over GNOME's list. Remote URIs are
    // skipped, so a URI list with no local file falls through to GNOME's list, and "cut" is read
    // just like "copy".
    const Case cases[] = {
        {"all three",
         {{dnd::DropFilesMime, ours}, {dnd::UriListMime, uris}, {dnd::GnomeCopiedFilesMime, gnome}},
         true,
         {"/ours/a.jpg"}},
        {"hostile block", {{dnd::DropFilesMime, hostile}, {dnd::UriListMime, uris}}, true, {"/uri/b.jpg"}},
        {"uri list and gnome",
         {{dnd::UriListMime, uris}, {dnd::GnomeCopiedFilesMime, gnome}},
         true,
         {"/uri/b.jpg"}},
        {"remote uris only",
         {{dnd::UriListMime, "http://example.org/x.jpg\r\n"}, {dnd::GnomeCopiedFilesMime, gnome}},
         true,
         {"/gnome/c.jpg"}},
        {"gnome cut", {{dnd::GnomeCopiedFilesMime, "cut\nfile:///g/d.jpg\n"}}, true, {"/g/d.jpg"}},
        {"block with no names", {{dnd::DropFilesMime, dnd::BuildDropFiles({})}}, false, {}},
        {"hostile block only", {{dnd::DropFilesMime, hostile}}, false, {}},
        {"text only", {{"text/plain", "/etc/passwd"}}, false, {}},
        {"nothing", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        for (const auto& [type, bytes] : c.formats)
            data.setData(Mime(type), bytes);
        // Names are appended after what the list already holds. A failed read leaves "earlier"
        // alone, and HasDropFiles must agree with each result.
        QStringList files{"earlier"};
        EXPECT_EQ(ReadDropFiles(&data, files), c.ok);
        EXPECT_EQ(files, QStringList{"earlier"} + c.files);
        EXPECT_EQ(HasDropFiles(&data), c.ok);
    }
    // URLs set through Qt's own API are read too.
    QMimeData qt;
    qt.setUrls({QUrl::fromLocalFile("/q/a b.jpg"), QUrl("https://example.org/r.jpg")});
    QStringList files;
    EXPECT_TRUE(ReadDropFiles(&qt, files));
    EXPECT_EQ(files, QStringList{"/q/a b.jpg"});
    // A null data object reads as no files.
    EXPECT_FALSE(ReadDropFiles(nullptr, files));
}

// The map is a run of NUL-ended names followed by an empty name. A map that is missing or invalid
// gives false.
TEST(ReadFileNameMap, TakesPlainNamesOnly) {
    QMimeData data;
    QStringList map{"x"};
    EXPECT_FALSE(ReadFileNameMap(&data, map));
    EXPECT_FALSE(HasFileNameMap(&data));

    data.setData(Mime(dnd::FileNameMapMime), Bytes("Copy of a.jpg\0b.jpg\0\0"));
    EXPECT_TRUE(ReadFileNameMap(&data, map));
    EXPECT_EQ(map, (QStringList{"x", "Copy of a.jpg", "b.jpg"}));
    EXPECT_TRUE(HasFileNameMap(&data));

    // One name with a path in it fails the whole map, and no names are added.
    data.setData(Mime(dnd::FileNameMapMime), Bytes("a.jpg\0../../x.jpg\0\0"));
    map.clear();
    EXPECT_FALSE(ReadFileNameMap(&data, map));
    EXPECT_TRUE(map.isEmpty());
    EXPECT_FALSE(HasFileNameMap(&data));

    data.setData(Mime(dnd::FileNameMapMime), Bytes("\0")); // a valid but empty map
    EXPECT_TRUE(ReadFileNameMap(&data, map));
    // Reading an empty map succeeds, but HasFileNameMap needs at least one name.
    EXPECT_FALSE(HasFileNameMap(&data));
}

// CopyFilesToClipboard answers -1 when it refuses and leaves the clipboard's content as it was.
TEST(FileClipboard, CopyRefusesEmptyOrMissingFilesAndLeavesTheClipboard) {
    const QString dir = lumi::tests::FreshDir("clip-refuse");
    const QString a = ExistingFile(dir, "a.jpg");
    QClipboard* clipboard = QGuiApplication::clipboard();
    struct Case {
        const char* name;
        QStringList files;
        bool verify;
    };
    // An empty list or an empty first name is refused even unverified. With verification, a folder
    // is rejected just like a missing file.
    const Case cases[] = {
        {"empty list", {}, false},
        {"first name empty", {"", a}, false},
        {"missing file verified", {a, dir + "/missing.jpg"}, true},
        {"folder verified", {a, dir}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text is put on the clipboard before each case to prove that a refusal writes nothing.
        clipboard->setText("before");
        EXPECT_EQ(CopyFilesToClipboard(c.files, c.verify), -1);
        EXPECT_EQ(clipboard->text(), "before");
        EXPECT_FALSE(HasDropFiles(clipboard->mimeData()));
    }
    // Unverified, a missing file is offered all the same.
    EXPECT_EQ(CopyFilesToClipboard({a, dir + "/missing.jpg"}, false), 0);
    EXPECT_TRUE(HasDropFiles(clipboard->mimeData()));
}

TEST(FileClipboard, CopyAndPasteRoundTrip) {
    const QString dir = lumi::tests::FreshDir("clip-round");
    const QStringList files{ExistingFile(dir, "z.jpg"), ExistingFile(dir, "a b.gif"),
                            ExistingFile(dir, QString::fromUtf8("été.tif"))};
    // A return of 0 means the files were placed on the clipboard.
    ASSERT_EQ(CopyFilesToClipboard(files, true), 0);

    const QMimeData* onClipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(onClipboard, nullptr);
    EXPECT_TRUE(onClipboard->hasFormat(Mime(dnd::DropFilesMime)));
    // The first line of GNOME's list marks the files as copied, not cut.
    EXPECT_EQ(onClipboard->data(Mime(dnd::GnomeCopiedFilesMime)).split('\n').first(), "copy");

    // Paste appends, in the order copied; the clipboard keeps its own copy.
    QStringList pasted{"already here"};
    EXPECT_TRUE(PasteFileList(pasted));
    EXPECT_EQ(pasted, QStringList{"already here"} + files);
    // Pasting does not empty the clipboard, so a second paste appends the same three files again.
    EXPECT_TRUE(PasteFileList(pasted));
    EXPECT_EQ(pasted.size(), 1 + 2 * files.size());

    // Our own copy carries no target names.
    QStringList f, m;
    EXPECT_FALSE(HasFileNameMap(onClipboard));
    EXPECT_FALSE(PasteFileListWithMap(f, m));
    EXPECT_TRUE(f.isEmpty());

    // A file manager's copy, read from GNOME's list.
    auto* foreign = new QMimeData;
    // Only GNOME's list is offered, percent-encoded with '/' left as is; the space in "a b.gif"
    // must come back decoded.
    foreign->setData(Mime(dnd::GnomeCopiedFilesMime),
                     "copy\nfile://" + QUrl::toPercentEncoding(files[1], "/"));
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(foreign);
    QStringList fromFileManager;
    EXPECT_TRUE(PasteFileList(fromFileManager));
    EXPECT_EQ(fromFileManager, QStringList{files[1]});

    QGuiApplication::clipboard()->setText("just text");
    QStringList none{"kept"};
    // A clipboard holding only text gives no files and leaves the list as it was.
    EXPECT_FALSE(PasteFileList(none));
    EXPECT_EQ(none, QStringList{"kept"});
}

TEST(FileClipboard, PasteWithMapPairsNamesByIndex) {
    struct Case {
        const char* name;
        QByteArray map;
        bool ok;
        QStringList targets;
    };
    // The map must hold exactly one plain name per file and end with the empty name. Otherwise the
    // paste fails and neither list gains an entry.
    const Case cases[] = {
        {"paired", Bytes("Copy of a.jpg\0Copy of b.jpg\0\0"), true, {"Copy of a.jpg", "Copy of b.jpg"}},
        {"one name short", Bytes("Copy of a.jpg\0\0"), false, {}},
        {"one name too many", Bytes("a\0b\0c\0\0"), false, {}},
        {"a path among the names", Bytes("a.jpg\0sub/b.jpg\0\0"), false, {}},
        {"unterminated", Bytes("a.jpg\0b.jpg\0"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's data goes to the clipboard, which owns it from then on.
        auto* data = new QMimeData;
        data->setData(Mime(dnd::DropFilesMime), dnd::BuildDropFiles({"/s/a.jpg", "/s/b.jpg"}));
        data->setData(Mime(dnd::FileNameMapMime), c.map);
        QGuiApplication::clipboard()->setMimeData(data);
        QStringList files{"f"};
        QStringList map{"m"};
        EXPECT_EQ(PasteFileListWithMap(files, map), c.ok);
        EXPECT_EQ(files, c.ok ? (QStringList{"f", "/s/a.jpg", "/s/b.jpg"}) : QStringList{"f"});
        EXPECT_EQ(map, QStringList{"m"} + c.targets);
    }
}

TEST(DropSource, AnswersTheDragLoop) {
    TDragSource owner;
    owner.AddFile("/p/a.jpg");
    int dropping = 0;
    owner.OnDropping = [&](QObject* sender) {
        EXPECT_EQ(sender, &owner);
        ++dropping;
    };
    TMyDropSource source(&owner);
    // Escape cancels, a held left button continues, and a release answers drop.
    EXPECT_EQ(source.QueryContinueDrag(true, Qt::LeftButton), dcCancel);
    EXPECT_EQ(source.QueryContinueDrag(false, Qt::LeftButton), dcContinue);
    // Released over nothing that accepts: no OnDropping, and the drop source
    // still answers "drop", which no target takes.
    EXPECT_EQ(source.QueryContinueDrag(false, Qt::NoButton), dcDrop);
    EXPECT_EQ(dropping, 0);
    // A real effect from feedback is what lets the next release fire OnDropping; the earlier
    // release had none, so it did not fire.
    source.GiveFeedback(Qt::MoveAction);
    EXPECT_EQ(source.LastEffect(), Qt::MoveAction);
    // A right button held without the left counts as released.
    EXPECT_EQ(source.QueryContinueDrag(false, Qt::RightButton), dcDrop);
    EXPECT_EQ(dropping, 1);
    // OnDropping may empty the list, which turns the drop into a cancel.
    owner.OnDropping = [&](QObject*) { owner.ClearFiles(); };
    EXPECT_EQ(source.QueryContinueDrag(false, Qt::NoButton), dcCancel);
}

TEST(DragSource, RunDragDropResults) {
    // The files are real so that the verified cases can pass; "gone.jpg" is never written.
    const QString dir = lumi::tests::FreshDir("drag-run");
    const QString a = ExistingFile(dir, "a.jpg");
    const QString b = ExistingFile(dir, "b.jpg");
    struct Case {
        const char* name;
        QStringList files;
        bool verify;
        TDropEffects effects;
        std::function<TDragOutcome(TMyDropSource&)> play;
        TDragResult result;
        bool loopRuns;
    };
    const auto dropCopy = [](TMyDropSource& s) { return DropWith(s, Qt::CopyAction); };
    // A failed check ends as drNothing before the loop runs. A loop that runs without a drop using
    // an offered effect ends as drNotDropped, and that includes a copy drop when only move was
    // offered.
    const Case cases[] = {
        {"nothing to drag", {}, false, {deCopy}, dropCopy, drNothing, false},
        {"empty first name", {"", a}, false, {deCopy}, dropCopy, drNothing, false},
        {"missing file verified", {a, dir + "/gone.jpg"}, true, {deCopy}, dropCopy, drNothing, false},
        {"missing file unverified", {a, dir + "/gone.jpg"}, false, {deCopy}, dropCopy, drDropped, true},
        {"dropped with copy", {b, a}, true, {deCopy, deMove}, dropCopy, drDropped, true},
        {"dropped with an effect not offered",
         {a},
         false,
         {deMove},
         [](TMyDropSource& s) { return DropWith(s, Qt::CopyAction); },
         drNotDropped,
         true},
        {"escape",
         {a},
         false,
         {deCopy},
         [](TMyDropSource& s) {
             // The first question is asked with escape pressed, so the drop source answers cancel
             // and the empty outcome is returned.
             return s.QueryContinueDrag(true, Qt::LeftButton) == dcCancel
                        ? TDragOutcome{}
                        : TDragOutcome{true, Qt::CopyAction};
         },
         drNotDropped,
         true},
        {"refused by the target",
         {a},
         false,
         {deCopy},
         [](TMyDropSource&) { return TDragOutcome{}; },
         drNotDropped,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDragSource source;
        source.DropEffects = c.effects;
        source.VerifyFiles = c.verify;
        for (const QString& f : c.files)
            source.AddFile(f);
        TRunnerLog log;
        // Each case gets a fresh source and log, so Calls counts the loop runs of that case alone.
        source.DragRunner = ScriptedRunner(log, c.play);
        EXPECT_EQ(source.RunDragDrop(), c.result);
        EXPECT_EQ(log.Calls, c.loopRuns ? 1 : 0);
        if (log.Calls) {
            // The names in the block the loop was given match the source's sorted list, even
            // though b was added before a.
            EXPECT_EQ(log.Files, source.Files()); // sorted, each once
            // The loop is offered exactly the case's effect bits.
            EXPECT_EQ(log.Effects.toInt(), c.effects.Bits());
            EXPECT_FALSE(log.Formats.contains(Mime(dnd::GnomeCopiedFilesMime)));
        }
    }
}

// OnDropping runs inside the loop, and its exception does not escape RunDragDrop. The result is
// drNothing, even though the runner reports a copy drop.
TEST(DragSource, ExceptionsInTheLoopAreSwallowed) {
    TDragSource source;
    source.AddFile("/p/a.jpg");
    source.DragRunner = [](QObject*, std::unique_ptr<QMimeData>, Qt::DropActions, TMyDropSource& dropSource) {
        dropSource.GiveFeedback(Qt::CopyAction);
        dropSource.QueryContinueDrag(false, Qt::NoButton); // fires the throwing OnDropping
        return TDragOutcome{true, Qt::CopyAction};
    };
    source.OnDropping = [](QObject*) { throw std::runtime_error("handler failed"); };
    EXPECT_EQ(source.RunDragDrop(), drNothing);
}

TEST(DragSource, PlatformLoopEndsAtOnceWithoutADisplay) {
    // The offscreen platform has no drag loop: QDrag ends with no drop,
    // which must come back as "not dropped", not hang or crash.
    QWidget control;
    control.resize(50, 50);
    control.show();
    // No DragRunner is set, so the drag goes through QDrag on the offscreen platform.
    TDragSource source(&control);
    source.AddFile("/p/a.jpg");
    EXPECT_EQ(source.RunDragDrop(), drNotDropped);
    QCoreApplication::processEvents(); // the drag manager deletes its QDrag later
}

// The press is at (50, 40). With thresholds 0, only x at or below 0 or at or above 100, or y at or
// below 0 or at or above 80, starts a drag. With x threshold 5, moving to 55 (distance 5) does not
// start and 44 (distance 6) does; the y threshold 3 works the same with 43 and 36.
TEST(DragDetect, ThresholdsAndEdgesStartTheDrag) {
    struct Case {
        const char* name;
        int thresholdX;
        int thresholdY;
        QPoint to;
        bool starts;
    };
    const Case cases[] = {
        {"inside, thresholds 0", 0, 0, {98, 1}, false},
        {"left edge", 0, 0, {0, 40}, true},
        {"top edge", 0, 0, {50, 0}, true},
        {"right edge", 0, 0, {100, 40}, true},
        {"bottom edge", 0, 0, {50, 80}, true},
        {"outside", 0, 0, {-20, 300}, true},
        {"x within threshold", 5, 0, {55, 40}, false},
        {"x past threshold", 5, 0, {44, 40}, true},
        {"y within threshold", 0, 3, {90, 43}, false},
        {"y past threshold", 0, 3, {50, 36}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDragSource source;
        source.AddFile("/p/a.jpg");
        TPressWidget control(source, c.thresholdX, c.thresholdY);
        control.show();
        std::vector<std::string> events;
        // Inside OnStartDrag the state is already dragging and the mouse grab is already released.
        source.OnStartDrag = [&](QObject* sender) {
            EXPECT_EQ(sender, &source);
            EXPECT_EQ(source.State(), dsDragging);
            EXPECT_EQ(QWidget::mouseGrabber(), nullptr); // capture released first
            events.push_back("start");
        };
        // By the time OnEndDrag runs, the source is idle again.
        source.OnEndDrag = [&](QObject* sender, TDragResult result) {
            EXPECT_EQ(sender, &source);
            EXPECT_EQ(source.State(), dsIdle);
            EXPECT_EQ(result, drDropped);
            events.push_back("end");
        };
        TRunnerLog log;
        source.DragRunner = ScriptedRunner(log, [](TMyDropSource& s) { return DropWith(s, Qt::CopyAction); });

        // The widget's press handler starts detection, and the control then holds the mouse grab.
        QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
        EXPECT_EQ(source.State(), dsDetecting);
        EXPECT_EQ(source.Tag(), 7);
        EXPECT_EQ(QWidget::mouseGrabber(), &control);
        Move(&control, QPoint(51, 41)); // a small move never starts
        // When this move starts the drag, the whole drag, loop and both handlers included, runs
        // inside the move.
        Move(&control, c.to);
        if (c.starts) {
            EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
            EXPECT_EQ(log.Source, &control);
            EXPECT_EQ(control.Moves, 1); // the starting move is not passed on
            EXPECT_EQ(source.State(), dsIdle);
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(control.Moves, 2);
            EXPECT_EQ(source.State(), dsDetecting);
        }
        // Either way, after the release the source is idle and nothing holds the grab.
        QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, c.to);
        EXPECT_EQ(source.State(), dsIdle);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

// Each case ends detection without a drag, and the event that ends it still reaches the control
// exactly once.
TEST(DragDetect, EndsWithoutDragAndTheControlSeesTheEvent) {
    struct Case {
        const char* name;
        std::function<void(TPressWidget&)> act;
        int moves, releases, doubleClicks;
    };
    const Case cases[] = {
        {"left button released",
         [](TPressWidget& w) { QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40)); }, 0,
         1, 0},
        {"moved without the left button", [](TPressWidget& w) { Move(&w, QPoint(0, 0), Qt::RightButton); }, 1,
         0, 0},
        {"double click",
         [](TPressWidget& w) {
             SendMouse(&w, QEvent::MouseButtonDblClick, QPoint(50, 40), Qt::LeftButton, Qt::LeftButton);
         },
         0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDragSource source;
        source.AddFile("/p/a.jpg");
        TPressWidget control(source);
        control.show();
        int starts = 0;
        source.OnStartDrag = [&](QObject*) { ++starts; };
        QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
        ASSERT_EQ(source.State(), dsDetecting);
        c.act(control);
        EXPECT_EQ(source.State(), dsIdle);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        EXPECT_EQ(control.Moves, c.moves);
        EXPECT_EQ(control.Releases, c.releases);
        EXPECT_EQ(control.DoubleClicks, c.doubleClicks);
        // Detection is over: reaching the edge now starts nothing.
        Move(&control, QPoint(0, 0));
        EXPECT_EQ(starts, 0);
        QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    }
}

TEST(DragDetect, RightPressWatchesUntilAMoveWithoutTheLeftButton) {
    // The browser's lists start detection on any button; only the left
    // button's release or a move without it ends the detection.
    TDragSource source;
    source.AddFile("/p/a.jpg");
    TPressWidget control(source);
    control.show();
    QTest::mousePress(&control, Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
    ASSERT_EQ(source.State(), dsDetecting);
    // The right button's release reaches the control but does not end detection.
    QTest::mouseRelease(&control, Qt::RightButton, Qt::NoModifier, QPoint(50, 40));
    EXPECT_EQ(source.State(), dsDetecting);
    EXPECT_EQ(control.Releases, 1);
    // A move with no button held ends the detection begun by the right button.
    Move(&control, QPoint(60, 40), Qt::NoButton);
    EXPECT_EQ(source.State(), dsIdle);
}

TEST(DragDetect, IgnoresNewStartsUntilIdleAndSurvivesTheControl) {
    TDragSource source;
    source.AddFile("/p/a.jpg");
    auto* control = new TPressWidget(source);
    QWidget other;
    control->show();
    QTest::mousePress(control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // A second start while detecting is ignored.
    source.StartDragDetect(&other, 99, 0, 0, 1, 1);
    EXPECT_EQ(source.Tag(), 7); // the running detection is kept
    // Destroying the control ends its detection, so the source becomes idle without any release.
    delete control;
    EXPECT_EQ(source.State(), dsIdle);
    source.StartDragDetect(&other, 99, 0, 0, 1, 1);
    EXPECT_EQ(source.State(), dsDetecting);
    EXPECT_EQ(source.Tag(), 99);
    // A null control starts nothing, and the tag stays 99 from the detection started at the line
    // above.
    source.StartDragDetect(nullptr, 1, 0, 0, 0, 0);
    EXPECT_EQ(source.Tag(), 99);
}

TEST(DragDetect, EmptyListGivesNothingToDrag) {
    TDragSource source;
    TPressWidget control(source);
    control.show();
    int runs = 0;
    source.DragRunner = [&](QObject*, std::unique_ptr<QMimeData>, Qt::DropActions, TMyDropSource&) {
        ++runs;
        return TDragOutcome{};
    };
    // ended starts at drDropped so that the handler's change is visible.
    TDragResult ended = drDropped;
    // The owner fills the list when the drag begins; here it stays empty.
    source.OnStartDrag = [](QObject*) {};
    source.OnEndDrag = [&](QObject*, TDragResult r) { ended = r; };
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    Move(&control, QPoint(0, 40));
    // OnStartDrag left the list empty, so the drag ends as drNothing and the loop never runs.
    EXPECT_EQ(ended, drNothing);
    EXPECT_EQ(runs, 0);

    // Filled in OnStartDrag, the same drag runs the loop.
    source.OnStartDrag = [&](QObject*) { source.AddFile("/p/late.jpg"); };
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    Move(&control, QPoint(0, 40));
    EXPECT_EQ(runs, 1);
    // The runner returns the empty outcome, so the now filled drag ends as drNotDropped.
    EXPECT_EQ(ended, drNotDropped);
}

TEST(DragDetect, AThrowingStartHandlerLeavesTheSourceIdle) {
    // The application shows the exception; the source must still take the
    // next press instead of staying in the dragging state.
    lumi::platform::Prompt::ScriptAnswer(QMessageBox::Ok);
    TDragSource source;
    source.AddFile("/p/a.jpg");
    TPressWidget control(source);
    control.show();
    source.OnStartDrag = [](QObject*) { throw std::runtime_error("cannot list the selection"); };
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    Move(&control, QPoint(0, 40));
    EXPECT_EQ(source.State(), dsIdle);
    // The exception's message is shown once, as the prompt's text.
    ASSERT_EQ(lumi::platform::Prompt::History().size(), 1u);
    EXPECT_EQ(lumi::platform::Prompt::History()[0].Text, "cannot list the selection");
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(0, 40));
    QTest::mousePress(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    // A fresh press starts detection again, which proves the source did not stay in the dragging
    // state.
    EXPECT_EQ(source.State(), dsDetecting);
    QTest::mouseRelease(&control, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
}
