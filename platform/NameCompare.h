// The one ordering of names shown to the user (file list, folder tree,
// merges): letter case and accents are ignored as the user's locale orders
// them, numbers are not treated specially, and names equal in that order are
// told apart by their exact code points, so no two different names ever
// compare equal (Linux file names differ by case).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace lumi::platform {

// < 0, 0 or > 0; 0 only for identical names. Safe to call from any thread.
int CompareDisplayNames(const QString& a, const QString& b);

inline bool DisplayNameLess(const QString& a, const QString& b) {
    return CompareDisplayNames(a, b) < 0;
}

// Puts names into display order, the order of CompareDisplayNames, through
// the collator's sort keys: each name's key is made once and keys compare
// as bytes, far cheaper on long lists than collating every pair. Gives the
// number of comparisons made.
std::uint64_t SortDisplayNames(QStringList& names);

} // namespace lumi::platform
