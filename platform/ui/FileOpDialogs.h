// The dialogs of the shell's file operations. Their questions are message
// boxes of the prompt service, so tests script them as any other, and long
// work shows a modal progress dialog whose Cancel stops the operation.
#pragma once

namespace lumi::platform {

// Gives the file operations these dialogs; the application object does it.
void InstallFileOpDialogs();

} // namespace lumi::platform
