// The programs' icon: a framed landscape under a magnifying glass, painted
// at any size so that every size is sharp.
#pragma once

#include <QIcon>
#include <QImage>
#include <QLatin1StringView>
#include <array>

namespace lumi::platform {

// The icon theme name the desktop entries give in Icon=.
constexpr QLatin1StringView ProgramIconName("lumiscope");
// The hicolor sizes the icon is installed in.
constexpr std::array<int, 8> ProgramIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The icon painted at size x size pixels, on a transparent ground.
QImage ProgramIconImage(int size);
// The icon with the sizes of a desktop's icon theme, 16 to 256 pixels.
QIcon ProgramIcon();

} // namespace lumi::platform
