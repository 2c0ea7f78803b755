// The programs' icon: a framed landscape under a magnifying glass, painted
// at any size so that every size is sharp.
#pragma once

#include <QIcon>
#include <QImage>

namespace lumi::platform {

// The icon painted at size x size pixels, on a transparent ground.
QImage ProgramIconImage(int size);
// The icon with the sizes of a desktop's icon theme, 16 to 256 pixels.
QIcon ProgramIcon();

} // namespace lumi::platform
