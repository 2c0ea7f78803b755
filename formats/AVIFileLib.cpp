// Binds the platform AVI module by name; see AVIFileLib.h.
#include "formats/AVIFileLib.h"

namespace lumi::formats {

TAVIFileLib AVIFileLib;

bool AVIAvailable() {
    // The module loads FFmpeg only for its first frame; failing, it is gone.
    return AVIFileLib.Initialized && !platform::AVIFileLibrariesFailed();
}

namespace {

template <class F> bool Bind(F*& slot, const char* name) {
    slot = platform::FindEntryPointAs<F>(AVIFileLib.Handle, name);
    return slot != nullptr;
}

} // namespace

void LoadAVIFileLib() {
    if (AVIFileLib.Handle) return;
    AVIFileLib.Handle = platform::LoadModule(platform::AVIFileModuleName);
    if (!AVIFileLib.Handle) return;
    TAVIFileLib& l = AVIFileLib;
    // Every entry point is looked up, so a missing one never stops the others being tried.
    bool all = true;
    all &= Bind(l.AVIFileInit, "AVIFileInit");
    all &= Bind(l.AVIFileOpen, "AVIFileOpen");
    all &= Bind(l.AVIFileGetStream, "AVIFileGetStream");
    all &= Bind(l.AVIFileInfo, "AVIFileInfo");
    all &= Bind(l.AVIFileRelease, "AVIFileRelease");
    all &= Bind(l.AVIStreamInfo, "AVIStreamInfo");
    all &= Bind(l.AVIStreamRelease, "AVIStreamRelease");
    all &= Bind(l.AVIStreamOpenFromFile, "AVIStreamOpenFromFile");
    all &= Bind(l.AVIStreamGetFrameOpen, "AVIStreamGetFrameOpen");
    all &= Bind(l.AVIStreamGetFrame, "AVIStreamGetFrame");
    all &= Bind(l.AVIStreamGetFrameClose, "AVIStreamGetFrameClose");
    if (!all) return;
    l.AVIFileInit();
    l.Initialized = true;
}

void FreeAVIFileLib() {
    if (AVIFileLib.Initialized) {
        if (auto* exitProc =
                platform::FindEntryPointAs<platform::TAVIFileExitProc>(AVIFileLib.Handle, "AVIFileExit"))
            exitProc();
    }
    if (AVIFileLib.Handle) platform::FreeModule(AVIFileLib.Handle);
    AVIFileLib = TAVIFileLib();
}

} // namespace lumi::formats
