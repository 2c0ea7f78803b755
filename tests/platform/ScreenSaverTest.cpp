// The screen-saver hold against a stand-in ScreenSaver service on a private
// session bus, and without any bus at all.
#include "platform/ScreenSaver.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVector>

using lumi::platform::TScreenSaverInhibit;

namespace {

// Runs on its own thread, so the hold's blocking call can be answered.
class FakeSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Guards Held and Apps, which the slots change on the service thread while the test reads
    // them; it is mutable so that the const HeldNow can lock it.
    mutable QMutex Lock;
    QVector<uint> Held;
    // Each Inhibit call adds app and reason joined by '|'; the test later checks the reason.
    QStringList Apps;
    // Next is incremented before it is returned, so the first cookie is 42.
    uint Next = 41;

public slots:
    uint Inhibit(const QString& app, const QString& reason) {
        QMutexLocker l(&Lock);
        Apps << app + QLatin1Char('|') + reason;
        Held << ++Next;
        return Next;
    }
    void UnInhibit(uint cookie) {
        QMutexLocker l(&Lock);
        // A cookie that is not held leaves the list unchanged.
        Held.removeAll(cookie);
    }

public:
    QVector<uint> HeldNow() const {
        QMutexLocker l(&Lock);
        return Held;
    }
};

// Polls up to 300 times at 10 ms, about 3 s in all, and checks once more at the end, so the result
// shows the last state even when the loop ran out.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i)
        QThread::msleep(10);
    return done();
}

} // namespace

TEST(ScreenSaver, HoldAsksTheServiceOnceAndReleaseGivesItBack) {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    // --print-address writes the bus address as the first line of output; --nofork keeps the
    // daemon as this child so that kill at the end stops it.
    bus.start(daemon,
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Nothing in this test program has asked for the session bus yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QThread serviceThread;
    auto* saver = new FakeSaver;
    saver->moveToThread(&serviceThread);
    // The saver is deleted on its own thread once that thread finishes at the end of the test.
    QObject::connect(&serviceThread, &QThread::finished, saver, &QObject::deleteLater);
    serviceThread.start();
    // A separate named connection owns the service name and the object, and it is disconnected by
    // that name during teardown.
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-saver"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(service.registerService(QStringLiteral("org.lumiscope.TestSaver")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/Saver"), saver, QDBusConnection::ExportAllSlots));
    // Points every later hold at the test service and path until they are reset at the end.
    TScreenSaverInhibit::SetService(QStringLiteral("org.lumiscope.TestSaver"), QStringLiteral("/Saver"));

    {
        TScreenSaverInhibit hold;
        hold.Hold(QStringLiteral("Slide show"));
        hold.Hold(QStringLiteral("Slide show")); // held already: not asked again
        EXPECT_TRUE(hold.Held());
        // A count of one shows that the second Hold made no call.
        EXPECT_EQ(saver->HeldNow().size(), 1);
        hold.Release();
        EXPECT_FALSE(hold.Held());
        // A release may reach the service only after a short delay, so it is polled for.
        EXPECT_TRUE(WaitFor([&] { return saver->HeldNow().isEmpty(); }));

        // After Release, Hold asks the service again.
        hold.Hold(QStringLiteral("Slide show"));
        EXPECT_EQ(saver->HeldNow().size(), 1);
    } // going away gives the hold back
    EXPECT_TRUE(WaitFor([&] { return saver->HeldNow().isEmpty(); }));
    {
        // Apps is written on the service thread, so it is read under the lock.
        QMutexLocker l(&saver->Lock);
        ASSERT_FALSE(saver->Apps.isEmpty());
        EXPECT_TRUE(saver->Apps.first().endsWith(QStringLiteral("|Slide show")));
    }

    // A service that is not there: holding does nothing and fails nothing.
    TScreenSaverInhibit::SetService(QStringLiteral("org.lumiscope.Nobody"), QStringLiteral("/Saver"));
    TScreenSaverInhibit absent;
    absent.Hold(QStringLiteral("Slide show"));
    // Held is true even though no service answered.
    EXPECT_TRUE(absent.Held());
    absent.Release();

    // Puts back the standard name and path for other tests.
    TScreenSaverInhibit::SetService(QStringLiteral("org.freedesktop.ScreenSaver"),
                                    QStringLiteral("/org/freedesktop/ScreenSaver"));
    // Teardown goes from object to connection to thread, and only then kills the bus daemon.
    service.unregisterObject(QStringLiteral("/Saver"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-saver"));
    serviceThread.quit();
    serviceThread.wait();
    bus.kill();
    bus.waitForFinished();
}

#include "ScreenSaverTest.moc"
