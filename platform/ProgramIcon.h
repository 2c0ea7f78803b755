// The program's icon, drawn rather than stored so every size of the icon
// theme is sharp: a framed picture of a sunny hill under a blue sky.
#pragma once

#include <QImage>
#include <QLatin1StringView>
#include <array>

namespace lumi::platform {

// The icon theme name the desktop entries give in Icon=.
constexpr QLatin1StringView ProgramIconName("lumiscope");
// The hicolor sizes the icon is installed in.
constexpr std::array<int, 8> ProgramIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The icon at size x size pixels, with transparent corners.
QImage ProgramIcon(int size);

} // namespace lumi::platform
