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

TSettings Settings;

QStringList FavoriteDirs;

const QPoint DefaultTopLeft(16, 16);
const QPoint DefaultBottomRight(640, 435);

namespace {

std::int16_t Low16(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
}

// One read under its own guard: a failure gives that value its default.
template <typename T, typename Read> void Guarded(T& global, T fallback, Read read) {
    try {
        global = read();
    } catch (const ERegistryException&) {
        global = fallback;
    }
}

QString FavoritesKey() {
    return Settings.SettingsKey + QStringLiteral("\\Favorites");
}

// The store as this run read it, kept until the save, so that the save
// writes only what this run changed and keeps what another window of the
// program saved meanwhile.
std::unique_ptr<TRegistry> GStore;

TRegistry& Store() {
    if (!GStore) GStore = std::make_unique<TRegistry>();
    return *GStore;
}

} // namespace

std::int32_t PackPoint(QPoint p) {
    const std::uint32_t x = static_cast<std::uint16_t>(p.x());
    const std::uint32_t y = static_cast<std::uint16_t>(p.y());
    return static_cast<std::int32_t>(x | (y << 16));
}

QPoint UnpackPoint(std::int32_t value) {
    return QPoint(Low16(value), static_cast<std::int16_t>(static_cast<std::uint32_t>(value) >> 16));
}

std::int32_t PackBand(const TBandLayout& band) {
    return static_cast<std::int32_t>(band.Width | (std::uint32_t(band.Break ? 1 : 0) << 16) |
                                     (std::uint32_t(band.Control) << 24));
}

TBandLayout UnpackBand(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return TBandLayout{static_cast<std::uint16_t>(v & 0xFFFF), ((v >> 16) & 0xFF) != 0,
                       static_cast<std::uint8_t>(v >> 24)};
}

std::optional<TViewMode> StoredViewMode() {
    if (Settings.ViewMode > vmThumbnails) return std::nullopt;
    return Settings.ViewMode;
}

controls::TThumbSize StoredThumbSize() {
    return static_cast<controls::TThumbSize>(
        std::clamp<std::int32_t>(Settings.ThumbSize, controls::tsMini, controls::tsMaxi));
}

void StoreView(TViewMode mode, controls::TThumbSize size) {
    Settings.ViewMode = mode;
    Settings.ThumbSize = size;
}

void CheckColorDepth() {
    Settings.HighColorDisplay = platform::ScreenBitsPerPixel() >= 15;
}

void ResetSettings() {
    GStore.reset();
    Settings.ThumbSize = controls::tsSmall;
    Settings.ShowFileNames = true;
    Settings.ShowPreview = true;
    Settings.ViewMode = vmThumbnails;
    Settings.DirViewWidth = 0;
    Settings.Maximized = false;
    Settings.TopLeft = DefaultTopLeft;
    Settings.BottomRight = DefaultBottomRight;
    Settings.SaveDir = {0, 1, 0, 0};
    Settings.StartDir.clear();
    Settings.ViewStayOnTop = true;
    Settings.ViewDelayTime = 5;
    Settings.ImageFormats = formats::TImageFormats::All();
    Settings.ViewBars = vbToolBar | vbStatusBar;
    Settings.ViewMaxForms = 2;
    Settings.RepeatShow = true;
    Settings.ThumbOptions = toNoEnlarge;
    Settings.ThumbCount = 75;
    Settings.Bars = {0, 0, 0};
    Settings.SaveFavorites = false;
    Settings.GrayscaleThumbs = !Settings.HighColorDisplay;
    FavoriteDirs.clear();
}

void LoadSettings() {
    ResetSettings();
    TRegistry& reg = Store();
    reg.OpenKey(Settings.SettingsKey, true);

    std::int32_t size = 2;
    Guarded(size, 2, [&] { return reg.ReadInteger(QStringLiteral("Thumb.Size")); });
    Settings.ThumbSize = static_cast<controls::TThumbSize>(std::max(1, std::min(5, size)));
    Guarded(Settings.ShowFileNames, true, [&] { return reg.ReadBool(QStringLiteral("ShowFileNames")); });
    Guarded(Settings.ShowPreview, true, [&] { return reg.ReadBool(QStringLiteral("ShowPreview")); });
    // The view counts by the low byte; the rest of the integer means nothing.
    Guarded(Settings.ViewMode, vmThumbnails,
            [&] { return static_cast<TViewMode>(reg.ReadInteger(QStringLiteral("ViewMode")) & 0xFF); });
    Guarded(Settings.DirViewWidth, 0, [&] { return reg.ReadInteger(QStringLiteral("DirViewWidth")); });
    Guarded(Settings.Maximized, false, [&] { return reg.ReadBool(QStringLiteral("Maximized")); });
    try {
        Settings.TopLeft = UnpackPoint(reg.ReadInteger(QStringLiteral("TopLeft")));
        Settings.BottomRight = UnpackPoint(reg.ReadInteger(QStringLiteral("BottomRight")));
    } catch (const ERegistryException&) {
        Settings.TopLeft = DefaultTopLeft;
        Settings.BottomRight = DefaultBottomRight;
    }
    try {
        const auto v = static_cast<std::uint32_t>(reg.ReadInteger(QStringLiteral("SaveDir")));
        Settings.SaveDir = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                            std::uint8_t(v >> 24)};
    } catch (const ERegistryException&) {
        Settings.SaveDir = {0, 1, 0, 0};
    }
    if (Settings.SaveDir[0]) {
        try {
            Settings.StartDir = reg.ReadString(QStringLiteral("StartDir"));
        } catch (const ERegistryException&) {
            Settings.StartDir.clear();
        }
    }
    Guarded(Settings.ViewStayOnTop, true, [&] { return reg.ReadBool(QStringLiteral("View.StayOnTop")); });
    Guarded(Settings.ViewDelayTime, 5, [&] { return reg.ReadInteger(QStringLiteral("View.DelayTime")); });
    // A zero or absurd interval would make the slide show spin or stall.
    Settings.ViewDelayTime = std::clamp(Settings.ViewDelayTime, DelayTimeMin, DelayTimeMax);
    Guarded(Settings.ImageFormats, formats::TImageFormats::All(), [&] {
        return formats::TImageFormats(
            static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("ImageFormats"))));
    });
    Guarded(Settings.ViewBars, std::uint8_t(vbToolBar | vbStatusBar),
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("View.Bars"))); });
    Guarded(Settings.ViewMaxForms, std::uint8_t(2),
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("View.MaxForms"))); });
    if (Settings.ViewMaxForms == 0) Settings.ViewMaxForms = 1;
    Guarded(Settings.RepeatShow, true, [&] { return reg.ReadBool(QStringLiteral("RepeatShow")); });
    Guarded(Settings.ThumbOptions, toNoEnlarge,
            [&] { return static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("Thumb.Options"))); });
    Settings.GrayscaleThumbs = (Settings.ThumbOptions & toGrayscale) || !Settings.HighColorDisplay;
    Guarded(Settings.ThumbCount, 75, [&] { return reg.ReadInteger(QStringLiteral("Thumb.Count")); });
    Settings.ThumbCount = std::clamp(Settings.ThumbCount, ThumbCountMin, ThumbCountMax);
    try {
        for (int i = 0; i < 3; ++i)
            Settings.Bars[i] = reg.ReadInteger(QStringLiteral("Bar%1").arg(i));
    } catch (const ERegistryException&) {
        Settings.Bars = {0, 0, 0};
    }
    Guarded(Settings.SaveFavorites, false, [&] { return reg.ReadBool(QStringLiteral("SaveFavorites")); });
    reg.CloseKey();

    if (Settings.SaveFavorites && reg.OpenKey(FavoritesKey(), false)) {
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
    return GStore && GStore->InUseElsewhere();
}

void SaveSettings() {
    TRegistry& reg = Store();
    reg.OpenKey(Settings.SettingsKey, true);
    try {
        reg.WriteInteger(QStringLiteral("Thumb.Size"), Settings.ThumbSize);
        reg.WriteBool(QStringLiteral("ShowFileNames"), Settings.ShowFileNames);
        reg.WriteBool(QStringLiteral("ShowPreview"), Settings.ShowPreview);
        reg.WriteInteger(QStringLiteral("ViewMode"), Settings.ViewMode);
        reg.WriteInteger(QStringLiteral("DirViewWidth"), Settings.DirViewWidth);
        reg.WriteBool(QStringLiteral("Maximized"), Settings.Maximized);
        reg.WriteInteger(QStringLiteral("TopLeft"), PackPoint(Settings.TopLeft));
        reg.WriteInteger(QStringLiteral("BottomRight"), PackPoint(Settings.BottomRight));
        reg.WriteInteger(QStringLiteral("SaveDir"),
                         static_cast<std::int32_t>(Settings.SaveDir[0] | (Settings.SaveDir[1] << 8) |
                                                   (Settings.SaveDir[2] << 16) |
                                                   (std::uint32_t(Settings.SaveDir[3]) << 24)));
        if (Settings.SaveDir[0])
            reg.WriteString(QStringLiteral("StartDir"), Settings.StartDir);
        else
            reg.DeleteValue(QStringLiteral("StartDir"));
        reg.WriteBool(QStringLiteral("View.StayOnTop"), Settings.ViewStayOnTop);
        reg.WriteInteger(QStringLiteral("View.DelayTime"), Settings.ViewDelayTime);
        reg.WriteBool(QStringLiteral("RepeatShow"), Settings.RepeatShow);
        reg.WriteInteger(QStringLiteral("ImageFormats"), Settings.ImageFormats.Bits());
        reg.WriteInteger(QStringLiteral("View.Bars"), Settings.ViewBars);
        reg.WriteInteger(QStringLiteral("View.MaxForms"), Settings.ViewMaxForms);
        reg.WriteInteger(QStringLiteral("Thumb.Options"), Settings.ThumbOptions);
        reg.WriteInteger(QStringLiteral("Thumb.Count"), Settings.ThumbCount);
        for (int i = 0; i < 3; ++i)
            reg.WriteInteger(QStringLiteral("Bar%1").arg(i), Settings.Bars[i]);
        reg.WriteBool(QStringLiteral("SaveFavorites"), Settings.SaveFavorites);
        reg.CloseKey();

        if (Settings.SaveFavorites) {
            if (reg.OpenKey(FavoritesKey(), true)) {
                reg.WriteInteger(QStringLiteral("Count"), static_cast<std::int32_t>(FavoriteDirs.size()));
                for (int k = 0; k < FavoriteDirs.size(); ++k)
                    reg.WriteString(QString::number(k + 1), FavoriteDirs[k]);
            }
        } else {
            reg.DeleteKey(QStringLiteral("\\") + FavoritesKey());
        }
        reg.CloseKey();
    } catch (const ERegistryException&) {
        // Writing settings ignores failures; what was written stays written.
    }
}

} // namespace lumi::browser
