// The browser's settings: one record of the stored values, read once at
// start before any window exists and written once when the main window closes.
#pragma once

#include "formats/Images.h"

#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace lumi::controls {
enum TThumbSize : std::uint8_t; // controls/ImgGrid.h
}

namespace lumi::browser {

// The main window's three views, numbered as "ViewMode" stores them.
enum TViewMode : std::uint8_t { vmList, vmDetails, vmThumbnails };

// The browser's settings in one record; each field is named by the value
// it is stored as.
struct TSettings {
    QString SettingsKey = QStringLiteral("Software\\Pixorama"); // relative to the user's root key

    controls::TThumbSize ThumbSize{};      // "Thumb.Size" tsMini..tsMaxi
    bool ShowFileNames = false;            // "ShowFileNames"
    bool ShowPreview = false;              // "ShowPreview"
    TViewMode ViewMode = vmList;           // low byte of "ViewMode"; above vmThumbnails names no view
    std::int32_t DirViewWidth = 0;         // "DirViewWidth"
    bool Maximized = false;                // "Maximized"
    QPoint TopLeft;                        // "TopLeft"; X = -1: no bounds saved
    QPoint BottomRight;                    // "BottomRight"
    std::array<std::uint8_t, 4> SaveDir{}; // "SaveDir": [0] start folder saved, [1] it is the last one shown
    QString StartDir;                      // "StartDir"
    bool ViewStayOnTop = false;            // "View.StayOnTop"
    std::int32_t ViewDelayTime = 0;        // "View.DelayTime", seconds
    formats::TImageFormats ImageFormats;   // "ImageFormats"
    std::uint8_t ViewBars = 0;             // "View.Bars": 1 tool bar, 2 description bars, 4 status bar
    std::uint8_t ViewMaxForms = 0;         // "View.MaxForms"
    bool RepeatShow = false;               // "RepeatShow"
    std::uint8_t ThumbOptions = 0;         // "Thumb.Options": 1 quick JPEG, 2 no enlarging, 4 grayscale
    std::int32_t ThumbCount = 0;           // "Thumb.Count"
    std::array<std::int32_t, 3> Bars{};    // "Bar0".."Bar2"
    bool SaveFavorites = false;            // "SaveFavorites"

    // Derived, not stored.
    bool GrayscaleThumbs = false;
    // Set once by CheckColorDepth.
    bool HighColorDisplay = true;
};

// Read once at start before any window exists and written once when the
// main window closes.
extern TSettings Settings;

// The bounds a first start reads; the window treats them as none saved.
extern const QPoint DefaultTopLeft;
extern const QPoint DefaultBottomRight;

constexpr std::uint8_t vbToolBar = 1, vbDescription = 2, vbStatusBar = 4;
constexpr std::uint8_t toQuickJPEG = 1, toNoEnlarge = 2, toGrayscale = 4;

constexpr std::int32_t DelayTimeMin = 1, DelayTimeMax = 600;
constexpr std::int32_t ThumbCountMin = 25, ThumbCountMax = 1000;

void CheckColorDepth();
// Every setting takes its default where the store has nothing usable.
void LoadSettings();
void SaveSettings();
// Whether another program held the settings store when LoadSettings read it:
// they were read as they were, and this run does not save them.
bool SettingsInUseElsewhere();
// Puts every setting back to its default (program start, and tests).
void ResetSettings();

// The view and thumbnail size the main window opens with. While it runs the
// window alone holds them; it hands them back with StoreView when it closes.
// "ViewMode" counts by its low byte; nothing when that names no view.
std::optional<TViewMode> StoredViewMode();
// "Thumb.Size" within tsMini..tsMaxi.
controls::TThumbSize StoredThumbSize();
void StoreView(TViewMode mode, controls::TThumbSize size);

// Packing of the stored points: X in bits 0-15, Y in bits 16-31.
std::int32_t PackPoint(QPoint p);
QPoint UnpackPoint(std::int32_t value);

// Cool-bar band layout in "Bar0".."Bar2".
// The band codes of the stored layout.
constexpr std::uint8_t bcLocation = 1, bcToolbar = 2, bcLogo = 3;
struct TBandLayout {
    std::uint16_t Width = 0;
    bool Break = false;
    std::uint8_t Control = 0; // 1 location panel, 2 tool bar, 3 logo panel, 0 none saved
};
std::int32_t PackBand(const TBandLayout& band);
TBandLayout UnpackBand(std::int32_t value);

} // namespace lumi::browser
