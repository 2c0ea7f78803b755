// Icon files through Qt's ICO reader: the one rule by which the thumbnails,
// the image view, the preview pane and the conversion pick an icon's picture
// and lay it on a bitmap.
#pragma once

#include "formats/Images.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

namespace lumi::formats {

// The icon's standard 32 x 32 picture, or the largest that reads when it
// has none of that size; null when none reads. Pictures are chosen by the
// size their own header gives, before any is decoded; those above 2048
// pixels a side are not read, and at most four are tried, together no more
// bytes than one of the largest and a megabyte. Only regular files
// are opened, and only the chosen pictures' bytes are read. Safe on any
// thread.
// A PNG picture reaches the decoder without its text chunks, whose
// compressed kinds would be inflated however many there are, and without
// the other chunks nothing here draws with, and with its image data in one
// chunk, so that a flood of chunks costs the decoder nothing; entries that
// share their bytes (the same offset and size) are tried once.
struct TIconWork {
    int Decodes = 0;                // pictures handed to the decoder
    std::uint64_t BytesRead = 0;    // bytes read for them
    int ChunksDropped = 0;          // PNG chunks kept from the decoder
    std::uint64_t BytesDropped = 0; // their bytes
    int ChunksJoined = 0;           // image data chunks joined into one
};
QImage ReadIcon(const QString& fileName, TIconWork* work = nullptr);
// The header summary of an icon file: the size of its largest picture as
// its directory gives it (a stored 0 is 256, as for every picture of 256
// pixels and more), as other readers report an icon's size. False (Valid
// false, SubType -1) when the file holds no directory with a picture.
bool GetICOUniInfo(const QString& fileName, TUniInfoRec& info);
// The picture is the standard 32 x 32 one, which is shown at its own size at
// the top left; any other is fitted into its place like a picture.
bool IsStandardIcon(const QImage& icon);

// The icon drawn at the top left of a white bitmap of the given size, so its
// transparent pixels show white; null when the bitmap cannot be had.
QImage IconOnWhite(const QImage& icon, QSize size);

} // namespace lumi::formats
