#include "platform/NameCompare.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using lumi::platform::CompareDisplayNames;
using lumi::platform::DisplayNameLess;

TEST(NameCompare, CaseBlindOrderWithExactTieBreak) {
    QStringList names = {"b.jpg", "A.jpg", "a.jpg", "B.jpg", "c.JPG", "a.JPG"};
    std::sort(names.begin(), names.end(), DisplayNameLess);
    // case-blind groups in order; within a group the exact names are distinct and ordered
    EXPECT_TRUE(names[0].compare("a.jpg", Qt::CaseInsensitive) == 0);
    EXPECT_TRUE(names[2].compare("a.jpg", Qt::CaseInsensitive) == 0);
    EXPECT_TRUE(names[3].compare("b.jpg", Qt::CaseInsensitive) == 0);
    EXPECT_EQ(names[5], "c.JPG");
    EXPECT_NE(CompareDisplayNames("a.jpg", "A.jpg"), 0);
    EXPECT_EQ(CompareDisplayNames("a.jpg", "a.jpg"), 0);
    EXPECT_EQ(CompareDisplayNames("A.jpg", "a.jpg") < 0,
              CompareDisplayNames("a.jpg", "A.jpg") > 0); // antisymmetric
}

namespace {

using lumi::platform::DisplayNameComparisons;
using lumi::platform::DisplayOrder;

// What a stable sort with the collator itself gives.
std::vector<std::uint32_t> ExactOrder(const QStringList& names,
                                      const std::function<int(std::size_t, std::size_t)>& first = {}) {
    std::vector<std::uint32_t> order(std::size_t(names.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::uint32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (first)
            if (const int r = first(a, b); r != 0) return r < 0;
        return CompareDisplayNames(names[qsizetype(a)], names[qsizetype(b)]) < 0;
    });
    return order;
}

std::vector<std::uint32_t> FastOrder(const QStringList& names,
                                     const std::function<int(std::size_t, std::size_t)>& first = {}) {
    return DisplayOrder(
        std::size_t(names.size()), [&](std::size_t i) -> const QString& { return names[qsizetype(i)]; },
        first);
}

// Names a folder may hold: shared starts, case variants, punctuation of
// every kind, prefixes of each other, and a few beyond printable ASCII.
QStringList MixedNames(int count, unsigned seed, bool ascii) {
    QStringList names;
    std::uint32_t x = seed;
    const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    static const char* const starts[] = {"IMG_", "img_", "DSC", "photo ", "Photo-",
                                         "_a",   "a",    "",    "~x",     "(1) "};
    static const char* const others[] = {"\u00e4", "\u00c9", "\u65e5\u672c", "\u00df", "\x01", "\u2013"};
    for (int i = 0; i < count; ++i) {
        QString s = QString::fromLatin1(starts[next() % 10]);
        const int length = int(next() % 9);
        for (int k = 0; k < length; ++k)
            s += QChar(char16_t(0x20 + next() % 95));
        if (!ascii && next() % 50 == 0)
            s.insert(int(next() % std::uint32_t(s.size() + 1)), QString::fromUtf8(others[next() % 6]));
        s += QStringLiteral(".jpg");
        names << s;
    }
    names.removeDuplicates();
    return names;
}

} // namespace

TEST(NameCompare, DisplayOrderIsTheCollatorsOrderWithLinearWork) {
    struct Case {
        const char* name;
        int count;
        bool ascii;
        bool bySize;
    };
    // 70,000 names are sorted on several threads and merged.
    const Case cases[] = {{"small ASCII", 300, true, false},
                          {"many ASCII", 70000, true, false},
                          {"many mixed", 70000, false, false},
                          {"by size, then name", 70000, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList names = MixedNames(c.count, 7, c.ascii);
        std::function<int(std::size_t, std::size_t)> first;
        if (c.bySize)
            first = [&](std::size_t a, std::size_t b) {
                const int x = names[qsizetype(a)].size() % 7, y = names[qsizetype(b)].size() % 7;
                return x < y ? -1 : x > y ? 1 : 0;
            };
        const std::uint64_t before = DisplayNameComparisons();
        const std::vector<std::uint32_t> fast = FastOrder(names, first);
        const std::uint64_t asked = DisplayNameComparisons() - before;
        EXPECT_EQ(fast, ExactOrder(names, first));
        // The collator checks each neighbour once (and ranks the 95
        // characters); names beyond ASCII meet it in the sort too.
        if (c.ascii) {
            EXPECT_LE(asked, std::uint64_t(names.size()) + 2000);
        }
    }
}

TEST(NameCompare, DisplayOrderWorkGrowsWithTheCountOnly) {
    const QStringList small = MixedNames(10000, 3, true), large = MixedNames(80000, 3, true);
    std::uint64_t before = DisplayNameComparisons();
    FastOrder(small);
    const double perSmall = double(DisplayNameComparisons() - before) / double(small.size());
    before = DisplayNameComparisons();
    FastOrder(large);
    const double perLarge = double(DisplayNameComparisons() - before) / double(large.size());
    // A comparison sort would ask log2(8) = 3 more times per name.
    EXPECT_LT(perLarge, perSmall + 0.5);
    EXPECT_LT(perLarge, 1.5);
}

TEST(NameCompare, DisplayOrderStaysExactWhereTheLocaleJoinsLetters) {
    // Czech sorts "ch" as one letter after "h": keys of one byte per
    // character put it between "cg" and "ci". The collator's check finds that
    // and the exact sort takes over.
    const QLocale saved;
    QStringList names;
    for (const char* n : {"chata.jpg", "hrad.jpg", "cesta.jpg", "ihned.jpg", "cibule.jpg", "Chrpa.jpg",
                          "h.jpg", "c.jpg", "czech.jpg", "i.jpg"})
        names << QString::fromLatin1(n);
    std::vector<std::uint32_t> fast, exact;
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    // A new thread, whose collator is made for the locale now set.
    std::thread([&] {
        fast = FastOrder(names);
        exact = ExactOrder(names);
    }).join();
    QLocale::setDefault(saved);
    EXPECT_EQ(fast, exact);
    QStringList shown;
    for (std::uint32_t i : fast)
        shown << names[qsizetype(i)];
    EXPECT_GT(shown.indexOf("chata.jpg"), shown.indexOf("hrad.jpg")) << shown.join(' ').toStdString();
}

// The sort through collation keys puts names exactly where the pairwise
// comparison does, ties between names that collate alike included.
TEST(NameCompare, SortingByKeysKeepsTheDisplayOrder) {
    QStringList names = {"b.jpg",
                         "A.jpg",
                         "a.jpg",
                         "B.jpg",
                         "c.JPG",
                         "a.JPG",
                         "Äpfel",
                         "apfel",
                         "Apfel",
                         "äpfel",
                         "Zebra",
                         "zebra",
                         "10",
                         "9",
                         "Folder 10",
                         "Folder 9",
                         "folder 9",
                         "_under",
                         "-dash",
                         ".dot",
                         "~tilde",
                         "x y",
                         "x  y",
                         "ß",
                         "ss",
                         "SS",
                         "é",
                         "e",
                         "É",
                         "E",
                         QString(QChar(0xFFFD)) + "bad",
                         "\u00e9t\u00e9",
                         "e\u0301te\u0301",
                         "日本",
                         "中文",
                         "emoji \U0001F600",
                         "Ω",
                         "ω",
                         "long common prefix a",
                         "long common prefix A",
                         "long common prefix b"};
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("Photo %1").arg((i * 37) % 200) << QStringLiteral("photo %1").arg(i);
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(), DisplayNameLess);
    QStringList sorted = names;
    const std::uint64_t comparisons = lumi::platform::SortDisplayNames(sorted);
    EXPECT_EQ(sorted, expected);
    EXPECT_GT(comparisons, 0u);
    EXPECT_LT(comparisons, std::uint64_t(names.size()) * 20); // n log n, not n squared

    QStringList one = {"only"}, none;
    EXPECT_EQ(lumi::platform::SortDisplayNames(one), 0u);
    EXPECT_EQ(one, QStringList{"only"});
    EXPECT_EQ(lumi::platform::SortDisplayNames(none), 0u);
}
