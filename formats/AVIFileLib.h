// The binding to the platform's AVI library: the module is loaded by name
// when the program starts and every entry point is looked up by name, so the
// browser runs without AVI support when the module or an entry point is
// missing. Nothing calls through an entry point that was not found.
#pragma once

#include "platform/AVIFile.h"

namespace lumi::formats {

// Binding state: the module handle and one function variable per entry
// point, all empty until bound. Written only by LoadAVIFileLib and
// FreeAVIFileLib, which run before and after every other use.
struct TAVIFileLib {
    platform::HMODULE Handle = nullptr;
    bool Initialized = false; // AVIFileInit was called
    platform::TAVIFileInitProc* AVIFileInit = nullptr;
    platform::TAVIFileOpenProc* AVIFileOpen = nullptr;
    platform::TAVIFileGetStreamProc* AVIFileGetStream = nullptr;
    platform::TAVIFileInfoProc* AVIFileInfo = nullptr;
    platform::TAVIFileReleaseProc* AVIFileRelease = nullptr;
    platform::TAVIStreamInfoProc* AVIStreamInfo = nullptr;
    platform::TAVIStreamReleaseProc* AVIStreamRelease = nullptr;
    platform::TAVIStreamOpenFromFileProc* AVIStreamOpenFromFile = nullptr;
    platform::TAVIStreamGetFrameOpenProc* AVIStreamGetFrameOpen = nullptr;
    platform::TAVIStreamGetFrameProc* AVIStreamGetFrame = nullptr;
    platform::TAVIStreamGetFrameCloseProc* AVIStreamGetFrameClose = nullptr;
};

extern TAVIFileLib AVIFileLib;

// True when the module was loaded, every entry point found and AVIFileInit
// called, and it has not gone missing since (its decoding libraries failed
// to load).
bool AVIAvailable();
// Loads the module and binds it; a second call while bound does nothing.
void LoadAVIFileLib();
// Calls AVIFileExit (looked up now) when AVIFileInit was called, frees the
// module and clears the binding. Only after every AVI object is released.
void FreeAVIFileLib();

} // namespace lumi::formats
