#include "formats/UniInfo.h"

#include "formats/Avis.h"
#include "formats/JPEGInfo.h"
#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"
#include "formats/TIFiles.h"

namespace lumi::formats {

namespace {

bool NoSummary(TUniInfoRec& info) {
    info.Valid = false;
    info.SubType = -1;
    return false;
}

} // namespace

bool GetUniInfo(TImageFormat kind, const QString& path, TUniInfoRec& info) {
    bool ok = false;
    switch (kind) {
    case ifJPEG:
        ok = GetJPEGUniInfo(path, info);
        break;
    case ifGIF:
        ok = GetGIFUniInfo(path, info);
        break;
    case ifBMP:
        ok = GetBMPUniInfo(path, info);
        break;
    // AVI files have a summary only while the AVI library is loaded.
    case ifAVI:
        ok = GetAVIUniInfo(path, info);
        break;
    case ifTIFF:
        ok = GetTIFFUniInfo(path, info);
        break;
    // No summary exists for these: the record is left as the caller cleared it.
    case ifICO:
    case ifUnknown:
        return false;
    }
    if (!ok) NoSummary(info);
    return ok;
}

} // namespace lumi::formats
