#include "platform/NameCompare.h"

#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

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
