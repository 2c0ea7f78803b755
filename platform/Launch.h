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

// Interface thread. False when the document does not exist, or the desktop
// is known to have no program for its type or could not open it. The first
// document of a type asks the desktop off the interface thread and is
// opened when the answer comes (true meanwhile); when there is no program
// for it after all, onNoProgram runs then, on the interface thread. The
// answer is kept for the session.
bool OpenDocument(const QString& path, std::function<void()> onNoProgram = {});
// False when the program could not be started.
bool StartProgram(const QString& path, const QStringList& args = {});

// While a hook is set, every request goes to it instead and its answer is
// the result; an empty hook restores the real launcher.
using TLaunchHook = std::function<bool(const TLaunchRequest&)>;
void SetLaunchHook(TLaunchHook hook);
// Test seams under the hook: who answers whether the desktop has a program
// for a MIME type (run off the interface thread; setting it forgets the
// answers kept), and who opens a document once it has one. Empty ones
// restore xdg-mime and the desktop.
using TProgramQuery = std::function<bool(const QString& mimeType)>;
void SetProgramQuery(TProgramQuery query);
using TDocumentOpener = std::function<bool(const QString& path)>;
void SetDocumentOpener(TDocumentOpener opener);

} // namespace lumi::platform
