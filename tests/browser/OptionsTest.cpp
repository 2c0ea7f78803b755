/*
 * Tests for loading and saving the browser's settings through TRegistry, a registry-style
 * key/value store kept in the file at RegistryFilePath(). The global Settings and FavoriteDirs are
 * filled by LoadSettings and written back by SaveSettings. The tests check first-start defaults,
 * how raw stored values are clamped, masked or rejected, round trips, and merging with another
 * window's save. They also cover favourites and the effect of screen colour depth. The calls run
 * in a set order: CheckColorDepth, Store, LoadSettings, edits, SaveSettings, then ResetSettings
 * before a second LoadSettings, so that checked values come from the store and not from memory.
 */
#include "TestSupport.h"

#include "browser/Favorites.h"
#include "browser/Options.h"
#include "controls/ImgGrid.h"
#include "platform/Registry.h"
#include "platform/Screen.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace lumi::browser;
using lumi::platform::RegistryFilePath;
using lumi::platform::TRegistry;

namespace {

class OptionsTest : public ::testing::Test {
protected:
    // Each test starts with no stored values and a 24-bit screen, so the colour-dependent defaults
    // such as GrayscaleThumbs are the same in every test.
    void SetUp() override {
        QFile::remove(RegistryFilePath());
        // By the colour-depth cases below, 24 bits counts as high colour (15 and up), so
        // CheckColorDepth sets HighColorDisplay to true.
        lumi::platform::SetScreenDepthOverride(24);
        CheckColorDepth();
    }
    // Resets the depth override to 0 after each test, including the colour-depth loop, which
    // leaves it at 32.
    void TearDown() override { lumi::platform::SetScreenDepthOverride(0); }

    // Stores values under the settings key the way an earlier run would have.
    static void Store(const std::function<void(TRegistry&)>& fill) {
        // ASSERT_TRUE here only returns from Store, not from the calling test; fill runs only once
        // the settings key is open, with the second argument true as the tests use for keys not
        // yet stored.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Settings.SettingsKey, true));
        fill(reg);
    }
};

} // namespace

// With the file removed, LoadSettings is expected to create the settings key itself and take every
// default.
TEST_F(OptionsTest, FirstStartCreatesTheKeyAndTakesDefaults) {
    LoadSettings();
    EXPECT_TRUE(TRegistry().KeyExists(Settings.SettingsKey));
    EXPECT_EQ(Settings.ViewMode, 2);
    EXPECT_EQ(Settings.ThumbSize, 2);
    EXPECT_TRUE(Settings.ShowFileNames);
    EXPECT_TRUE(Settings.ShowPreview);
    EXPECT_EQ(Settings.ViewBars, vbToolBar | vbStatusBar);
    EXPECT_EQ(Settings.ImageFormats, lumi::formats::TImageFormats::All());
    // 126 is 0x7E: bits 1 to 6 set and bit 0 clear, the same mask a stored 0xFF is cut down to
    // below.
    EXPECT_EQ(Settings.ImageFormats.Bits(), 126);
    EXPECT_EQ(Settings.ViewDelayTime, 5);
    EXPECT_TRUE(Settings.RepeatShow);
    EXPECT_TRUE(Settings.ViewStayOnTop);
    EXPECT_EQ(Settings.ViewMaxForms, 2);
    EXPECT_EQ(Settings.ThumbCount, 75);
    EXPECT_EQ(Settings.ThumbOptions, toNoEnlarge);
    // False only because SetUp forced high colour; below 15 bits the same default options give
    // grayscale thumbs.
    EXPECT_FALSE(Settings.GrayscaleThumbs);
    // Byte 0 of SaveDir says whether the start folder is saved and byte 1 selects the last folder,
    // so no StartDir is read by default.
    EXPECT_EQ(Settings.SaveDir[0], 0);
    EXPECT_EQ(Settings.SaveDir[1], 1);
    EXPECT_FALSE(Settings.SaveFavorites);
    EXPECT_EQ(Settings.TopLeft, QPoint(16, 16));
    EXPECT_EQ(Settings.BottomRight, QPoint(640, 435));
    EXPECT_EQ(Settings.Bars, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_FALSE(Settings.Maximized);
    EXPECT_EQ(Settings.DirViewWidth, 0);
}

// Each case writes raw values as an earlier run could have left them, loads them, and checks how
// LoadSettings interprets them.
TEST_F(OptionsTest, StoredValuesLoadAsTheRulesSay) {
    struct Case {
        const char* name;
        std::function<void(TRegistry&)> store;
        std::function<void()> check;
    } cases[] = {
        {"Thumb.Size 0 reads as 1", [](TRegistry& r) { r.WriteInteger("Thumb.Size", 0); },
         [] { EXPECT_EQ(Settings.ThumbSize, 1); }},
        {"Thumb.Size 9 reads as 5", [](TRegistry& r) { r.WriteInteger("Thumb.Size", 9); },
         [] { EXPECT_EQ(Settings.ThumbSize, 5); }},
        {"ViewMode as a string: default, others still read",
         [](TRegistry& r) {
             // A string where an integer belongs falls back to the default of 2, yet the values
             // after it still load, so one value of the wrong type does not stop the load.
             r.WriteString("ViewMode", "1");
             r.WriteInteger("Thumb.Size", 4);
             r.WriteBool("ShowPreview", false);
         },
         [] {
             EXPECT_EQ(Settings.ViewMode, 2);
             EXPECT_EQ(Settings.ThumbSize, 4);
             EXPECT_FALSE(Settings.ShowPreview);
         }},
        {"unknown ViewMode is kept", [](TRegistry& r) { r.WriteInteger("ViewMode", 7); },
         [] { EXPECT_EQ(Settings.ViewMode, 7); }},
        {"TopLeft without BottomRight: both defaults",
         [](TRegistry& r) { r.WriteInteger("TopLeft", PackPoint(QPoint(100, 200))); },
         [] {
             // TopLeft and BottomRight are taken only as a pair; one without the other gives the
             // default rectangle.
             EXPECT_EQ(Settings.TopLeft, QPoint(16, 16));
             EXPECT_EQ(Settings.BottomRight, QPoint(640, 435));
         }},
        {"packed points sign-extend from 16 bits",
         [](TRegistry& r) {
             // The low 16 bits hold x and the high 16 bits hold y, each signed: 65535 is 0xFFFF,
             // which reads as x = -1, and 0xFFFE in the high half reads as y = -2.
             r.WriteInteger("TopLeft", 65535 | (20 << 16));
             r.WriteInteger("BottomRight", 800 | (0xFFFE << 16));
         },
         [] {
             EXPECT_EQ(Settings.TopLeft, QPoint(-1, 20));
             EXPECT_EQ(Settings.BottomRight, QPoint(800, -2));
         }},
        {"SaveDir 257: start folder saved, the last one, StartDir read",
         [](TRegistry& r) {
             // 257 is 0x0101, so byte 0 = 1 (start folder saved) and byte 1 = 1, and because byte
             // 0 is set, StartDir is read.
             r.WriteInteger("SaveDir", 257);
             r.WriteString("StartDir", "/home/u/Pictures");
         },
         [] {
             EXPECT_EQ(Settings.SaveDir[0], 1);
             EXPECT_EQ(Settings.SaveDir[1], 1);
             EXPECT_EQ(Settings.StartDir, "/home/u/Pictures");
         }},
        {"SaveDir 0: StartDir not read",
         [](TRegistry& r) {
             r.WriteInteger("SaveDir", 0);
             r.WriteString("StartDir", "/home/u/Pictures");
         },
         [] {
             EXPECT_EQ(Settings.SaveDir[0], 0);
             EXPECT_EQ(Settings.SaveDir[1], 0);
             EXPECT_TRUE(Settings.StartDir.isEmpty());
         }},
        {"SaveDir bytes 2 and 3 are carried", [](TRegistry& r) { r.WriteInteger("SaveDir", 0x7F030001); },
         [] {
             // 0x7F030001 splits from the low byte up into 1, 0, 3, 0x7F, so all four bytes are
             // kept, not only the two that are named.
             EXPECT_EQ(Settings.SaveDir, (std::array<std::uint8_t, 4>{1, 0, 3, 0x7F}));
         }},
        {"StartDir of a wrong type stays empty",
         [](TRegistry& r) {
             r.WriteInteger("SaveDir", 1);
             // An integer stored under StartDir is not converted to text; StartDir stays empty.
             r.WriteInteger("StartDir", 5);
         },
         [] { EXPECT_TRUE(Settings.StartDir.isEmpty()); }},
        {"Bar1 missing: all three bands 0",
         [](TRegistry& r) {
             // The three bands load all or nothing: with Bar1 missing, Bar0 and Bar2 are dropped
             // too.
             r.WriteInteger("Bar0", PackBand({300, false, 1}));
             r.WriteInteger("Bar2", PackBand({200, true, 3}));
         },
         [] {
             EXPECT_EQ(Settings.Bars, (std::array<std::int32_t, 3>{0, 0, 0}));
         }},
        {"bands unpack",
         [](TRegistry& r) {
             r.WriteInteger("Bar0", PackBand({300, false, 1}));
             // PackBand takes width, break and control; a width of 65535 survives, so the width
             // keeps at least 16 bits.
             r.WriteInteger("Bar1", PackBand({65535, true, 2}));
             r.WriteInteger("Bar2", PackBand({0, false, 3}));
         },
         [] {
             EXPECT_EQ(UnpackBand(Settings.Bars[0]).Width, 300);
             EXPECT_EQ(UnpackBand(Settings.Bars[0]).Control, 1);
             EXPECT_EQ(UnpackBand(Settings.Bars[1]).Width, 65535);
             EXPECT_TRUE(UnpackBand(Settings.Bars[1]).Break);
             EXPECT_FALSE(UnpackBand(Settings.Bars[2]).Break);
             EXPECT_EQ(UnpackBand(Settings.Bars[2]).Control, 3);
         }},
        {"bytes are read from the low byte",
         [](TRegistry& r) {
             // Only the low byte counts: 0x1207 gives 7, 0x105 gives 5 and 0x304 gives 4.
             r.WriteInteger("View.Bars", 0x1207);
             r.WriteInteger("Thumb.Options", 0x105);
             r.WriteInteger("View.MaxForms", 0x304);
         },
         [] {
             EXPECT_EQ(Settings.ViewBars, 7);
             EXPECT_EQ(Settings.ThumbOptions, 5);
             // Options 5 carry the grayscale flag, while the default 2 does not.
             EXPECT_TRUE(Settings.GrayscaleThumbs);
             EXPECT_EQ(Settings.ViewMaxForms, 4);
         }},
        {"ImageFormats keeps only kind bits", [](TRegistry& r) { r.WriteInteger("ImageFormats", 0xFF); },
         [] { EXPECT_EQ(Settings.ImageFormats.Bits(), 0x7E); }},
        {"ImageFormats JPEG and GIF only", [](TRegistry& r) { r.WriteInteger("ImageFormats", 6); },
         [] {
             EXPECT_TRUE(Settings.ImageFormats.Contains(lumi::formats::ifJPEG));
             EXPECT_TRUE(Settings.ImageFormats.Contains(lumi::formats::ifGIF));
             EXPECT_FALSE(Settings.ImageFormats.Contains(lumi::formats::ifBMP));
         }},
        {"DelayTime 0 is clamped to 1", [](TRegistry& r) { r.WriteInteger("View.DelayTime", 0); },
         [] { EXPECT_EQ(Settings.ViewDelayTime, 1); }},
        {"DelayTime 100000 is clamped to 600", [](TRegistry& r) { r.WriteInteger("View.DelayTime", 100000); },
         [] { EXPECT_EQ(Settings.ViewDelayTime, 600); }},
        {"Thumb.Count out of range is clamped", [](TRegistry& r) { r.WriteInteger("Thumb.Count", -5); },
         [] { EXPECT_EQ(Settings.ThumbCount, 25); }},
        {"Booleans: any non-zero is true",
         [](TRegistry& r) {
             // Booleans stored as integers: any value other than 0 reads as true.
             r.WriteInteger("Maximized", 42);
             r.WriteInteger("ShowFileNames", 0);
         },
         [] {
             EXPECT_TRUE(Settings.Maximized);
             EXPECT_FALSE(Settings.ShowFileNames);
         }},
        {"favourites not read unless saved",
         [](TRegistry& r) {
             r.WriteBool("SaveFavorites", false);
             // OpenKey with a relative name moves r into the Favorites subkey, so Count and the
             // numbered entries go there, not into the settings key.
             r.OpenKey("Favorites", true);
             r.WriteInteger("Count", 1);
             r.WriteString("1", "/a");
         },
         [] { EXPECT_TRUE(FavoriteDirs.isEmpty()); }},
        {"favourites read up to Count",
         [](TRegistry& r) {
             r.WriteBool("SaveFavorites", true);
             r.OpenKey("Favorites", true);
             // Count caps the list even when more numbered entries exist, so "/c" is ignored.
             r.WriteInteger("Count", 2);
             r.WriteString("1", "/a");
             r.WriteString("2", "/b");
             r.WriteString("3", "/c");
         },
         [] {
             EXPECT_EQ(FavoriteDirs, QStringList({"/a", "/b"}));
         }},
        {"a missing favourite ends the list",
         [](TRegistry& r) {
             r.WriteBool("SaveFavorites", true);
             r.OpenKey("Favorites", true);
             // Entries are read from "1" upward and stop at the first gap, so "/c" is never
             // reached even though Count is 3.
             r.WriteInteger("Count", 3);
             r.WriteString("1", "/a");
             r.WriteString("3", "/c");
         },
         [] { EXPECT_EQ(FavoriteDirs, QStringList({"/a"})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file before each case keeps values from the earlier case out of the next
        // load.
        QFile::remove(RegistryFilePath());
        Store(c.store);
        LoadSettings();
        c.check();
    }
}

// Every field is set away from its default, saved, cleared by ResetSettings and loaded again, so
// each check can pass only if that value was stored.
TEST_F(OptionsTest, EverySettingRoundTrips) {
    LoadSettings();
    // tsLarge and vmDetails are checked below as the stored numbers 4 and 1.
    Settings.ThumbSize = lumi::controls::tsLarge;
    Settings.ShowFileNames = false;
    Settings.ShowPreview = false;
    Settings.ViewMode = vmDetails;
    Settings.DirViewWidth = 250;
    Settings.Maximized = true;
    Settings.TopLeft = QPoint(-100, 50);
    Settings.BottomRight = QPoint(1200, 900);
    Settings.SaveDir = {1, 0, 9, 8};
    // Spaces and double quotes in the path must survive the store unchanged.
    Settings.StartDir = "/srv/photos/2026 \"best\"";
    Settings.ViewStayOnTop = false;
    Settings.ViewDelayTime = 17;
    Settings.ImageFormats = lumi::formats::TImageFormats({lumi::formats::ifJPEG, lumi::formats::ifTIFF});
    Settings.ViewBars = 3;
    Settings.ViewMaxForms = 5;
    Settings.RepeatShow = false;
    // Options 7 carry the grayscale flag, so GrayscaleThumbs is expected true after loading even
    // on a high-colour screen.
    Settings.ThumbOptions = 7;
    Settings.ThumbCount = 300;
    Settings.Bars = {PackBand({120, false, 1}), PackBand({500, true, 2}), PackBand({40, false, 3})};
    Settings.SaveFavorites = true;
    FavoriteDirs = {"/a", "/b b"};
    SaveSettings();

    ResetSettings();
    LoadSettings();
    EXPECT_EQ(Settings.ThumbSize, 4);
    EXPECT_FALSE(Settings.ShowFileNames);
    EXPECT_FALSE(Settings.ShowPreview);
    EXPECT_EQ(Settings.ViewMode, 1);
    EXPECT_EQ(Settings.DirViewWidth, 250);
    EXPECT_TRUE(Settings.Maximized);
    EXPECT_EQ(Settings.TopLeft, QPoint(-100, 50));
    EXPECT_EQ(Settings.BottomRight, QPoint(1200, 900));
    EXPECT_EQ(Settings.SaveDir, (std::array<std::uint8_t, 4>{1, 0, 9, 8}));
    EXPECT_EQ(Settings.StartDir, "/srv/photos/2026 \"best\"");
    EXPECT_FALSE(Settings.ViewStayOnTop);
    EXPECT_EQ(Settings.ViewDelayTime, 17);
    EXPECT_EQ(Settings.ImageFormats.Bits(), (1 << 1) | (1 << 6));
    EXPECT_EQ(Settings.ViewBars, 3);
    EXPECT_EQ(Settings.ViewMaxForms, 5);
    EXPECT_FALSE(Settings.RepeatShow);
    EXPECT_EQ(Settings.ThumbOptions, 7);
    EXPECT_TRUE(Settings.GrayscaleThumbs);
    EXPECT_EQ(Settings.ThumbCount, 300);
    EXPECT_EQ(UnpackBand(Settings.Bars[1]).Width, 500);
    EXPECT_TRUE(Settings.SaveFavorites);
    EXPECT_EQ(FavoriteDirs, QStringList({"/a", "/b b"}));
}

TEST_F(OptionsTest, StartDirIsDeletedWhenNoStartFolderIsSaved) {
    Store([](TRegistry& r) {
        r.WriteInteger("SaveDir", 1);
        r.WriteString("StartDir", "/x");
    });
    LoadSettings();
    // Loading stored SaveDir 1 as {1, 0, 0, 0}; clearing byte 0 makes all four bytes 0, so the
    // save writes 0 and deletes StartDir instead of leaving a path that is no longer read.
    Settings.SaveDir[0] = 0;
    SaveSettings();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(Settings.SettingsKey, false));
    EXPECT_FALSE(reg.ValueExists("StartDir"));
    EXPECT_EQ(reg.ReadInteger("SaveDir"), 0);
}

// Two windows of the program: the one that closes later saves what it
// changed, and leaves what the other changed and saved meanwhile as it is,
// favourites included.
TEST_F(OptionsTest, ASaveKeepsWhatAnotherWindowSavedMeanwhile) {
    Store([](TRegistry& r) {
        r.WriteInteger("Thumb.Size", 2);
        r.WriteBool("ShowPreview", true);
        r.WriteInteger("View.DelayTime", 5);
    });
    // This window takes its snapshot here, before the other window's save below.
    LoadSettings();
    // The other window changes three settings and a favourite, and closes.
    Store([](TRegistry& r) {
        r.WriteInteger("Thumb.Size", 5);
        r.WriteInteger("View.DelayTime", 9);
        r.WriteBool("SaveFavorites", true);
        ASSERT_TRUE(r.OpenKey("Favorites", true));
        r.WriteInteger("Count", 1);
        r.WriteString("1", "/fav");
    });
    // Only ShowPreview and ViewDelayTime change in this window, so the save should write just
    // these and leave Thumb.Size 5 and the favourites from the other window in place.
    Settings.ShowPreview = false;
    Settings.ViewDelayTime = 12;
    SaveSettings();

    ResetSettings();
    LoadSettings();
    // 5 and not the 2 loaded earlier, because this window never changed the size.
    EXPECT_EQ(Settings.ThumbSize, 5);
    EXPECT_FALSE(Settings.ShowPreview);
    EXPECT_EQ(Settings.ViewDelayTime, 12); // both changed it: the later save holds
    EXPECT_TRUE(Settings.SaveFavorites);
    EXPECT_EQ(FavoriteDirs, QStringList{"/fav"});
}

TEST_F(OptionsTest, FavouritesShrinkingFromFiveToThree) {
    LoadSettings();
    Settings.SaveFavorites = true;
    FavoriteDirs = {"/1", "/2", "/3", "/4", "/5"};
    SaveSettings();
    FavoriteDirs.removeLast();
    FavoriteDirs.removeLast();
    // Shrinking to three rewrites Count and entries 1 to 3 but does not delete entries 4 and 5.
    SaveSettings();
    {
        TRegistry reg;
        // A backslash joins the subkey name to the settings key.
        ASSERT_TRUE(reg.OpenKey(Settings.SettingsKey + "\\Favorites", false));
        EXPECT_EQ(reg.ReadInteger("Count"), 3);
        EXPECT_EQ(reg.ReadString("4"), "/4"); // left behind, never read
        EXPECT_EQ(reg.ReadString("5"), "/5");
    }
    LoadSettings();
    EXPECT_EQ(FavoriteDirs, QStringList({"/1", "/2", "/3"}));

    Settings.SaveFavorites = false;
    // Turning SaveFavorites off deletes the whole Favorites subkey but keeps the settings key.
    SaveSettings();
    EXPECT_FALSE(TRegistry().KeyExists(Settings.SettingsKey + "\\Favorites"));
    EXPECT_TRUE(TRegistry().KeyExists(Settings.SettingsKey));
}

TEST_F(OptionsTest, ColourDepthDecidesHighColourAndGrayscale) {
    struct Case {
        int bits;
        bool high;
    } cases[] = {{8, false}, {14, false}, {15, true}, {16, true}, {32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        lumi::platform::SetScreenDepthOverride(c.bits);
        // CheckColorDepth must run before LoadSettings, since the load derives GrayscaleThumbs
        // from HighColorDisplay.
        CheckColorDepth();
        EXPECT_EQ(Settings.HighColorDisplay, c.high);
        LoadSettings(); // Thumb.Options default 2: no grayscale flag
        EXPECT_EQ(Settings.GrayscaleThumbs, !c.high);
    }
}

TEST_F(OptionsTest, StoredViewIsReadAsTheWindowOpensIt) {
    // The window goes by the low byte of "ViewMode" and switches nothing for
    // a byte that names no view; the size is kept within the five sizes.
    struct Case {
        std::int32_t viewMode;
        // nullopt means the window switches to no view for that stored value.
        std::optional<TViewMode> mode;
        std::int32_t thumbSize;
        lumi::controls::TThumbSize size;
    } const cases[] = {
        {0, vmList, 1, lumi::controls::tsMini},
        {1, vmDetails, 5, lumi::controls::tsMaxi},
        {2, vmThumbnails, 3, lumi::controls::tsMedium},
        {0x101, vmDetails, 0, lumi::controls::tsMini},
        {0x1FF02, vmThumbnails, 9, lumi::controls::tsMaxi},
        {3, std::nullopt, 0, lumi::controls::tsMini},
        {7, std::nullopt, 2, lumi::controls::tsSmall},
        {-1, std::nullopt, 4, lumi::controls::tsLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewMode);
        // The file is not removed between cases; each Store overwrites ViewMode, the only value
        // read here.
        Store([&](TRegistry& r) { r.WriteInteger("ViewMode", c.viewMode); });
        LoadSettings();
        // ThumbSize is set directly after loading, which skips the clamp in LoadSettings, so
        // StoredThumbSize has to clamp 0 to tsMini and 9 to tsMaxi itself.
        Settings.ThumbSize = static_cast<lumi::controls::TThumbSize>(c.thumbSize);
        EXPECT_EQ(StoredViewMode(), c.mode);
        EXPECT_EQ(StoredThumbSize(), c.size);
    }
    // What the window hands back is what the next start opens with.
    StoreView(vmDetails, lumi::controls::tsLarge);
    SaveSettings();
    ResetSettings();
    LoadSettings();
    EXPECT_EQ(StoredViewMode(), vmDetails);
    EXPECT_EQ(StoredThumbSize(), lumi::controls::tsLarge);
}
