// The browser's settings: one global per stored value, read once at start
// before any window exists and written once when the main window closes.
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

extern QString SettingsKey; // relative to the user's root key

// The main window's three views, numbered as "ViewMode" stores them.
enum TViewMode : std::uint8_t { vmList, vmDetails, vmThumbnails };

extern std::int32_t ThumbSize;    // "Thumb.Size" 1..5
extern bool ShowFileNames;        // "ShowFileNames"
extern bool ShowPreview;          // "ShowPreview"
extern TViewMode ViewMode;        // low byte of "ViewMode"; above vmThumbnails names no view
extern std::int32_t DirViewWidth; // "DirViewWidth"
extern bool Maximized;            // "Maximized"
extern QPoint TopLeft;            // "TopLeft"; X = -1: no bounds saved
extern QPoint BottomRight;        // "BottomRight"
// The bounds a first start reads; the window treats them as none saved.
extern const QPoint DefaultTopLeft;
extern const QPoint DefaultBottomRight;
extern std::array<std::uint8_t, 4> SaveDir; // "SaveDir": [0] start folder saved, [1] it is the last one shown
extern QString StartDir;                    // "StartDir"
extern bool ViewStayOnTop;                  // "View.StayOnTop"
extern std::int32_t ViewDelayTime;          // "View.DelayTime", seconds
extern formats::TImageFormats ImageFormats; // "ImageFormats"
extern std::uint8_t ViewBars;               // "View.Bars": 1 tool bar, 2 description bars, 4 status bar
extern std::uint8_t ViewMaxForms;           // "View.MaxForms"
extern bool RepeatShow;                     // "RepeatShow"
extern std::uint8_t ThumbOptions;           // "Thumb.Options": 1 quick JPEG, 2 no enlarging, 4 grayscale
extern std::int32_t ThumbCount;             // "Thumb.Count"
extern std::array<std::int32_t, 3> Bars;    // "Bar0".."Bar2"
extern bool SaveFavorites;                  // "SaveFavorites"

// Derived, not stored.
extern bool GrayscaleThumbs;
// Set once by CheckColorDepth.
extern bool HighColorDisplay;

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
// Puts every global back to its default (program start, and tests).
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
struct TBandLayout {
    std::uint16_t Width = 0;
    bool Break = false;
    std::uint8_t Control = 0; // 1 location panel, 2 tool bar, 3 logo panel, 0 none saved
};
std::int32_t PackBand(const TBandLayout& band);
TBandLayout UnpackBand(std::int32_t value);

} // namespace lumi::browser
