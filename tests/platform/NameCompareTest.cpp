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
