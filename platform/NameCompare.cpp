#include "platform/NameCompare.h"

#include "platform/Parallel.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

namespace lumi::platform {

namespace {

std::atomic<std::uint64_t> Comparisons{0};
thread_local std::uint64_t ComparisonsHere = 0;
thread_local std::uint64_t OrderedHere = 0;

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

constexpr char16_t FirstKeyed = 0x20, LastKeyed = 0x7E;

// Each printable ASCII character's rank in the collator's order, 1 up;
// characters the collator holds equal ('a' and 'A') share a rank.
std::array<unsigned char, 128> AsciiRanks() {
    std::vector<QString> chars;
    for (char16_t c = FirstKeyed; c <= LastKeyed; ++c)
        chars.push_back(QString(QChar(c)));
    std::stable_sort(chars.begin(), chars.end(),
                     [](const QString& a, const QString& b) { return CompareDisplayNames(a, b) < 0; });
    std::array<unsigned char, 128> ranks{};
    unsigned char rank = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (i == 0 || Collator().compare(chars[i - 1], chars[i]) != 0) ++rank;
        ranks[chars[i][0].unicode()] = rank;
    }
    return ranks;
}

// The keys of the names, made from the names as they are compared: a
// printable ASCII name's key is the rank of each of its characters.
// Keyed[i] tells whether name i has one; Common is the length of the start
// all keys share.
struct TKeys {
    std::array<unsigned char, 128> Ranks{};
    std::vector<char> Keyed;
    std::uint32_t Common = 0;

    unsigned char Rank(const QString& s, qsizetype k) const { return Ranks[s[k].unicode()]; }
    // The 8 key bytes after the common start, the first as the highest
    // byte and 0 past the key's end (every rank is 1 or more), so that
    // comparing two of them as numbers compares the keys there.
    std::uint64_t Prefix(const QString& s) const {
        std::uint64_t p = 0;
        for (qsizetype k = Common; k < qsizetype(Common) + 8; ++k)
            p = (p << 8) | (k < s.size() ? Rank(s, k) : 0u);
        return p;
    }
    // The keys of two names whose prefixes are equal, from where the
    // prefixes end.
    int CompareRest(const QString& a, const QString& b) const {
        const qsizetype n = std::min(a.size(), b.size());
        for (qsizetype k = Common + 8; k < n; ++k)
            if (const int d = int(Rank(a, k)) - int(Rank(b, k)); d != 0) return d;
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
};

TKeys MakeKeys(std::size_t n, const std::function<const QString&(std::size_t)>& name) {
    TKeys keys;
    keys.Ranks = AsciiRanks();
    keys.Keyed.assign(n, 0);
    const auto keyed = [](const QString& s) {
        for (QChar c : s)
            if (c.unicode() < FirstKeyed || c.unicode() > LastKeyed) return false;
        return true;
    };
    std::size_t first = 0;
    while (first < n && !keyed(name(first)))
        ++first;
    if (first == n) return keys;
    // Names of one folder often share a long start ("IMG_00"): the prefixes
    // compared first begin after it.
    const QString& model = name(first);
    std::atomic<std::uint32_t> common{static_cast<std::uint32_t>(model.size())};
    ParallelFor(n, 16384, [&](std::size_t begin, std::size_t end) {
        std::uint32_t c = common.load();
        for (std::size_t i = begin; i < end; ++i) {
            const QString& s = name(i);
            if (!keyed(s)) continue;
            keys.Keyed[i] = 1;
            const std::uint32_t limit = std::min<std::uint32_t>(c, static_cast<std::uint32_t>(s.size()));
            std::uint32_t k = 0;
            while (k < limit && keys.Rank(s, k) == keys.Rank(model, k))
                ++k;
            c = k;
        }
        std::uint32_t seen = common.load();
        while (c < seen && !common.compare_exchange_weak(seen, c)) {
        }
    });
    keys.Common = common.load();
    return keys;
}

// A sort of order on several threads: parts sorted side by side, then
// merged pairwise, which keeps equal elements in their order.
enum TPartSort { ptInPlace, ptMerge };

// Each part sorted in place (no buffer), or by a merge sort.
template <class It, class Less> void SortPart(It begin, It end, const Less& less, TPartSort how) {
    if (how == ptInPlace)
        std::sort(begin, end, less);
    else
        std::stable_sort(begin, end, less);
}

template <class T, class Less> void ParallelSort(std::vector<T>& order, const Less& less, TPartSort how) {
    const std::size_t n = order.size();
    const std::size_t parts = ParallelThreads(n, 32768);
    if (parts <= 1) {
        SortPart(order.begin(), order.end(), less, how);
        return;
    }
    std::vector<std::size_t> bounds(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p)
        bounds[p] = n * p / parts;
    ParallelFor(parts, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p)
            std::stable_sort(order.begin() + std::ptrdiff_t(bounds[p]),
                             order.begin() + std::ptrdiff_t(bounds[p + 1]), less);
    });
    std::vector<T> buffer(n);
    while (bounds.size() > 2) {
        const std::size_t runs = bounds.size() - 1;
        std::vector<std::size_t> next;
        for (std::size_t r = 0; r < runs; r += 2)
            next.push_back(bounds[r]);
        next.push_back(n);
        ParallelFor((runs + 1) / 2, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t m = begin; m < end; ++m) {
                const std::size_t a = bounds[2 * m], b = bounds[std::min(2 * m + 1, runs)],
                                  c = bounds[std::min(2 * m + 2, runs)];
                std::merge(order.begin() + std::ptrdiff_t(a), order.begin() + std::ptrdiff_t(b),
                           order.begin() + std::ptrdiff_t(b), order.begin() + std::ptrdiff_t(c),
                           buffer.begin() + std::ptrdiff_t(a), less);
            }
        });
        order.swap(buffer);
        bounds = std::move(next);
    }
}

} // namespace

int CompareDisplayNames(const QString& a, const QString& b) {
    Comparisons.fetch_add(1, std::memory_order_relaxed);
    ++ComparisonsHere;
    const int r = Collator().compare(a, b);
    if (r != 0) return r;
    return QString::compare(a, b, Qt::CaseSensitive);
}

std::uint64_t DisplayNameComparisons() {
    return Comparisons.load(std::memory_order_relaxed);
}

std::uint64_t DisplayNameComparisonsHere() {
    return ComparisonsHere;
}

std::uint64_t NamesOrderedHere() {
    return OrderedHere;
}

std::vector<std::uint32_t> DisplayOrder(std::size_t n, const std::function<const QString&(std::size_t)>& name,
                                        const std::function<int(std::size_t, std::size_t)>& first) {
    OrderedHere += n;
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    if (n < 2) return order;
    const TKeys keys = MakeKeys(n, name);
    const auto exact = [&](std::uint32_t a, std::uint32_t b) {
        if (first)
            if (const int r = first(a, b); r != 0) return r < 0;
        return CompareDisplayNames(name(a), name(b)) < 0;
    };
    // What the fast sort moves: the prefix of the key, and the position.
    struct TRec {
        std::uint64_t Prefix;
        std::uint32_t Index;
    };
    const bool allKeyed = std::all_of(keys.Keyed.begin(), keys.Keyed.end(), [](char k) { return k != 0; });
    const auto fast = [&](const TRec& x, const TRec& y) {
        const std::uint32_t a = x.Index, b = y.Index;
        if (first)
            if (const int r = first(a, b); r != 0) return r < 0;
        if (!keys.Keyed[a] || !keys.Keyed[b]) return CompareDisplayNames(name(a), name(b)) < 0;
        if (x.Prefix != y.Prefix) return x.Prefix < y.Prefix;
        const QString &na = name(a), &nb = name(b);
        if (const int c = keys.CompareRest(na, nb); c != 0) return c < 0;
        // Equal to the collator: the exact code points decide, as they do
        // in CompareDisplayNames, and of equal names the position.
        if (const int c = QString::compare(na, nb, Qt::CaseSensitive); c != 0) return c < 0;
        return a < b;
    };
    {
        std::vector<TRec> recs(n);
        ParallelFor(n, 16384, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                recs[i] = {keys.Keyed[i] ? keys.Prefix(name(i)) : 0, static_cast<std::uint32_t>(i)};
        });
        // Keys alone are one consistent order, which an in-place sort needs;
        // mixed with the collator's answers for other names they might not
        // be (until the check below), which a merge sort survives.
        ParallelSort(recs, fast, allKeyed ? ptInPlace : ptMerge);
        for (std::size_t k = 0; k < n; ++k)
            order[k] = recs[k].Index;
    }
    std::atomic<bool> inOrder{true};
    ParallelFor(n - 1, 16384, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && inOrder.load(std::memory_order_relaxed); ++i)
            if (exact(order[i + 1], order[i])) inOrder.store(false, std::memory_order_relaxed);
    });
    if (!inOrder.load()) {
        std::iota(order.begin(), order.end(), 0u);
        ParallelSort(order, exact, ptMerge);
    }
    return order;
}

std::uint64_t SortDisplayNames(QStringList& names) {
    if (names.size() < 2) return 0;
    const std::uint64_t before = DisplayNameComparisons();
    const std::vector<std::uint32_t> order =
        DisplayOrder(static_cast<std::size_t>(names.size()),
                     [&](std::size_t i) -> const QString& { return names[static_cast<qsizetype>(i)]; });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const std::uint32_t i : order)
        sorted.append(std::move(names[static_cast<qsizetype>(i)]));
    names = std::move(sorted);
    return DisplayNameComparisons() - before;
}

} // namespace lumi::platform
