// The folder reader over a slow share: every listed file is right and
// complete, and the status calls it makes (counted by the program and by
// the share itself) stay near one per file.
#include "controls/FolderReader.h"
#include "SlowShareMount.h"
#include "TestSupport.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <atomic>

using namespace lumi;
using namespace lumi::controls;
using lumi::tests::TSlowShare;

namespace {

constexpr int PhotoCount = 2000;

// A folder of small photos, p0000.jpg ... with sizes 0..12 bytes.
QString MakePhotos(const QString& name, int count) {
    const QString dir = tests::FreshDir(name);
    QDir().mkpath(dir + QStringLiteral("/photos"));
    for (int i = 0; i < count; ++i)
        tests::WriteFile(dir + QStringLiteral("/photos/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
                         QByteArray(i % 13, 'x'));
    return dir;
}

} // namespace

TEST(FolderReaderShare, AtMostOneAndAHalfStatusCallsPerFile) {
    const QString source = MakePhotos(QStringLiteral("reader-share-src"), PhotoCount);
    TSlowShare share(source, QStringLiteral("reader-share"), 200);
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    const QString folder = share.Path() + QStringLiteral("/photos");

    struct Case {
        const char* name;
        TFileSortType sort;
        std::size_t eagerLimit;
        bool statuses;         // every item has its status at once
        double shareCallsEach; // what the share may answer per file
    };
    // By name, a share's statuses are left to what is shown. A sort by size
    // or time needs them all: one call each, which the share answers with
    // two (with default_permissions the kernel reads the folder's attributes
    // again before each look-up in it).
    const Case cases[] = {
        {"by name", stName, 20000, false, 1.5},
        {"by size", stSize, 20000, true, 2.05},
        {"by time", stTime, 20000, true, 2.05},
        {"by name, beyond the eager limit", stName, 10, false, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        share.ResetCounts();
        const std::uint64_t before = platform::StatusCallCount();
        TFolderReader reader(TFolderRequest{folder, faArchive, formats::TImageFormats{formats::ifJPEG},
                                            c.sort, c.eagerLimit, nullptr},
                             {});
        std::atomic<bool> stop{false};
        const auto items = reader.Read(stop);
        const std::uint64_t calls = platform::StatusCallCount() - before;
        auto counts = share.Counts();

        ASSERT_EQ(items.size(), std::size_t(PhotoCount));
        for (const auto& item : items) {
            ASSERT_EQ(item->StatusRead, c.statuses) << item->Caption().toStdString();
            if (c.statuses) {
                const int i = item->Caption().mid(1, 4).toInt();
                ASSERT_EQ(item->Size, i % 13) << item->Caption().toStdString();
            }
        }
        EXPECT_LE(double(calls) / PhotoCount, 1.5) << calls << " status calls";
        // The share's own count: a look-up and an attribute read are each a
        // getattr there.
        const long shareCalls = counts["getattr"] + counts["access"] + counts["readlink"];
        EXPECT_LE(double(shareCalls) / PhotoCount, c.shareCallsEach) << shareCalls << " calls at the share";
    }
}

TEST(FolderReaderShare, StatusesOfNamesRelativeToTheFolder) {
    const QString source = MakePhotos(QStringLiteral("statuses-share-src"), 300);
    TSlowShare share(source, QStringLiteral("statuses-share"), 200);
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    const QString folder = share.Path() + QStringLiteral("/photos");
    std::vector<QString> names;
    for (int i = 0; i < 300; ++i)
        names.push_back(QStringLiteral("p%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    names.push_back(QStringLiteral("gone.jpg"));
    share.ResetCounts();
    const auto found = ReadStatuses(folder, names);
    ASSERT_EQ(found.size(), names.size());
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(found[i].has_value()) << i;
        EXPECT_EQ(found[i]->Size, i % 13);
        EXPECT_TRUE(found[i]->IsFile());
    }
    EXPECT_FALSE(found.back().has_value());
    // One look-up each, and the folder's attributes read again before it.
    EXPECT_LE(share.Counts()["getattr"], long(names.size() * 2 + 5));

    // A raised stop reads nothing more.
    std::atomic<bool> stop{true};
    const auto none = platform::FolderStatuses(folder, names, &stop);
    for (const auto& st : none)
        EXPECT_FALSE(st.has_value());
}

TEST(FolderReaderShare, PagedListingHandsItsItemsOverAsTheyArrive) {
    constexpr int Count = 600;
    const QString source = MakePhotos(QStringLiteral("reader-batches-src"), Count);
    // Each page of the listing is a call that takes a while, as on a share.
    TSlowShare share(source, QStringLiteral("reader-batches"), 3000);
    if (!share.Mounted()) GTEST_SKIP() << "FUSE not available: " << share.Error();
    share.SetListingPage(50);
    const QString folder = share.Path() + QStringLiteral("/photos");

    struct Case {
        const char* name;
        TFileSortType sort;
    };
    const Case cases[] = {{"by name", stName}, {"by size", stSize}, {"by time", stTime}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFolderRequest request{folder, faArchive, formats::TImageFormats{formats::ifJPEG},
                                     c.sort, 20000,     nullptr};
        std::atomic<bool> stop{false};
        TFolderReader reader(request, {});
        TFolderReader::TItems all;
        int batches = 0;
        TFolderReader::TEnd end = reader.ReadInBatches(stop, [&](TFolderReader::TItems&& items) {
            ++batches;
            EXPECT_FALSE(items.empty());
            for (auto& item : items)
                all.push_back(std::move(item));
        });
        // The names came page by page: the first pages were handed over
        // before the listing ended.
        EXPECT_GE(batches, 2) << end.Items.size() << " items at the end";
        for (auto& item : end.Items)
            all.push_back(std::move(item));
        ASSERT_EQ(all.size(), std::size_t(Count));
        // The order at the end is the one a listing read whole has.
        TFolderReader whole(request, {});
        const auto expected = whole.Read(stop);
        ASSERT_EQ(expected.size(), all.size());
        ASSERT_TRUE(end.Order.empty() || end.Order.size() == all.size());
        for (std::size_t k = 0; k < all.size(); ++k) {
            const TFileListItem& item = *all[end.Order.empty() ? k : end.Order[k]];
            ASSERT_EQ(item.Caption(), expected[k]->Caption()) << k;
            ASSERT_EQ(item.StatusRead, c.sort != stName)
                << k << " of " << all.size() << ", " << batches << " batches";
            if (c.sort != stName) {
                ASSERT_EQ(item.Size, item.Caption().mid(1, 4).toInt() % 13);
            }
        }
    }
}

namespace {

// The names a refresh plan gives when replayed over the known captions,
// and how many of its steps raise an event.
std::pair<QStringList, int> Replay(const TRefreshPlan& plan, const std::vector<TKnownItem>& known) {
    if (plan.NoNames) return {};
    std::vector<QString> rest;
    if (plan.InPlace)
        for (const TKnownItem& k : known)
            rest.push_back(k.Caption);
    else
        for (const std::uint32_t index : plan.NameOrder)
            rest.push_back(known[index].Caption);
    QStringList done;
    int events = 0;
    std::size_t next = 0;
    for (const TRefreshPlan::TStep& step : plan.Steps) {
        switch (step.Kind) {
        case TRefreshPlan::rkKeep:
            for (std::uint32_t n = 0; n < step.Count; ++n)
                done << rest[next++];
            break;
        case TRefreshPlan::rkFill:
        case TRefreshPlan::rkAgain:
            done << rest[next++];
            break;
        case TRefreshPlan::rkNew:
        case TRefreshPlan::rkAppend:
            done << plan.News[step.Data].Name;
            ++events;
            break;
        case TRefreshPlan::rkGone:
            ++next;
            ++events;
            break;
        case TRefreshPlan::rkGoneTail:
            rest.resize(rest.size() - step.Count);
            events += int(step.Count);
            break;
        }
    }
    return {done, events};
}

} // namespace

// Items are walked as they are, without sorting them again, only when they
// prove to be in name order; items a rename left out of order are sorted
// first, and either way the plan gives the folder's names with one event
// per file that came or went.
TEST(FolderReaderRefresh, ItemsAreWalkedAsTheyAreOnlyWhenInNameOrder) {
    struct Case {
        const char* name;
        QStringList known, files;
        bool inPlace;
        int events;
    } const cases[] = {
        {"in order, one new", {"a.jpg", "b.jpg", "d.jpg"}, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, true, 1},
        {"in order, one gone", {"a.jpg", "b.jpg", "c.jpg"}, {"a.jpg", "c.jpg"}, true, 1},
        {"in order, unchanged", {"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, true, 0},
        {"renamed out of order", {"a.jpg", "zz.jpg", "c.jpg"}, {"a.jpg", "c.jpg", "zz.jpg"}, false, 0},
        {"out of order at a gone tail", {"a.jpg", "c.jpg", "b.jpg"}, {"a.jpg", "c.jpg"}, false, 1},
        {"out of order among gone items", {"b.jpg", "a.jpg", "c.jpg"}, {"a.jpg", "c.jpg"}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = tests::FreshDir(QStringLiteral("plan-order"));
        for (const QString& name : c.files)
            ASSERT_TRUE(tests::WriteFile(dir + '/' + name, "x"));
        std::vector<TKnownItem> known;
        for (const QString& name : c.known)
            known.push_back({name});
        const std::atomic<bool> stop{false};
        const TRefreshPlan plan = PlanRefresh(
            TFolderRequest{dir, faArchive, formats::TImageFormats{formats::ifJPEG}, stName, 20000}, known,
            stop);
        EXPECT_EQ(plan.InPlace, c.inPlace);
        EXPECT_EQ(plan.NameOrder.empty(), c.inPlace);
        const auto [names, events] = Replay(plan, known);
        EXPECT_EQ(names, c.files);
        EXPECT_EQ(events, c.events);
    }
}
