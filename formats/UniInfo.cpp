#include "formats/UniInfo.h"

#include "formats/RdGIFH.h"
#include "formats/ReadBmpH.h"

namespace lumi::formats {

namespace {

bool NoSummary(TUniInfoRec& info) {
    info.Valid = false;
    info.SubType = -1;
    return false;
}

// FIXME: the JPEG marker scanner is not in this tree yet; until it is, JPEG
// files have no summary.
bool JPEGSummaryNotAvailable(const QString&, TUniInfoRec& info) {
    return NoSummary(info);
}

} // namespace

bool GetUniInfo(TImageFormat kind, const QString& path, TUniInfoRec& info) {
    bool ok = false;
    switch (kind) {
    case ifJPEG:
        ok = JPEGSummaryNotAvailable(path, info);
        break;
    case ifGIF:
        ok = GetGIFUniInfo(path, info);
        break;
    case ifBMP:
        ok = GetBMPUniInfo(path, info);
        break;
    // FIXME: TIFF and AVI summaries arrive with their readers.
    case ifTIFF:
    case ifAVI:
        ok = NoSummary(info);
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
