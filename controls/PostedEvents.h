// The event types the controls post or send to their own windows and their
// clients. Each is registered with Qt once, when the program starts, so no
// two collide with each other or with a type another library registers; the
// values are whatever Qt hands out, so code compares them and never keeps one.
#pragma once

#include <QEvent>

namespace lumi::controls {

// The location box sets its visible text (FldLocEdit).
inline const QEvent::Type WM_UPDATELOCATION = static_cast<QEvent::Type>(QEvent::registerEventType());
// The size grip comes back after a resize (SizeGrip).
inline const QEvent::Type WM_GRIPRESTORE = static_cast<QEvent::Type>(QEvent::registerEventType());
// The folder tree runs one of its own commands (DirTree).
inline const QEvent::Type WM_DIRTREECMD = static_cast<QEvent::Type>(QEvent::registerEventType());
// The drive model tells its clients about a drive or media change (Drives).
inline const QEvent::Type WM_DRIVECHANGE = static_cast<QEvent::Type>(QEvent::registerEventType());
// The drive model's own wake-up after a device notification (Drives).
inline const QEvent::Type WM_DEVICEPOSTED = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace lumi::controls
