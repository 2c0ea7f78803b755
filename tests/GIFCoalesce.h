// The pictures an animated GIF shows, frame by frame, composed from giflib's
// decode the way ImageMagick's -coalesce and the web browsers compose them,
// for comparing with what our painters draw.
//
// The convention, which the viewer follows: the screen starts cleared, and
// what is clear (the screen before the first frame, transparent pixels over
// it, an area given back by "restore to background") shows the player's own
// background colour, as a browser shows the page through a transparent GIF.
// Each frame's pixels other than its transparent index are drawn where they
// fall inside the logical screen; what lies outside is cut off. After a
// frame, "background" clears its area and "previous" gives back the picture
// from before it; 0, 1 and the reserved values keep it. A frame of no size
// draws nothing and disposes of nothing. Indices beyond the colour table
// are black.
#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <gif_lib.h>
#include <vector>

namespace lumi::tests {

namespace coalesce {

// The frame's rows in display order, the interlaced passes undone.
inline bool ReadRows(GifFileType* gif, std::vector<GifPixelType>& raster) {
    const GifImageDesc& d = gif->Image;
    raster.assign(std::size_t(d.Width) * std::size_t(d.Height), 0);
    std::vector<int> order;
    if (d.Interlace) {
        for (int y = 0; y < d.Height; y += 8)
            order.push_back(y);
        for (int y = 4; y < d.Height; y += 8)
            order.push_back(y);
        for (int y = 2; y < d.Height; y += 4)
            order.push_back(y);
        for (int y = 1; y < d.Height; y += 2)
            order.push_back(y);
    } else {
        for (int y = 0; y < d.Height; ++y)
            order.push_back(y);
    }
    for (int y : order)
        if (DGifGetLine(gif, raster.data() + std::size_t(y) * d.Width, d.Width) != GIF_OK) return false;
    return true;
}

// Skips the image data of a frame of no size.
inline bool SkipData(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
    return true;
}

} // namespace coalesce

// One picture per frame; empty when giflib cannot read the file. Read
// record by record: giflib's whole-file reader refuses a frame of no size.
inline std::vector<QImage> CoalesceWithGiflib(const QString& path, QRgb background) {
    std::vector<QImage> shown;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.toLocal8Bit().constData(), &error);
    if (!gif) return shown;
    QImage canvas(gif->SWidth, gif->SHeight, QImage::Format_RGB32);
    canvas.fill(background);
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool ok = true;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    while (ok && record != TERMINATE_RECORD_TYPE) {
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            ok = false;
            break;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            ok = DGifGetExtension(gif, &code, &block) == GIF_OK;
            if (ok && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                DGifExtensionToGCB(block[0], block + 1, &control);
            while (ok && block)
                ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                ok = false;
                break;
            }
            const GifImageDesc d = gif->Image;
            const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
            std::vector<GifPixelType> raster;
            if (d.Width > 0 && d.Height > 0)
                ok = coalesce::ReadRows(gif, raster);
            else
                ok = coalesce::SkipData(gif);
            if (!ok) break;
            const QImage before = canvas.copy();
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    const int index = raster[std::size_t(y) * d.Width + x];
                    if (index == control.TransparentColor) continue;
                    const QPoint at(d.Left + x, d.Top + y);
                    if (!canvas.rect().contains(at)) continue;
                    QRgb colour = qRgb(0, 0, 0);
                    if (map && index < map->ColorCount) {
                        const GifColorType c = map->Colors[index];
                        colour = qRgb(c.Red, c.Green, c.Blue);
                    }
                    canvas.setPixel(at, colour);
                }
            shown.push_back(canvas.copy());
            if (control.DisposalMode == DISPOSE_BACKGROUND) {
                const QRect area = QRect(d.Left, d.Top, d.Width, d.Height).intersected(canvas.rect());
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        canvas.setPixel(x, y, background);
            } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
                canvas = before;
            }
            control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        }
    }
    DGifCloseFile(gif, &error);
    if (!ok) shown.clear();
    return shown;
}

} // namespace lumi::tests
