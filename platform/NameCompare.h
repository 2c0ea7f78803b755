// The one ordering of names shown to the user (file list, folder tree,
// merges): letter case and accents are ignored as the user's locale orders
// them, numbers are not treated specially, and names equal in that order are
// told apart by their exact code points, so no two different names ever
// compare equal (Linux file names differ by case).
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumi::platform {

// < 0, 0 or > 0; 0 only for identical names. Safe to call from any thread.
int CompareDisplayNames(const QString& a, const QString& b);

inline bool DisplayNameLess(const QString& a, const QString& b) {
    return CompareDisplayNames(a, b) < 0;
}

// How many times CompareDisplayNames has run, on any thread: what a sort
// costs, for tests.
std::uint64_t DisplayNameComparisons();
// The comparisons made on the calling thread, and the names DisplayOrder
// was given there: what the interface thread itself spent on ordering.
std::uint64_t DisplayNameComparisonsHere();
std::uint64_t NamesOrderedHere();

// The positions 0 .. n-1 ordered by first (three-way; empty: no criterion)
// and, where it ties, by the display order of name(i): the order a stable
// sort with CompareDisplayNames gives. Large inputs are sorted on several
// threads, so name and first must be safe to call from any thread.
//
// A name of printable ASCII is compared through a key of one byte per
// character, the character's rank among all printable ASCII characters in
// the collator's own order, which is what the collator compares for them
// unless the locale joins letters (Czech "ch"). The sorted result is checked
// pair by pair with the collator itself, so a locale where the keys are wrong
// costs a second, exact sort, never a wrong order. A sort of n names thus
// asks the collator about n times instead of n log n.
std::vector<std::uint32_t> DisplayOrder(std::size_t n, const std::function<const QString&(std::size_t)>& name,
                                        const std::function<int(std::size_t, std::size_t)>& first = {});

// Puts names into display order, the order of CompareDisplayNames, through
// DisplayOrder. Gives the number of times the collator was asked.
std::uint64_t SortDisplayNames(QStringList& names);

} // namespace lumi::platform
