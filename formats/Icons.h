// Icon files through Qt's ICO reader: the one rule by which the thumbnails,
// the image view, the preview pane and the conversion pick an icon's picture
// and lay it on a bitmap.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace lumi::formats {

// The icon's standard 32 x 32 picture, or the largest that reads when it
// has none of that size; null when none reads. Pictures are chosen by the
// size their own header gives, before any is decoded; those above 2048
// pixels a side are not read, and at most four are tried. Only regular files
// are opened, and only the chosen pictures' bytes are read. Safe on any
// thread.
QImage ReadIcon(const QString& fileName);
// The picture is the standard 32 x 32 one, which is shown at its own size at
// the top left; any other is fitted into its place like a picture.
bool IsStandardIcon(const QImage& icon);

// The icon drawn at the top left of a white bitmap of the given size, so its
// transparent pixels show white; null when the bitmap cannot be had.
QImage IconOnWhite(const QImage& icon, QSize size);

} // namespace lumi::formats
