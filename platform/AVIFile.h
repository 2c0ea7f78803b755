// The AVI library of the platform, shaped like the Video for Windows AVIFile
// functions: a "module" that is loaded by name and whose entry points are
// looked up by name, so the program runs (without AVI) when it is missing.
// File and stream information comes from our RIFF header reader; frames are
// decoded by FFmpeg's libavcodec and handed out as packed DIBs (header,
// colour table, bottom-up rows), owned by the frame decoder until its next
// frame or its close. FFmpeg is loaded only when the first frame decoder
// (or a question about a codec) needs it.
//
// The environment variable LUMISCOPE_NO_AVIFILE=1, or SetAVIFileMissing,
// makes the module impossible to load; so does a failure to load FFmpeg,
// from that moment on.
#pragma once

#include "platform/AVIHeaders.h"

#include <cstdint>

namespace lumi::platform {

using HRESULT = std::int32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT MakeAVIError(int code) {
    return static_cast<HRESULT>(0x80044000u + static_cast<std::uint32_t>(code));
}
constexpr HRESULT AVIERR_UNSUPPORTED = MakeAVIError(101);
constexpr HRESULT AVIERR_BADFORMAT = MakeAVIError(102);
constexpr HRESULT AVIERR_MEMORY = MakeAVIError(103);
constexpr HRESULT AVIERR_BADPARAM = MakeAVIError(106);
constexpr HRESULT AVIERR_BADHANDLE = MakeAVIError(108);
constexpr HRESULT AVIERR_FILEOPEN = MakeAVIError(111);
constexpr HRESULT AVIERR_READONLY = MakeAVIError(114);
constexpr HRESULT AVIERR_NODATA = MakeAVIError(115);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// Open modes; only reading is offered.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_CREATE = 0x1000;

constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
constexpr DWORD AVIFILEINFO_MUSTUSEINDEX = 0x00000020;
constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
constexpr DWORD AVIFILEINFO_WASCAPTUREFILE = 0x00010000;
constexpr DWORD AVIFILEINFO_COPYRIGHTED = 0x00020000;
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;
constexpr DWORD AVIFILECAPS_CANWRITE = 0x00000002;
constexpr DWORD AVIFILECAPS_ALLKEYFRAMES = 0x00000010;
constexpr DWORD AVIFILECAPS_NOCOMPRESSION = 0x00000020;

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

// The file information record, ANSI form (108 bytes).
struct AVIFILEINFO {
    DWORD dwMaxBytesPerSec = 0;
    DWORD dwFlags = 0;
    DWORD dwCaps = 0;
    DWORD dwStreams = 0;
    DWORD dwSuggestedBufferSize = 0;
    DWORD dwWidth = 0;
    DWORD dwHeight = 0;
    DWORD dwScale = 0;
    DWORD dwRate = 0;
    DWORD dwLength = 0;
    DWORD dwEditCount = 0;
    char szFileType[64] = {};
};
static_assert(sizeof(AVIFILEINFO) == 108);

// The stream information record, ANSI form (140 bytes).
struct AVISTREAMINFO {
    FOURCC fccType = 0;
    FOURCC fccHandler = 0;
    DWORD dwFlags = 0;
    DWORD dwCaps = 0;
    WORD wPriority = 0;
    WORD wLanguage = 0;
    DWORD dwScale = 0;
    DWORD dwRate = 0;
    DWORD dwStart = 0;
    DWORD dwLength = 0;
    DWORD dwInitialFrames = 0;
    DWORD dwSuggestedBufferSize = 0;
    DWORD dwQuality = 0;
    DWORD dwSampleSize = 0;
    RECT rcFrame;
    DWORD dwEditCount = 0;
    DWORD dwFormatChangeCount = 0;
    char szName[64] = {};
};
static_assert(sizeof(AVISTREAMINFO) == 140);

// The text AVIFileInfo puts into szFileType.
constexpr const char* AVIFileTypeText = "Audio/Video Interleaved";

struct TAVIFileObject;
struct TAVIStreamObject;
struct TAVIGetFrameObject;
using PAVIFILE = TAVIFileObject*;
using PAVISTREAM = TAVIStreamObject*;
using PGETFRAME = TAVIGetFrameObject*;

// Entry point types. File names are the native 8-bit names (NativeName of NativeNames.h).
using TAVIFileInitProc = void();
using TAVIFileExitProc = void();
using TAVIFileOpenProc = HRESULT(PAVIFILE* file, const char* fileName, UINT mode, const void* handler);
using TAVIFileInfoProc = HRESULT(PAVIFILE file, AVIFILEINFO* info, LONG size);
using TAVIFileGetStreamProc = HRESULT(PAVIFILE file, PAVISTREAM* stream, FOURCC type, LONG index);
using TAVIFileReleaseProc = ULONG(PAVIFILE file);
using TAVIStreamOpenFromFileProc = HRESULT(PAVISTREAM* stream, const char* fileName, FOURCC type, LONG index,
                                           UINT mode, const void* handler);
using TAVIStreamInfoProc = HRESULT(PAVISTREAM stream, AVISTREAMINFO* info, LONG size);
using TAVIStreamReleaseProc = ULONG(PAVISTREAM stream);
// wanted must be null: frames come in the decoder's own format.
using TAVIStreamGetFrameOpenProc = PGETFRAME(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// The packed DIB of frame position (0 = the stream's first frame), or null.
using TAVIStreamGetFrameProc = void*(PGETFRAME decoder, LONG position);
using TAVIStreamGetFrameCloseProc = HRESULT(PGETFRAME decoder);

// The module as the binding sees it.
struct TModule;
using HMODULE = const TModule*;
using TProc = void (*)();

constexpr const char* AVIFileModuleName = "AVIFIL32.DLL";

// Null when the name is unknown or the module was made missing. Each
// successful load must be paired with FreeModule.
HMODULE LoadModule(const char* name);
// Null when the module has no such entry point (or it was hidden).
TProc FindEntryPoint(HMODULE module, const char* name);
bool FreeModule(HMODULE module);

template <class F> F* FindEntryPointAs(HMODULE module, const char* name) {
    return reinterpret_cast<F*>(FindEntryPoint(module, name));
}

// Test seams: the whole module, or one entry point, behaves as absent.
void SetAVIFileMissing(bool missing);
void SetAVIFileEntryHidden(const char* name); // null: none hidden
// Test seam: the loader of the decoding libraries asks for a name that does
// not exist instead of each soname or function name starting with prefix
// (null: none). It counts only until the first frame decoder of the process.
void SetAVIFileLibraryNameBroken(const char* prefix);
// True once the decoding libraries could not be loaded: the module is
// missing from then on.
bool AVIFileLibrariesFailed();
// Open files, streams and frame decoders, and the AVIFileInit balance.
int AVIFileLiveObjects();
int AVIFileInitCount();

} // namespace lumi::platform
