// The one entry point from an image kind to its header summary, used by the
// detail view's header reader and the header-scan benchmark: each kind goes
// to its own reader, which reads only the few header bytes it needs.
#pragma once

#include "formats/Images.h"

namespace lumi::formats {

// Fills info for the file at path by the reader of kind; a failed read sets
// Valid false and SubType -1. ICO and unknown files have no summary and leave
// the record untouched. Never throws; false when there is no valid summary.
bool GetUniInfo(TImageFormat kind, const QString& path, TUniInfoRec& info);

} // namespace lumi::formats
