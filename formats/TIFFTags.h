// The numbers of a TIFF file that the reader and its tests act on, named as
// TIFF 6.0 names them: the tags of an image file directory (section 2 and the
// baseline and extension fields; Photoshop's and the ICC profile's from their
// own documents), the field types, and the values of the fields whose number
// picks a coding or a colour model.
#pragma once

#include <cstdint>

namespace lumi::formats {

// Tags of a directory entry.
enum TTIFFTag : std::uint16_t {
    ttImageWidth = 256,
    ttImageLength = 257,
    ttBitsPerSample = 258,
    ttCompression = 259,
    ttPhotometricInterpretation = 262,
    ttDocumentName = 269,
    ttStripOffsets = 273,
    ttSamplesPerPixel = 277,
    ttRowsPerStrip = 278,
    ttStripByteCounts = 279,
    ttPlanarConfiguration = 284,
    ttPredictor = 317,
    ttColorMap = 320,
    ttTileWidth = 322,
    ttTileLength = 323,
    ttTileOffsets = 324,
    ttTileByteCounts = 325,
    ttExtraSamples = 338,
    ttPhotoshop = 34377, // Photoshop's image resource blocks
    ttICCProfile = 34675,
};

// Field types of a directory entry (13, IFD, from the TIFF supplements).
enum TTIFFFieldType : std::uint16_t {
    ftBYTE = 1,
    ftASCII = 2,
    ftSHORT = 3,
    ftLONG = 4,
    ftRATIONAL = 5,
    ftSBYTE = 6,
    ftUNDEFINED = 7,
    ftSSHORT = 8,
    ftSLONG = 9,
    ftSRATIONAL = 10,
    ftFLOAT = 11,
    ftDOUBLE = 12,
    ftIFD = 13,
};

// Compression values.
enum TTIFFCompression : std::uint16_t {
    ctNone = 1,
    ctCCITTHuffman = 2, // CCITT Group 3 1-dimensional modified Huffman
    ctT4 = 3,           // CCITT T.4 bilevel coding
    ctT6 = 4,           // CCITT T.6 bilevel coding
    ctLZW = 5,
    ctJPEG = 6,
    ctPackBits = 32773,
};

// PhotometricInterpretation values.
enum TTIFFPhotometric : std::uint16_t {
    piWhiteIsZero = 0,
    piBlackIsZero = 1,
    piRGB = 2,
    piPaletteColor = 3,
    piTransparencyMask = 4,
    piSeparated = 5, // CMYK when SamplesPerPixel is 4
    piYCbCr = 6,
    piCIELab = 8,
};

// PlanarConfiguration values.
enum TTIFFPlanar : std::uint16_t {
    pcChunky = 1,
    pcPlanar = 2,
};

// Predictor values.
enum TTIFFPredictor : std::uint16_t {
    prNone = 1,
    prHorizontal = 2, // horizontal differencing (section 14)
};

} // namespace lumi::formats
