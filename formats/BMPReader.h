// The one BMP reader of the thumbnails, the image view, the preview pane and
// the conversion. The kind comes from the file's extension, so the bytes are
// read as a BMP and nothing else: a GIF or PNG under a .bmp name is refused,
// not recognised by its content. Pixels of 16 bits, and of 32 bits in bit
// fields, are decoded here by their masks, with any header from 40 bytes
// on: channels narrower than 8 bits widened by bit replication so that
// full intensity stays 255, wider ones scaled to the nearest 8-bit level,
// an alpha mask kept as alpha. Files of 24-bit and plain 32-bit pixels are
// decoded here as Qt's reader would; every other depth goes through Qt's
// BMP reader, given headers it reads as meant (52- and 56-byte headers, an
// OS/2 colour table cut short). Every reader takes the pixels from the same
// place: the pixel offset, or right behind the colour table when the
// offset points at or before the table's start.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "formats/Sampling.h"

namespace lumi::formats {

// The picture of a BMP file (Format_RGB32 for 16-bit files, else Qt's
// format); null when the file cannot be opened, is no BMP, announces a side
// outside 1..MaxImageSide or cannot be decoded. Safe on any thread.
QImage ReadBMPFile(const QString& fileName);
// The picture for drawing at the size fit answers for the image's size
// (imageSize receives it, from the header): uncompressed bitmaps are read
// row by row, only the rows and columns of a picture of at least twice that
// size; run-length bitmaps are decoded whole when they have at most 4096 x
// 4096 pixels and refused above. Null as ReadBMPFile, or when fit answers
// an empty size.
QImage ReadBMPFileScaled(const QString& fileName, const TFitTarget& fit, QSize& imageSize);
// The same over the bytes of a whole file held in memory.
QImage ReadBMPData(const QByteArray& data);
// An uncompressed bitmap whose file ends before the last row its headers
// declare, counted from where its pixels start.
bool BMPRowsMissing(const QString& fileName);

// A channel of `bits` bits (0..8) widened to 8 by repeating its bit
// pattern: 31 of 5 bits gives 255, 16 gives 132.
int ExpandChannel(unsigned value, int bits);

} // namespace lumi::formats
