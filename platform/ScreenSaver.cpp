/*
 * Asks the session bus's ScreenSaver service to Inhibit, keeping the returned cookie for
 * UnInhibit. FHeld is set before any bus call, so a Hold that failed still counts as held and
 * blocks a retry until Release. Release only sends anything when a cookie was received.
 */
#include "platform/ScreenSaver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace lumi::platform {

namespace {

// Not const: SetService replaces these for the calls that follow.
QString GService = QStringLiteral("org.freedesktop.ScreenSaver");
QString GPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString Interface = QStringLiteral("org.freedesktop.ScreenSaver");
// A desktop that has frozen its bus must not freeze the show with it.
constexpr int CallTimeoutMs = 1000;

} // namespace

void TScreenSaverInhibit::SetService(const QString& service, const QString& path) {
    GService = service;
    GPath = path;
}

void TScreenSaverInhibit::Hold(const QString& reason) {
    if (FHeld) return;
    FHeld = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver(GService, GPath, Interface, bus);
    if (!saver.isValid()) return;
    saver.setTimeout(CallTimeoutMs);
    const QDBusReply<std::uint32_t> reply =
        saver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(), reason);
    if (reply.isValid()) {
        FCookie = reply.value();
        FHasCookie = true;
    }
}

void TScreenSaverInhibit::Release() {
    if (!FHeld) return;
    FHeld = false;
    if (!FHasCookie) return;
    FHasCookie = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver(GService, GPath, Interface, bus);
    if (!saver.isValid()) return;
    saver.setTimeout(CallTimeoutMs);
    // Sent with NoBlock, so releasing (in the destructor too) never waits for the bus to answer.
    saver.call(QDBus::NoBlock, QStringLiteral("UnInhibit"), FCookie);
}

} // namespace lumi::platform
