#include "platform/NameCompare.h"

#include <QCollator>

#include <algorithm>
#include <numeric>
#include <vector>

namespace lumi::platform {

namespace {
const QCollator& Collator() {
    // One collator per thread: QCollator is not safe to share across threads.
    thread_local const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}
} // namespace

int CompareDisplayNames(const QString& a, const QString& b) {
    const int r = Collator().compare(a, b);
    if (r != 0) return r;
    return QString::compare(a, b, Qt::CaseSensitive);
}

std::uint64_t SortDisplayNames(QStringList& names) {
    if (names.size() < 2) return 0;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        keys.push_back(Collator().sortKey(name));
    std::vector<qsizetype> order(static_cast<std::size_t>(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::uint64_t comparisons = 0;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        ++comparisons;
        const int r = keys[static_cast<std::size_t>(a)].compare(keys[static_cast<std::size_t>(b)]);
        if (r != 0) return r < 0;
        return QString::compare(names[a], names[b], Qt::CaseSensitive) < 0;
    });
    QStringList sorted;
    sorted.reserve(names.size());
    for (qsizetype i : order)
        sorted.append(std::move(names[i]));
    names = std::move(sorted);
    return comparisons;
}

} // namespace lumi::platform
