// Starting documents and programs for the user: a document opens in the
// desktop's program for its type, a program starts detached with an argument
// list (never through a shell command line, so no path is ever parsed as
// shell syntax). Tests replace the real launcher with a hook that records
// what would have been started.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace lumi::platform {

enum TLaunchKind : std::uint8_t { lkOpenDocument, lkStartProgram };

struct TLaunchRequest {
    TLaunchKind Kind = lkOpenDocument;
    QString Path;
    QStringList Args;
};

// False when the document does not exist or the desktop could not open it.
bool OpenDocument(const QString& path);
// False when the program could not be started.
bool StartProgram(const QString& path, const QStringList& args = {});

// While a hook is set, every request goes to it instead and its answer is
// the result; an empty hook restores the real launcher.
using TLaunchHook = std::function<bool(const TLaunchRequest&)>;
void SetLaunchHook(TLaunchHook hook);

} // namespace lumi::platform
