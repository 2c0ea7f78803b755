#include "formats/UniInfo.h"

#include "formats/ImageKinds.h"

namespace lumi::formats {

bool GetUniInfo(TImageFormat kind, const QString& path, TUniInfoRec& info) {
    const TImageKind& row = ImageKindOf(kind);
    // Unknown files have no summary: the record stays as the caller cleared
    // it. An AVI has one only while the AVI library is loaded.
    if (!row.Summary) return false;
    const bool ok = row.Summary(path, info);
    if (!ok) {
        info.Valid = false;
        info.SubType = -1;
    }
    return ok;
}

} // namespace lumi::formats
