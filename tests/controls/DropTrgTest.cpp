// Drop target and effect rules: the rules as tables, then real widgets that
// receive the drag enter, move, leave and drop events Qt would deliver during
// a drag, and a whole drag from a drag source onto a drop target.
#include "controls/DropTrg.h"

#include "platform/DropFiles.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumi::controls;
namespace dnd = lumi::platform;

namespace {

// Short names for the modifier states the case tables combine. In KeyStateEffect below, Ctrl asks
// for copy, Shift for move and both for link; no keys or Alt alone leave the default.
constexpr Qt::KeyboardModifiers None = Qt::NoModifier;
constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers CtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// The length is passed explicitly so that embedded NUL bytes stay in the array. The name lists of
// the drop tests are NUL-separated and end in a double NUL, which a plain C string would cut at
// the first NUL.
QByteArray Bytes(const char* data, std::size_t size) {
    return QByteArray(data, static_cast<qsizetype>(size));
}
// Takes the size from a string literal and drops only its terminating NUL. For example, "Copy of
// a.jpg\0\0" is 16 chars with the terminator, so 15 bytes are kept, both inner NULs included.
template <std::size_t N> QByteArray Bytes(const char (&data)[N]) {
    return Bytes(data, N - 1);
}

// What a widget left in a drag event sent to it: whether its handler accepted the event, and which
// drop action it set.
struct TReply {
    bool Accepted;
    Qt::DropAction Action;
};

// Delivers one drag event to w as Qt's drag handling would.
TReply SendDrag(QWidget* w, QEvent::Type type, QPoint pos, const QMimeData* data, Qt::DropActions offered,
                Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // A leave event carries no position, data or action. Only its acceptance is reported, and the
    // action is always IgnoreAction.
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(w, &leave);
        return {leave.isAccepted(), Qt::IgnoreAction};
    }
    if (type == QEvent::DragEnter) {
        QDragEnterEvent e(pos, offered, data, Qt::LeftButton, keys);
        // Each event starts ignored, so Accepted in the reply is true only when the widget's
        // handler accepted it.
        e.ignore();
        QApplication::sendEvent(w, &e);
        return {e.isAccepted(), e.dropAction()};
    }
    if (type == QEvent::DragMove) {
        QDragMoveEvent e(pos, offered, data, Qt::LeftButton, keys);
        e.ignore();
        QApplication::sendEvent(w, &e);
        return {e.isAccepted(), e.dropAction()};
    }
    // Unlike enter and move, the drop reports no pressed button, because the button has been
    // released by the time a drop is delivered.
    QDropEvent e(QPointF(pos), offered, data, Qt::NoButton, keys);
    e.ignore();
    QApplication::sendEvent(w, &e);
    return {e.isAccepted(), e.dropAction()};
}

// A drop as Qt delivers it: the drag enters the widget, then is dropped.
TReply DropOn(QWidget* w, QPoint pos, const QMimeData* data, Qt::DropActions offered,
              Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // The enter comes first because a real drag enters the widget before it drops there. Only the
    // drop's reply is returned.
    SendDrag(w, QEvent::DragEnter, pos, data, offered, keys);
    return SendDrag(w, QEvent::Drop, pos, data, offered, keys);
}

// Turns raw bits into DropActions. With Qt's values copy is 1, move 2 and link 4, so 7 offers all
// three, 3 copy and move, 5 copy and link, and 6 move and link.
Qt::DropActions Offer(int bits) {
    return Qt::DropActions::fromInt(bits);
}

// Data as the browser's own drag offers it.
std::unique_ptr<QMimeData> OwnFiles(const QStringList& files) {
    // Uses the application's own data object for the file list, built for a drag, rather than a
    // plain QMimeData that the caller fills by hand.
    return std::make_unique<TMyDataObject>(files, duDrag);
}

} // namespace

TEST(EffectRules, KeyStateEffect) {
    struct Case {
        Qt::KeyboardModifiers keys;
        TDropEffect defaultEffect;
        TDropEffect effect;
    };
    // Each row gives the keys held, the target's default and the effect expected. Ctrl asks for
    // copy, Shift for move, and Ctrl with Shift for link. No keys, or Alt alone, give back the
    // default unchanged.
    const Case cases[] = {
        {None, deCopy, deCopy},
        {None, deMove, deMove},
        {None, deLink, deLink},
        {Ctrl, deMove, deCopy},
        {Shift, deCopy, deMove},
        {CtrlShift, deCopy, deLink},
        {Qt::AltModifier, deMove, deMove},
    };
    for (const Case& c : cases) {
        // The trace prints the modifier bits and the default as numbers, so a failing row can be
        // found among the others.
        SCOPED_TRACE(testing::Message() << c.keys.toInt() << " default " << int(c.defaultEffect));
        EXPECT_EQ(KeyStateEffect(c.keys, c.defaultEffect), c.effect);
    }
}

TEST(EffectRules, ChooseEffect) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers keys;
        TDropEffects allowed;
        TDropEffect defaultEffect;
        TDropEffect effect;
    };
    // In every row where the wanted effect is not allowed, the result is the last allowed effect
    // in the order copy, move, link. So Ctrl with move and link allowed gives link, and Ctrl with
    // Shift and copy and move allowed gives move. With no keys the default comes back even when it
    // is not among the allowed effects.
    const Case cases[] = {
        {"wanted and allowed", Shift, {deCopy, deMove}, deCopy, deMove},
        {"copy wanted, move and link allowed", Ctrl, {deMove, deLink}, deMove, deLink},
        {"only the default allowed", Shift, {deCopy}, deCopy, deCopy},
        {"link wanted, not allowed", CtrlShift, {deCopy, deMove}, deMove, deMove},
        {"move wanted, copy and link allowed", Shift, {deCopy, deLink}, deCopy, deLink},
        {"copy wanted, only move allowed", Ctrl, {deMove}, deLink, deMove},
        {"move wanted, only copy allowed", Shift, {deCopy}, deLink, deCopy},
        {"no keys, default not allowed", None, {deCopy, deMove}, deLink, deLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseEffect(c.keys, c.allowed, c.defaultEffect), c.effect);
    }
}

TEST(EffectRules, SettleEffect) {
    // The two accepted sets the rows below choose from.
    const TDropEffects all{deCopy, deMove, deLink};
    const TDropEffects copyMove{deCopy, deMove};
    struct Case {
        const char* name;
        int offered;
        Qt::KeyboardModifiers keys;
        TDropEffects accepted;
        TDropEffect defaultEffect;
        int settled;
    };
    // offered and settled are DropActions bits (copy 1, move 2, link 4), while accepted and the
    // default are effect values. A settled 6 keeps both move and link. In "copy and link offered,
    // Shift", the offer and the target leave copy and link; as in ChooseEffect's "move wanted,
    // copy and link allowed", this gives link, 4.
    const Case cases[] = {
        {"all offered, no keys", 7, None, copyMove, deCopy, 1},
        {"all offered, Shift", 7, Shift, copyMove, deCopy, 2},
        {"all offered, Ctrl and Shift, link accepted", 7, CtrlShift, all, deCopy, 4},
        {"all offered, Ctrl and Shift, link not accepted", 7, CtrlShift, copyMove, deCopy, 1},
        {"copy and move offered, default move", 3, None, copyMove, deMove, 2},
        {"copy and link offered", 5, None, all, deLink, 4},
        {"copy only offered", 1, None, copyMove, deMove, 1},
        {"move only offered", 2, None, copyMove, deCopy, 2},
        {"move and link offered stays two effects", 6, None, copyMove, deCopy, 6},
        {"link only offered to a copy and move target", 4, None, copyMove, deCopy, 1},
        {"nothing offered", 0, None, copyMove, deMove, 2},
        {"Ctrl on a move and link target", 7, Ctrl, {deMove, deLink}, deMove, 4},
        // The source's offer bounds the choice: Shift cannot move what may only be copied.
        {"copy only offered, Shift", 1, Shift, copyMove, deCopy, 1},
        {"move only offered, Ctrl", 2, Ctrl, copyMove, deCopy, 2},
        {"copy and link offered, Shift", 5, Shift, all, deCopy, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The offer is narrowed to a byte for the call; the largest value any row uses is 7.
        EXPECT_EQ(SettleEffect(static_cast<std::uint8_t>(c.offered), c.keys, c.accepted, c.defaultEffect),
                  c.settled);
    }
}

TEST(DropTarget, EffectPropertiesKeepTheDefaultAccepted) {
    // A new target starts enabled, without a widget, with copy as its default and copy and move
    // accepted.
    TDropTarget target;
    EXPECT_TRUE(target.Enabled());
    EXPECT_EQ(target.Target(), nullptr);
    EXPECT_EQ(target.DefaultEffect(), deCopy);
    EXPECT_EQ(target.DropEffects(), (TDropEffects{deCopy, deMove}));

    // Accepting move alone takes away copy, the current default, so the default moves to move, an
    // accepted effect.
    target.SetDropEffects({deMove});
    EXPECT_EQ(target.DefaultEffect(), deMove);
    // An empty set is not taken: the accepted effects stay move alone.
    target.SetDropEffects(TDropEffects());
    EXPECT_EQ(target.DropEffects(), TDropEffects{deMove});

    // Choosing a default that is not accepted adds it to the accepted effects, giving move and
    // link.
    target.SetDefaultEffect(deLink);
    EXPECT_EQ(target.DropEffects(), (TDropEffects{deMove, deLink}));
    target.SetDropEffects({deCopy, deMove});
    EXPECT_EQ(target.DefaultEffect(), deCopy); // first of copy, move, link
    target.SetDropEffects({deMove, deLink});
    EXPECT_EQ(target.DefaultEffect(), deMove);
    // With link as the default, the set copy and link still contains it, so the default is not
    // reset to copy.
    target.SetDefaultEffect(deLink);
    target.SetDropEffects({deCopy, deLink});
    EXPECT_EQ(target.DefaultEffect(), deLink); // still accepted: unchanged
}

TEST(DropTarget, RegisteredWhileEnabledWithATarget) {
    QWidget a;
    QWidget b;
    QWidget keeps;
    // Set before any target uses the widget, so the test can see this setting come back once the
    // target lets go of the widget.
    keeps.setAcceptDrops(true); // a control that takes drops of its own
    {
        TDropTarget target;
        EXPECT_FALSE(target.Registered());
        target.SetTarget(&a);
        EXPECT_TRUE(target.Registered());
        EXPECT_TRUE(a.acceptDrops());
        // Disabling clears acceptDrops on the current widget at once.
        target.SetEnabled(false);
        EXPECT_FALSE(a.acceptDrops());
        target.SetTarget(&b); // disabled: nothing is registered
        EXPECT_FALSE(b.acceptDrops());
        // Enabling again registers only the widget now targeted; a stays unregistered.
        target.SetEnabled(true);
        EXPECT_TRUE(b.acceptDrops());
        EXPECT_FALSE(a.acceptDrops());
        // Moving to another widget clears b's registration.
        target.SetTarget(&keeps);
        EXPECT_FALSE(b.acceptDrops());
        // Releasing the widget restores keeps's own acceptDrops, which was true before the target
        // took it.
        target.SetTarget(nullptr);
        EXPECT_FALSE(target.Registered());
        EXPECT_TRUE(keeps.acceptDrops()); // its own setting comes back
        // a is still the target when the block ends, so destroying the component must clear a's
        // acceptDrops.
        target.SetTarget(&a);
    }
    EXPECT_FALSE(a.acceptDrops()); // revoked when the component goes

    TDropTarget target;
    // The widget is deleted while still targeted. Target() then reads null and the target counts
    // as unregistered. The enable and disable calls that follow run with no widget left.
    auto* gone = new QWidget;
    target.SetTarget(gone);
    delete gone;
    EXPECT_EQ(target.Target(), nullptr);
    EXPECT_FALSE(target.Registered());
    target.SetEnabled(false);
    target.SetEnabled(true);
}

TEST(DropTarget, SettlesTheEffectOfEveryDragEvent) {
    QWidget control;
    control.resize(120, 90);
    TDropTarget target;
    target.SetTarget(&control);
    // All three effects are accepted, so in each row only the offer and the keys decide the
    // action.
    target.SetDropEffects({deCopy, deMove, deLink});
    const auto data = OwnFiles({"/p/a.jpg"});
    struct Case {
        const char* name;
        int offered;
        Qt::KeyboardModifiers keys;
        bool accepted;
        Qt::DropAction action;
    };
    // Each row expects the same settled answer from enter, move and drop alike. Offered 6 with no
    // keys gives move, because the default copy is not offered. Offered 4 with Ctrl gives link,
    // the only effect offered.
    const Case cases[] = {
        {"copy, move and link offered", 7, None, true, Qt::CopyAction},
        {"Shift", 7, Shift, true, Qt::MoveAction},
        {"Ctrl and Shift", 7, CtrlShift, true, Qt::LinkAction},
        {"Ctrl", 7, Ctrl, true, Qt::CopyAction},
        {"move only", 2, None, true, Qt::MoveAction},
        {"move and link", 6, None, true, Qt::MoveAction},
        {"copy only with Shift", 1, Shift, true, Qt::CopyAction},
        {"link only with Ctrl", 4, Ctrl, true, Qt::LinkAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove, QEvent::Drop}) {
            const TReply reply = SendDrag(&control, type, {10, 10}, data.get(), Offer(c.offered), c.keys);
            EXPECT_EQ(reply.Accepted, c.accepted);
            EXPECT_EQ(reply.Action, c.action);
        }
    }

    // A target for copy and move cannot take what may only be linked.
    target.SetDropEffects({deCopy, deMove});
    // Offer 4 is link only. With link no longer accepted, enter, move and drop are each refused.
    for (QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove, QEvent::Drop})
        EXPECT_FALSE(SendDrag(&control, type, {10, 10}, data.get(), Offer(4)).Accepted);
}

TEST(DropTarget, EventsCarrySenderPointEffectAndAnswer) {
    QWidget control;
    control.resize(120, 90);
    TDropTarget target;
    target.SetTarget(&control);
    std::vector<std::string> log;
    // Two files in an unsorted order; the drop handler checks that Files keeps this order.
    const auto data = OwnFiles({"/p/b.jpg", "/p/a.jpg"});
    // The enter handler sees the target as sender, the data object itself, the widget point, and
    // the starting effect and answer: copy and true.
    target.OnDragEnter = [&](QObject* sender, const QMimeData* d, int x, int y, TDropEffect& effect,
                             bool& accept) {
        EXPECT_EQ(sender, &target);
        EXPECT_EQ(d, data.get());
        EXPECT_EQ(QPoint(x, y), QPoint(30, 40));
        EXPECT_EQ(effect, deCopy);
        EXPECT_TRUE(accept);
        log.push_back("enter");
    };
    bool acceptOver = true;
    // Each over event logs the point and the effect settled before the handler runs, as an int (in
    // this log 0 for copy, 1 for move). The handler then sets the answer and may change the
    // effect.
    target.OnDragOver = [&](QObject* sender, int x, int y, TDropEffect& effect, bool& accept) {
        EXPECT_EQ(sender, &target);
        log.push_back("over " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(effect));
        accept = acceptOver;
        if (x > 100) effect = deMove; // a handler may change the effect
    };
    target.OnDragLeave = [&](QObject* sender) {
        EXPECT_EQ(sender, &target);
        log.push_back("leave");
    };
    bool acceptDrop = true;
    // The drop handler sees Files already read from the data and an answer that starts true. Its
    // answer decides whether the drop is accepted.
    target.OnDragDrop = [&](QObject* sender, int x, int y, TDropEffect effect, bool& accepted) {
        EXPECT_EQ(sender, &target);
        EXPECT_EQ(target.Files, (QStringList{"/p/b.jpg", "/p/a.jpg"}));
        EXPECT_TRUE(target.FileNameMap.isEmpty()); // the source offered none
        EXPECT_TRUE(accepted);
        log.push_back("drop " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(effect));
        accepted = acceptDrop;
    };

    EXPECT_TRUE(SendDrag(&control, QEvent::DragEnter, {30, 40}, data.get(), Offer(7)).Accepted);
    // Shift at this move settles move, logged as "over 31,41 1".
    EXPECT_TRUE(SendDrag(&control, QEvent::DragMove, {31, 41}, data.get(), Offer(7), Shift).Accepted);
    // Past x 100 the handler turns the effect into move. The reply carries that action although no
    // key asks for it, while the log still shows 0, the effect from before the handler ran.
    const TReply changed = SendDrag(&control, QEvent::DragMove, {110, 41}, data.get(), Offer(7));
    EXPECT_EQ(changed.Action, Qt::MoveAction);
    acceptOver = false;
    // The handler refuses, so this move is not accepted. The refusal lasts only for this event.
    EXPECT_FALSE(SendDrag(&control, QEvent::DragMove, {5, 5}, data.get(), Offer(7)).Accepted);
    // A leave needs no data and is accepted and logged.
    EXPECT_TRUE(SendDrag(&control, QEvent::DragLeave, {}, nullptr, {}).Accepted);
    // Refused at the drop's over event: nothing is read, no drop event.
    target.Files = {"stale"};
    SendDrag(&control, QEvent::DragEnter, {30, 40}, data.get(), Offer(7));
    // Files holds a marker beforehand. A drop first raises an over event at the drop point; here
    // the over refuses, so it is logged as "over 6,6 0", no drop event follows, and the marker
    // shows that nothing was read.
    EXPECT_FALSE(SendDrag(&control, QEvent::Drop, {6, 6}, data.get(), Offer(7)).Accepted);
    EXPECT_EQ(target.Files, QStringList{"stale"});
    acceptOver = true;
    SendDrag(&control, QEvent::DragEnter, {30, 40}, data.get(), Offer(7));
    // Ctrl and Shift ask for link, but the accepted set is still copy and move. The drop therefore
    // settles copy, and both the over and the drop log 0.
    const TReply dropped = SendDrag(&control, QEvent::Drop, {7, 8}, data.get(), Offer(7), CtrlShift);
    EXPECT_TRUE(dropped.Accepted);
    EXPECT_EQ(dropped.Action, Qt::CopyAction); // link is not accepted: the default
    acceptDrop = false;
    SendDrag(&control, QEvent::DragEnter, {30, 40}, data.get(), Offer(7));
    // The drop handler answers false, so the drop is refused even though its over event accepted
    // it.
    EXPECT_FALSE(SendDrag(&control, QEvent::Drop, {7, 8}, data.get(), Offer(7)).Accepted);

    // The whole order: each drop is an enter, an over at the drop point, and then a drop only when
    // that over accepted.
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "over 31,41 1", "over 110,41 0", "over 5,5 0", "leave",
                                             "enter", "over 6,6 0", "enter", "over 7,8 0", "drop 7,8 0",
                                             "enter", "over 7,8 0", "drop 7,8 0"}));

    // Refusal at enter.
    target.OnDragEnter = [](QObject*, const QMimeData*, int, int, TDropEffect&, bool& accept) {
        // Refusing in the enter handler leaves the enter event itself not accepted.
        accept = false;
    };
    EXPECT_FALSE(SendDrag(&control, QEvent::DragEnter, {30, 40}, data.get(), Offer(7)).Accepted);
}

TEST(DropTarget, DropReadsFilesAndPairedTargetNames) {
    QWidget control;
    control.resize(50, 50);
    TDropTarget target;
    target.SetTarget(&control);
    int drops = 0;
    QStringList files, map;
    // Copies Files and FileNameMap at drop time, before the next case resets the map.
    target.OnDragDrop = [&](QObject*, int, int, TDropEffect, bool&) {
        ++drops;
        files = target.Files;
        map = target.FileNameMap;
    };
    // One file-list block of the two source paths is shared by every case; only the paired-name
    // data changes.
    const QByteArray block = dnd::BuildDropFiles({"/s/a.jpg", "/s/b.jpg"});
    struct Case {
        const char* name;
        QByteArray map;
        QStringList names;
    };
    // In these rows the name map is kept only when it has one name per file and ends in a double
    // NUL. A single name for two files, a name with a path part such as ../b.jpg, or a list cut
    // off before its NULs each leave the map empty.
    const Case cases[] = {
        {"paired", Bytes("Copy of a.jpg\0Copy of b.jpg\0\0"), {"Copy of a.jpg", "Copy of b.jpg"}},
        {"not paired", Bytes("Copy of a.jpg\0\0"), {}},
        {"a path among the names", Bytes("a.jpg\0../b.jpg\0\0"), {}},
        {"cut short", Bytes("a.jpg\0b.jpg"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(QLatin1String(dnd::DropFilesMime), block);
        data.setData(QLatin1String(dnd::FileNameMapMime), c.map);
        // Set to a leftover value before each drop, so an empty expectation shows the map was
        // cleared rather than carried over.
        target.FileNameMap = {"from an earlier drop"};
        EXPECT_TRUE(DropOn(&control, {1, 1}, &data, Offer(3)).Accepted);
        EXPECT_EQ(files, (QStringList{"/s/a.jpg", "/s/b.jpg"}));
        EXPECT_EQ(map, c.names);
    }
    // All four drops reached the handler, including those whose name map was rejected.
    EXPECT_EQ(drops, 4);

    // Data without any file list is refused without a drop event.
    QMimeData text;
    // A text payload naming a path is not taken as a file list.
    text.setText("/etc/passwd");
    EXPECT_FALSE(DropOn(&control, {1, 1}, &text, Offer(1)).Accepted);
    QMimeData remote;
    // A remote URL is not a local file, so this drop is refused too.
    remote.setUrls({QUrl("https://example.org/a.jpg")});
    EXPECT_FALSE(DropOn(&control, {1, 1}, &remote, Offer(1)).Accepted);
    EXPECT_EQ(drops, 4);
    // Data with no file list leaves Files empty. The refusal by the over handler in the test
    // above, by contrast, left Files as it was.
    EXPECT_TRUE(target.Files.isEmpty());

    // Another program's URI list.
    QMimeData uris;
    // A local-file URL, as another program offers it, gives its local path with the space as
    // typed.
    uris.setUrls({QUrl::fromLocalFile("/o/x y.jpg")});
    EXPECT_TRUE(DropOn(&control, {1, 1}, &uris, Offer(1)).Accepted);
    EXPECT_EQ(files, QStringList{"/o/x y.jpg"});
}

TEST(DropTarget, DisabledTargetLeavesEventsToTheControl) {
    QWidget control;
    TDropTarget target;
    target.SetTarget(&control);
    int events = 0;
    target.OnDragEnter = [&](QObject*, const QMimeData*, int, int, TDropEffect&, bool&) { ++events; };
    target.OnDragDrop = [&](QObject*, int, int, TDropEffect, bool&) { ++events; };
    // Disabled after the handlers are set. No handler runs, and the events go to the control,
    // which does not accept them.
    target.SetEnabled(false);
    const auto data = OwnFiles({"/p/a.jpg"});
    EXPECT_FALSE(SendDrag(&control, QEvent::DragEnter, {1, 1}, data.get(), Offer(7)).Accepted);
    EXPECT_FALSE(DropOn(&control, {1, 1}, data.get(), Offer(7)).Accepted);
    EXPECT_EQ(events, 0);
    // Enabling again brings the handlers back: the one enter makes one count.
    target.SetEnabled(true);
    EXPECT_TRUE(SendDrag(&control, QEvent::DragEnter, {1, 1}, data.get(), Offer(7)).Accepted);
    EXPECT_EQ(events, 1);
}

TEST(DropTarget, ItemViewsTakeDropsOnTheirViewport) {
    QListWidget list;
    list.resize(200, 150);
    list.addItem("item");
    // The view's own drop handling would insert items; the target replaces it.
    list.setDragDropMode(QAbstractItemView::DropOnly);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QWidget* viewport = list.viewport();
    // The viewport's own setting, kept to check that it is restored when the target goes away.
    const bool viewportAccepted = viewport->acceptDrops();
    {
        TDropTarget target;
        // Given the list, the target registers on its viewport, the child where an item view
        // receives drag events.
        target.SetTarget(&list);
        EXPECT_EQ(target.ClientWidget(), viewport);
        EXPECT_TRUE(viewport->acceptDrops());
        std::vector<QPoint> points;
        target.OnDragEnter = [&](QObject*, const QMimeData*, int x, int y, TDropEffect&, bool&) {
            points.emplace_back(x, y);
        };
        target.OnDragOver = [&](QObject*, int x, int y, TDropEffect&, bool&) { points.emplace_back(x, y); };
        target.OnDragDrop = [&](QObject*, int x, int y, TDropEffect, bool&) { points.emplace_back(x, y); };
        const auto data = OwnFiles({"/p/a.jpg"});
        EXPECT_TRUE(SendDrag(viewport, QEvent::DragEnter, {20, 30}, data.get(), Offer(7)).Accepted);
        EXPECT_TRUE(SendDrag(viewport, QEvent::DragMove, {21, 31}, data.get(), Offer(7)).Accepted);
        EXPECT_TRUE(SendDrag(viewport, QEvent::Drop, {25, 35}, data.get(), Offer(7)).Accepted);
        // The drop yields two points at 25,35: the over event raised for the drop, then the drop
        // itself.
        EXPECT_EQ(points, (std::vector<QPoint>{{20, 30}, {21, 31}, {25, 35}, {25, 35}}));
        // Over the frame, outside the viewport: still the viewport's coordinates.
        points.clear();
        const QPoint onFrame(1, 1);
        // An enter sent to the list itself is still handled. Its point is mapped into the
        // viewport's coordinates before the handler sees it.
        EXPECT_TRUE(SendDrag(&list, QEvent::DragEnter, onFrame, data.get(), Offer(7)).Accepted);
        SendDrag(&list, QEvent::DragLeave, {}, nullptr, {});
        EXPECT_EQ(points, std::vector<QPoint>{viewport->mapFrom(&list, onFrame)});
        // The list still holds its one item, so the view's own drop handling inserted nothing.
        EXPECT_EQ(list.count(), 1);
    }
    // The target is gone at the end of the block, and the viewport's acceptDrops is back to what
    // it was.
    EXPECT_EQ(viewport->acceptDrops(), viewportAccepted);
}

TEST(DragAndDrop, FromDragSourceOntoDropTarget) {
    // A drag loop that carries the source's data over a target widget and
    // releases the button there, asking the source as the platform does.
    QWidget control;
    control.resize(80, 80);
    TDropTarget target;
    target.SetTarget(&control);
    target.SetDropEffects({deCopy, deMove, deLink});
    QStringList received;
    // Starts as link, which neither expected drop gives, so a handler that never ran cannot pass
    // the checks below.
    TDropEffect receivedEffect = deLink;
    target.OnDragDrop = [&](QObject*, int, int, TDropEffect effect, bool&) {
        received = target.Files;
        receivedEffect = effect;
    };
    Qt::KeyboardModifiers keys = Shift;
    // The runner plays the drag loop over control: an enter, one move, feedback to the source, and
    // then a drop only if the source's QueryContinueDrag, asked with no button pressed, answers
    // dcDrop.
    auto overTarget = [&](QObject*, std::unique_ptr<QMimeData> data, Qt::DropActions effects,
                          TMyDropSource& dropSource) -> TDragOutcome {
        TReply reply = SendDrag(&control, QEvent::DragEnter, {40, 40}, data.get(), effects, keys);
        if (reply.Accepted) reply = SendDrag(&control, QEvent::DragMove, {40, 40}, data.get(), effects, keys);
        // The source is told the action the target settled, or IgnoreAction when the target
        // refused.
        dropSource.GiveFeedback(reply.Accepted ? reply.Action : Qt::IgnoreAction);
        if (dropSource.QueryContinueDrag(false, Qt::NoButton) != dcDrop) return {};
        reply = SendDrag(&control, QEvent::Drop, {40, 40}, data.get(), effects, keys);
        // The outcome is empty after a refusal. Otherwise it holds true and the drop's action.
        return {reply.Accepted, reply.Accepted ? reply.Action : Qt::IgnoreAction};
    };

    TDragSource source;
    source.DropEffects = {deCopy, deMove, deLink};
    source.DragRunner = overTarget;
    std::vector<std::string> log;
    source.OnStartDrag = [&](QObject*) {
        log.push_back("start");
        target.SetEnabled(false); // the browser's own list refuses its own files
        source.ClearFiles();
        source.AddFiles({"/p/b.jpg", "/p/a.jpg"});
    };
    source.OnDropping = [&](QObject*) { log.push_back("dropping"); };
    source.OnEndDrag = [&](QObject*, TDragResult r) {
        log.push_back("end " + std::to_string(r));
        target.SetEnabled(true);
    };
    QWidget list;
    list.resize(100, 100);
    list.show();
    // The move below, with the left button held, starts the drag detected on list. OnStartDrag
    // then runs, filling the source with its two files.
    source.StartDragDetect(&list, 0, 0, 0, 50, 50);
    QMouseEvent leaveEdge(QEvent::MouseMove, QPointF(0, 50), QPointF(0, 50), Qt::NoButton, Qt::LeftButton,
                          None);
    QApplication::sendEvent(&list, &leaveEdge);
    // OnStartDrag disabled the target, so the drag is refused. It ends with result 1 and
    // OnDropping is never raised; OnEndDrag enables the target again.
    EXPECT_EQ(log, (std::vector<std::string>{"start", "end 1"})); // refused: no OnDropping
    EXPECT_TRUE(received.isEmpty());

    // Onto the enabled target with Shift: moved, names in sorted order.
    log.clear();
    // RunDragDrop raises only OnDropping here, not the start and end events. The files added in
    // OnStartDrag arrive sorted, with Shift settling move.
    EXPECT_EQ(source.RunDragDrop(), drDropped);
    EXPECT_EQ(log, std::vector<std::string>{"dropping"});
    EXPECT_EQ(received, (QStringList{"/p/a.jpg", "/p/b.jpg"}));
    EXPECT_EQ(receivedEffect, deMove);

    // A source that offers copy only is copied from, even with Shift held.
    source.DropEffects = {deCopy};
    // Only copy is offered, so Shift cannot settle move, just as in the SettleEffect rows.
    EXPECT_EQ(source.RunDragDrop(), drDropped);
    EXPECT_EQ(receivedEffect, deCopy);
}
