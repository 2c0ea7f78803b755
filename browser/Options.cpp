/*
 * Keeps the browser's settings globals and moves them to and from a registry store under
 * SettingsKey. LoadSettings first resets every global to its default, then reads each value under
 * its own guard and clamps the numeric ranges, so one bad or missing value falls back alone. The
 * favorites are read from a subkey. The store object is kept from the load until SaveSettings,
 * which writes every value back and either rewrites the favorites or deletes their key.
 * ResetSettings discards that store. Small helpers pack points and band layouts into 32-bit
 * integers and hand the view mode and thumbnail size to and from the main window.
 */
#include "browser/Options.h"

#include "browser/Favorites.h"
#include "controls/ImgGrid.h"
#include "platform/Registry.h"
#include "platform/Screen.h"

#include <algorithm>
#include <memory>

namespace lumi::browser {

using platform::ERegistryException;
using platform::TRegistry;

QString SettingsKey = QStringLiteral("Software\\Pixorama");

// These hold no meaningful values until ResetSettings or LoadSettings runs. HighColorDisplay alone
// starts as true, until CheckColorDepth sets it.
std::int32_t ThumbSize;
bool ShowFileNames;
bool ShowPreview;
TViewMode ViewMode;
std::int32_t DirViewWidth;
bool Maximized;
QPoint TopLeft;
QPoint BottomRight;
std::array<std::uint8_t, 4> SaveDir;
QString StartDir;
bool ViewStayOnTop;
std::int32_t ViewDelayTime;
formats::TImageFormats ImageFormats;
std::uint8_t ViewBars;
std::uint8_t ViewMaxForms;
bool RepeatShow;
std::uint8_t ThumbOptions;
std::int32_t ThumbCount;
std::array<std::int32_t, 3> Bars;
bool SaveFavorites;
bool GrayscaleThumbs;
bool HighColorDisplay = true;

QStringList FavoriteDirs;

const QPoint DefaultTopLeft(16, 16);
const QPoint DefaultBottomRight(640, 435);

namespace {

// Returns the low 16 bits read as signed, so 0xFFFF becomes -1.
std::int16_t Low16(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}

// One read under its own guard: a failure gives that value its default.
template <typename T, typename Read> void Guarded(T& global, T fallback, Read read) {
    try {
        global = read();
    } catch (const ERegistryException&) {
        // Each call passes its own fallback, which matches the default ResetSettings gives that
        // value.
        global = fallback;
    }
}

QString FavoritesKey() {
    return SettingsKey + QStringLiteral("\\Favorites");
}

// The store as this run read it, kept until the save, so that the save
// writes only what this run changed and keeps what another window of the
// program saved meanwhile.
std::unique_ptr<TRegistry> GStore;

// The store is created lazily. After ResetSettings drops it, the next call creates a fresh one.
TRegistry& Store() {
    if (!GStore) GStore = std::make_unique<TRegistry>();
    return *GStore;
}

} // namespace

// Each coordinate is cut to 16 bits. (16,16) packs to 0x00100010, which is 1048592, and -1 packs
// to 0xFFFF.
std::int32_t PackPoint(QPoint p) {
    const std::uint32_t x = static_cast<std::uint16_t>(p.x());
    const std::uint32_t y = static_cast<std::uint16_t>(p.y());
    return static_cast<std::int32_t>(x | (y << 16));
}

QPoint UnpackPoint(std::int32_t value) {
    // The two halves are sign-extended back, so coordinates from -32768 to 32767 survive a round
    // trip.
    return QPoint(Low16(value), static_cast<std::int16_t>(static_cast<std::uint32_t>(value) >> 16));
}

// Width occupies bits 0-15, Break bit 16 and Control bits 24-31. Width 200, Break true and Control
// 2 give 0x020100C8.
std::int32_t PackBand(const TBandLayout& band) {
    return static_cast<std::int32_t>(band.Width | (std::uint32_t(band.Break ? 1 : 0) << 16) |
                                     (std::uint32_t(band.Control) << 24));
}

TBandLayout UnpackBand(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    // Any nonzero value in bits 16-23 reads as a break, not only bit 16.
    return TBandLayout{static_cast<std::uint16_t>(v & 0xFFFF), ((v >> 16) & 0xFF) != 0,
                       static_cast<std::uint8_t>(v >> 24)};
}

std::optional<TViewMode> StoredViewMode() {
    // The low byte can hold up to 255, and every value above vmThumbnails gives no view.
    if (ViewMode > vmThumbnails) return std::nullopt;
    return ViewMode;
}

controls::TThumbSize StoredThumbSize() {
    // Clamped to tsMini..tsMaxi whatever ThumbSize holds, even when LoadSettings never ran.
    return static_cast<controls::TThumbSize>(
        std::clamp<std::int32_t>(ThumbSize, controls::tsMini, controls::tsMaxi));
}

void StoreView(TViewMode mode, controls::TThumbSize size) {
    ViewMode = mode;
    ThumbSize = size;
}

void CheckColorDepth() {
    // A screen counts as high colour at 15 bits per pixel or more.
    HighColorDisplay = platform::ScreenBitsPerPixel() >= 15;
}

void ResetSettings() {
    GStore.reset();
    ThumbSize = 2;
    ShowFileNames = true;
    ShowPreview = true;
    ViewMode = vmThumbnails;
    DirViewWidth = 0;
    Maximized = false;
    TopLeft = DefaultTopLeft;
    BottomRight = DefaultBottomRight;
    SaveDir = {0, 1, 0, 0};
    StartDir.clear();
    ViewStayOnTop = true;
    ViewDelayTime = 5;
    ImageFormats = formats::TImageFormats::All();
    ViewBars = vbToolBar | vbStatusBar;
    ViewMaxForms = 2;
    RepeatShow = true;
    ThumbOptions = toNoEnlarge;
    ThumbCount = 75;
    Bars = {0, 0, 0};
    SaveFavorites = false;
    // GrayscaleThumbs is derived from HighColorDisplay as it stands now. CheckColorDepth must
    // therefore run first, because it does not update this value afterwards.
    GrayscaleThumbs = !HighColorDisplay;
    FavoriteDirs.clear();
}

void LoadSettings() {
    // ResetSettings also drops any earlier store, so this read goes through a new one. The key is
    // opened with creation allowed.
    ResetSettings();
    TRegistry& reg = Store();
    reg.OpenKey(SettingsKey, true);

    Guarded(ThumbSize, 2, [&] { return reg.ReadInteger(QStringLiteral("Thumb.Size")); });
    // Clamped to 1..5, so 9 becomes 5 and 0 becomes 1.
    ThumbSize = std::max(1, std::min(5, ThumbSize));
    Guarded(ShowFileNames, true, [&] { return reg.ReadBool(QStringLiteral("ShowFileNames")); });
    Guarded(ShowPreview, true, [&] { return reg.ReadBool(QStringLiteral("ShowPreview")); });
    // The view counts by the low byte; the rest of the integer means nothing.
    Guarded(ViewMode, vmThumbnails,
            [&] { return static_cast<TViewMode>(reg.ReadInteger(QStringLiteral("ViewMode")) & 0xFF); });
    Guarded(DirViewWidth, 0, [&] { return reg.ReadInteger(QStringLiteral("DirViewWidth")); });
    Guarded(Maximized, false, [&] { return reg.ReadBool(QStringLiteral("Maximized")); });
    // Both corners share one guard. If either read fails, both take the defaults, so a read corner
    // is never paired with a default one.
    try {
        TopLeft = UnpackPoint(reg.ReadInteger(QStringLiteral("TopLeft")));
        BottomRight = UnpackPoint(reg.ReadInteger(QStringLiteral("BottomRight")));
    } catch (const ERegistryException&) {
        TopLeft = DefaultTopLeft;
        BottomRight = DefaultBottomRight;
    }
    try {
        const auto v = static_cast<std::uint32_t>(reg.ReadInteger(QStringLiteral("SaveDir")));
        // Byte 0 comes from bits 0-7 and byte 3 from bits 24-31. The default {0, 1, 0, 0}
        // corresponds to a stored value of 256.
        SaveDir = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    } catch (const ERegistryException&) {
        SaveDir = {0, 1, 0, 0};
    }
    // StartDir is read only when a start folder is saved. Otherwise it stays empty from
    // ResetSettings.
    if (SaveDir[0]) {
        try {
            StartDir = reg.ReadString(QStringLiteral("StartDir"));
        } catch (const ERegistryException&) {
            StartDir.clear();
        }
    }
    Guarded(ViewStayOnTop, true, [&] { return reg.ReadBool(QStringLiteral("View.StayOnTop")); });
    Guarded(ViewDelayTime, 5, [&] { return reg.ReadInteger(QStringLiteral("View.DelayTime")); });
    // A zero or absurd interval would make the slide show spin or stall.
    ViewDelayTime = std::clamp(ViewDelayTime, DelayTimeMin, DelayTimeMax);
    Guarded(ImageFormats, formats::TImageFormats::All(), [&] {
        return formats::TImageFormats(
            static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("ImageFormats"))));
    });
    Guarded(ViewBars, std::uint8_t(vbToolBar | vbStatusBar),
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("View.Bars"))); });
    Guarded(ViewMaxForms, std::uint8_t(2),
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("View.MaxForms"))); });
    // A stored 0 is raised to 1.
    if (ViewMaxForms == 0) ViewMaxForms = 1;
    Guarded(RepeatShow, true, [&] { return reg.ReadBool(QStringLiteral("RepeatShow")); });
    Guarded(ThumbOptions, toNoEnlarge,
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("Thumb.Options"))); });
    // Grayscale applies when the option asks for it or when the display is not high colour.
    GrayscaleThumbs = (ThumbOptions & toGrayscale) || !HighColorDisplay;
    Guarded(ThumbCount, 75, [&] { return reg.ReadInteger(QStringLiteral("Thumb.Count")); });
    // Clamped to 25..1000.
    ThumbCount = std::clamp(ThumbCount, ThumbCountMin, ThumbCountMax);
    // All three bars share one guard, so one failed read resets all three to 0, including any
    // already read.
    try {
        for (int i = 0; i < 3; ++i)
            Bars[i] = reg.ReadInteger(QStringLiteral("Bar%1").arg(i));
    } catch (const ERegistryException&) {
        Bars = {0, 0, 0};
    }
    Guarded(SaveFavorites, false, [&] { return reg.ReadBool(QStringLiteral("SaveFavorites")); });
    reg.CloseKey();

    // Favorites are read only when the option is set and the subkey exists; opening the key does
    // not create it. Values "1" to Count are read and reading stops at the first missing number.
    // With Count 5 and "3" absent, only two folders are loaded.
    if (SaveFavorites && reg.OpenKey(FavoritesKey(), false)) {
        try {
            const int count = reg.ReadInteger(QStringLiteral("Count"));
            for (int k = 1; k <= count; ++k) {
                if (!reg.ValueExists(QString::number(k))) break;
                FavoriteDirs << reg.ReadString(QString::number(k));
            }
        } catch (const ERegistryException&) {
            // keeps the folders read so far
        }
        reg.CloseKey();
    }
    // What this run would save now is what it read, defaults included: only
    // what changes from here on is its own to save.
    reg.AsRead(SaveSettings);
}

bool SettingsInUseElsewhere() {
    // False while no store exists, that is before LoadSettings or after ResetSettings.
    return GStore && GStore->InUseElsewhere();
}

void SaveSettings() {
    TRegistry& reg = Store();
    reg.OpenKey(SettingsKey, true);
    // Every write shares one guard, so a failure skips all the writes after it, the favorites
    // included.
    try {
        reg.WriteInteger(QStringLiteral("Thumb.Size"), ThumbSize);
        reg.WriteBool(QStringLiteral("ShowFileNames"), ShowFileNames);
        reg.WriteBool(QStringLiteral("ShowPreview"), ShowPreview);
        reg.WriteInteger(QStringLiteral("ViewMode"), ViewMode);
        reg.WriteInteger(QStringLiteral("DirViewWidth"), DirViewWidth);
        reg.WriteBool(QStringLiteral("Maximized"), Maximized);
        reg.WriteInteger(QStringLiteral("TopLeft"), PackPoint(TopLeft));
        reg.WriteInteger(QStringLiteral("BottomRight"), PackPoint(BottomRight));
        // The top byte is widened to unsigned before being shifted into bits 24-31.
        reg.WriteInteger(QStringLiteral("SaveDir"),
                         static_cast<std::int32_t>(SaveDir[0] | (SaveDir[1] << 8) | (SaveDir[2] << 16) |
                                                   (std::uint32_t(SaveDir[3]) << 24)));
        if (SaveDir[0])
            reg.WriteString(QStringLiteral("StartDir"), StartDir);
        else
            reg.DeleteValue(QStringLiteral("StartDir"));
        reg.WriteBool(QStringLiteral("View.StayOnTop"), ViewStayOnTop);
        reg.WriteInteger(QStringLiteral("View.DelayTime"), ViewDelayTime);
        reg.WriteBool(QStringLiteral("RepeatShow"), RepeatShow);
        reg.WriteInteger(QStringLiteral("ImageFormats"), ImageFormats.Bits());
        reg.WriteInteger(QStringLiteral("View.Bars"), ViewBars);
        reg.WriteInteger(QStringLiteral("View.MaxForms"), ViewMaxForms);
        reg.WriteInteger(QStringLiteral("Thumb.Options"), ThumbOptions);
        reg.WriteInteger(QStringLiteral("Thumb.Count"), ThumbCount);
        for (int i = 0; i < 3; ++i)
            reg.WriteInteger(QStringLiteral("Bar%1").arg(i), Bars[i]);
        reg.WriteBool(QStringLiteral("SaveFavorites"), SaveFavorites);
        reg.CloseKey();

        if (SaveFavorites) {
            if (reg.OpenKey(FavoritesKey(), true)) {
                // Favorites are written as Count plus "1" to N. Higher numbers left by an earlier,
                // longer list remain in the store, but loading reads only up to Count.
                reg.WriteInteger(QStringLiteral("Count"), static_cast<std::int32_t>(FavoriteDirs.size()));
                for (int k = 0; k < FavoriteDirs.size(); ++k)
                    reg.WriteString(QString::number(k + 1), FavoriteDirs[k]);
            }
        } else {
            // When favorites are not to be saved, their whole key is deleted.
            reg.DeleteKey(QStringLiteral("\\") + FavoritesKey());
        }
        reg.CloseKey();
    } catch (const ERegistryException&) {
        // Writing settings ignores failures; what was written stays written.
    }
}

} // namespace lumi::browser
