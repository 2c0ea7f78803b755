// libjpeg reports fatal errors by calling error_exit, which must not return.
// Ours longjmps back into RunDecode/RunEncode: two C-style functions that own
// no C++ objects, so no destructor is skipped. They talk to the C++ side only
// through plain callbacks that return before any error can unwind, and report
// the library's message code, which the class turns into EJPEG.
#include "platform/JPEGImage.h"

#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"

#include <QIODevice>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace lumi::platform {

namespace {

#if !defined(JCS_EXTENSIONS)
#error "libjpeg-turbo's extended colour spaces are needed"
#endif

// Format_RGB32 is 0xAARRGGBB in a native 32-bit word; the alpha variants make
// libjpeg-turbo write 0xFF into the fourth byte, which RGB32 requires.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE NativeRGB32 = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE NativeRGB32 = JCS_EXT_ARGB;
#endif

constexpr std::size_t BlockSize = 4096;
constexpr int QuantizedColors = 236;
// Limits against hostile headers: the picture's sides (whatever the scale:
// a progressive file keeps every coefficient of the whole picture), library
// work memory, and scans (thousands of empty progressive scans would take
// for ever).
constexpr long MaxLibraryMemory = 1L << 30;
constexpr int MaxScans = 1000;

std::atomic<bool> PaletteDefault{false};

// ---- C-style side: everything below up to the class owns no C++ objects ----

struct TErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TErrorMgr*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void DropMessage(j_common_ptr, int) {}
void DropOutput(j_common_ptr) {}

void InitErrorMgr(TErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = DropMessage;
    err.pub.output_message = DropOutput;
}

void LimitScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxScans)
        ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, MaxScans);
}

// Hands the compressed bytes to libjpeg in blocks of 4096, straight from memory.
struct TMemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    std::size_t size;
    std::size_t pos;
    bool startOfFile;
};

const JOCTET FakeEOI[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<TMemorySource*>(cinfo->src);
    if (src->pos >= src->size) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // Input that ends early: warn (dropped) and end the image.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pub.next_input_byte = FakeEOI;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t n = std::min(BlockSize, src->size - src->pos);
    src->pub.next_input_byte = src->data + src->pos;
    src->pub.bytes_in_buffer = n;
    src->pos += n;
    src->startOfFile = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<TMemorySource*>(cinfo->src);
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    const std::size_t beyond = n - src->pub.bytes_in_buffer;
    src->pos = beyond >= src->size - src->pos ? src->size : src->pos + beyond;
    src->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

enum TOutputKind : int { okRGB32, okIndexed, okCMYK };

struct TDecodeJob {
    // In.
    const JOCTET* data;
    std::size_t size;
    int scaleDenom;
    bool fast;
    bool grayscale;
    bool smoothing;
    bool quantize;
    bool headerOnly;
    // Makes the output buffer; returns its first row and sets *stride, or null.
    unsigned char* (*allocate)(void* owner, int width, int height, int kind, JSAMPARRAY colormap, int colors,
                               int components, std::size_t* stride);
    void* owner;
    // Out.
    int width;
    int height;
    int errorCode;
    bool invertedCMYK;
};

// Adobe CMYK files store inverted values; either way R = (1-C)(1-K) in true terms.
void CMYKRowsToRGB32(unsigned char* row, std::size_t stride, int width, int rows, bool inverted) {
    for (int r = 0; r < rows; ++r, row += stride) {
        unsigned char* p = row;
        for (int x = 0; x < width; ++x, p += 4) {
            int c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            const int red = (c * k + 127) / 255, green = (m * k + 127) / 255, blue = (y * k + 127) / 255;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            p[0] = static_cast<unsigned char>(blue);
            p[1] = static_cast<unsigned char>(green);
            p[2] = static_cast<unsigned char>(red);
            p[3] = 0xFF;
#else
            p[0] = 0xFF;
            p[1] = static_cast<unsigned char>(red);
            p[2] = static_cast<unsigned char>(green);
            p[3] = static_cast<unsigned char>(blue);
#endif
        }
    }
}

// Returns 1 on success; 0 with job->errorCode set on a fatal error.
int RunDecode(TDecodeJob* job) {
    jpeg_decompress_struct cinfo;
    TErrorMgr err;
    TMemorySource src;
    jpeg_progress_mgr progress;

    InitErrorMgr(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        job->errorCode = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = nullptr;
    src.data = job->data;
    src.size = job->size;
    src.pos = 0;
    src.startOfFile = true;
    cinfo.src = &src.pub;
    progress.progress_monitor = LimitScans;
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = MaxLibraryMemory;

    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(job->scaleDenom);
    cinfo.dct_method = job->fast ? JDCT_IFAST : JDCT_ISLOW;
    cinfo.do_block_smoothing = job->smoothing ? TRUE : FALSE;

    int kind = okRGB32;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk) {
        // Quantising and grey output of CMYK happen after conversion to RGB.
        cinfo.out_color_space = JCS_CMYK;
        kind = okCMYK;
    } else if (job->grayscale || job->quantize) {
        cinfo.out_color_space = job->grayscale || cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = QuantizedColors;
        if (job->fast) {
            cinfo.dither_mode = JDITHER_ORDERED;
            cinfo.two_pass_quantize = FALSE;
        }
        kind = okIndexed;
    } else {
        cinfo.out_color_space = NativeRGB32;
    }
    jpeg_calc_output_dimensions(&cinfo);
    job->width = static_cast<int>(cinfo.output_width);
    job->height = static_cast<int>(cinfo.output_height);
    job->invertedCMYK = cinfo.saw_Adobe_marker != 0;
    if (job->headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    if (cinfo.image_width > JDIMENSION(TJPEGImage::MaxPictureSide) ||
        cinfo.image_height > JDIMENSION(TJPEGImage::MaxPictureSide))
        ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, TJPEGImage::MaxPictureSide);

    jpeg_start_decompress(&cinfo);
    std::size_t stride = 0;
    unsigned char* bits = job->allocate(job->owner, static_cast<int>(cinfo.output_width),
                                        static_cast<int>(cinfo.output_height), kind, cinfo.colormap,
                                        cinfo.actual_number_of_colors, cinfo.out_color_components, &stride);
    if (!bits) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);

    // Scanlines go straight into the image rows, a few at a time.
    JSAMPROW rows[16];
    const int batch = std::min<int>(16, std::max<int>(1, cinfo.rec_outbuf_height * 4));
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        const int want = std::min<int>(batch, static_cast<int>(cinfo.output_height - first));
        for (int i = 0; i < want; ++i)
            rows[i] = bits + (first + static_cast<JDIMENSION>(i)) * stride;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(want));
        if (got == 0) break;
        if (kind == okCMYK)
            CMYKRowsToRGB32(rows[0], stride, static_cast<int>(cinfo.output_width), static_cast<int>(got),
                            job->invertedCMYK);
    }
    // The rest of the file is not read: trailing data cannot fail a finished picture.
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

// libjpeg's compressed output, in blocks of 4096, handed to a writer callback.
struct TBlockDestination {
    jpeg_destination_mgr pub;
    bool (*write)(void* context, const unsigned char* bytes, std::size_t size);
    void* context;
    JOCTET buffer[BlockSize];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TBlockDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = BlockSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TBlockDestination*>(cinfo->dest);
    if (!dest->write(dest->context, dest->buffer, BlockSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = BlockSize;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TBlockDestination*>(cinfo->dest);
    const std::size_t n = BlockSize - dest->pub.free_in_buffer;
    if (n && !dest->write(dest->context, dest->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct TEncodeJob {
    const unsigned char* bits; // Format_RGB32 rows
    std::size_t stride;
    int width;
    int height;
    int quality;
    bool grayscale;
    bool progressive;
    bool (*write)(void* context, const unsigned char* bytes, std::size_t size);
    void* context;
    int errorCode;
};

int RunEncode(TEncodeJob* job) {
    jpeg_compress_struct cinfo;
    TErrorMgr err;
    TBlockDestination dest;

    InitErrorMgr(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        job->errorCode = err.pub.msg_code;
        jpeg_destroy_compress(&cinfo);
        return 0;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    dest.write = job->write;
    dest.context = job->context;
    cinfo.dest = &dest.pub;

    cinfo.image_width = static_cast<JDIMENSION>(job->width);
    cinfo.image_height = static_cast<JDIMENSION>(job->height);
    cinfo.input_components = 4;
    cinfo.in_color_space = NativeRGB32;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    if (job->grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (job->progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->bits + cinfo.next_scanline * job->stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 1;
}

// ---- C++ side ----

struct TDecodeTarget {
    QImage image;
};

unsigned char* AllocateImage(void* owner, int width, int height, int kind, JSAMPARRAY colormap, int colors,
                             int components, std::size_t* stride) noexcept {
    auto* target = static_cast<TDecodeTarget*>(owner);
    try {
        if (kind == okIndexed) {
            target->image = QImage(width, height, QImage::Format_Indexed8);
            if (target->image.isNull()) return nullptr;
            QList<QRgb> table(colors);
            for (int i = 0; i < colors; ++i) {
                const int r = colormap[0][i];
                table[i] = components >= 3 ? qRgb(r, colormap[1][i], colormap[2][i]) : qRgb(r, r, r);
            }
            target->image.setColorTable(table);
        } else {
            target->image = QImage(width, height, QImage::Format_RGB32);
            if (target->image.isNull()) return nullptr;
        }
    } catch (const std::bad_alloc&) {
        target->image = QImage();
        return nullptr;
    }
    *stride = static_cast<std::size_t>(target->image.bytesPerLine());
    return target->image.bits();
}

bool AppendBytes(void* context, const unsigned char* bytes, std::size_t size) noexcept {
    try {
        static_cast<QByteArray*>(context)->append(reinterpret_cast<const char*>(bytes),
                                                  static_cast<qsizetype>(size));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int ScaleDenominator(TJPEGScale scale) {
    return 1 << std::min<int>(scale, 3);
}

// 236 evenly spaced grey levels, as libjpeg's one-pass quantiser makes them.
QImage ToGray236(const QImage& rgb) {
    QImage out(rgb.size(), QImage::Format_Indexed8);
    if (out.isNull()) return out;
    QList<QRgb> table(QuantizedColors);
    for (int i = 0; i < QuantizedColors; ++i) {
        const int v = (i * 255 + (QuantizedColors - 1) / 2) / (QuantizedColors - 1);
        table[i] = qRgb(v, v, v);
    }
    out.setColorTable(table);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) {
            const int g = qGray(in[x]);
            o[x] = static_cast<uchar>((g * (QuantizedColors - 1) + 127) / 255);
        }
    }
    return out;
}

} // namespace

EJPEG::EJPEG(int code) : std::runtime_error("JPEG error #" + std::to_string(code)), FCode(code) {}

EJPEG::EJPEG(const QString& message) : std::runtime_error(message.toStdString()) {}

TJPEGImage::TJPEGImage() : FPaletteDisplay(PaletteDefault.load()) {}

void TJPEGImage::SetDefaultPaletteDisplay(bool palette) {
    PaletteDefault.store(palette);
}
bool TJPEGImage::DefaultPaletteDisplay() {
    return PaletteDefault.load();
}

void TJPEGImage::LoadFromFile(const QString& fileName) {
    const int fd = OpenRegularFile(fileName);
    if (fd < 0) throw EJPEG(QStringLiteral("Cannot open file \"%1\"").arg(ShownName(fileName)));
    QByteArray data;
    bool ok = true;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        ok = false;
    } else {
        data.resize(static_cast<qsizetype>(size));
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n =
                ::pread(fd, data.data() + done, static_cast<std::size_t>(data.size() - done), done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        // A file that shrank meanwhile keeps what was there.
        data.truncate(done);
    }
    ::close(fd);
    if (!ok) throw EJPEG(QStringLiteral("Cannot read file \"%1\"").arg(ShownName(fileName)));
    LoadFromBytes(data);
}

void TJPEGImage::LoadFromStream(QIODevice& stream) {
    QByteArray data;
    char block[BlockSize];
    for (;;) {
        const qint64 n = stream.read(block, sizeof block);
        if (n <= 0) break;
        data.append(block, static_cast<qsizetype>(n));
    }
    LoadFromBytes(data);
}

void TJPEGImage::LoadFromBytes(const QByteArray& data) {
    FData = data;
    FBitmap = QImage();
    FBitmapDecoded = false;
    FHeaderKnown = false;
}

void TJPEGImage::DropDecoded() {
    FHeaderKnown = false;
    if (FBitmapDecoded) {
        FBitmap = QImage();
        FBitmapDecoded = false;
    }
}

void TJPEGImage::SetScale(TJPEGScale scale) {
    if (scale == FScale) return;
    FScale = scale;
    DropDecoded();
}

void TJPEGImage::SetPerformance(TJPEGPerformance performance) {
    if (performance == FPerformance) return;
    FPerformance = performance;
    DropDecoded();
}

void TJPEGImage::SetGrayscale(bool grayscale) {
    if (grayscale == FGrayscale) return;
    FGrayscale = grayscale;
    DropDecoded();
}

void TJPEGImage::SetSmoothing(bool smoothing) {
    if (smoothing == FSmoothing) return;
    FSmoothing = smoothing;
    DropDecoded();
}

void TJPEGImage::SetPaletteDisplay(bool palette) {
    if (palette == FPaletteDisplay) return;
    FPaletteDisplay = palette;
    DropDecoded();
}

void TJPEGImage::SetCompressionQuality(int quality) {
    FQuality = std::clamp(quality, 1, 100);
}

void TJPEGImage::ReadHeader() const {
    if (FHeaderKnown) return;
    TDecodeJob job{};
    job.data = reinterpret_cast<const JOCTET*>(FData.constData());
    job.size = static_cast<std::size_t>(FData.size());
    job.scaleDenom = ScaleDenominator(FScale);
    job.headerOnly = true;
    if (!RunDecode(&job)) throw EJPEG(job.errorCode);
    FWidth = job.width;
    FHeight = job.height;
    FHeaderKnown = true;
}

int TJPEGImage::Width() const {
    if (!FBitmap.isNull()) return FBitmap.width();
    if (FData.isEmpty()) return 0;
    ReadHeader();
    return FWidth;
}

int TJPEGImage::Height() const {
    if (!FBitmap.isNull()) return FBitmap.height();
    if (FData.isEmpty()) return 0;
    ReadHeader();
    return FHeight;
}

void TJPEGImage::DIBNeeded() {
    if (!FBitmap.isNull() || FData.isEmpty()) return;
    TDecodeTarget target;
    TDecodeJob job{};
    job.data = reinterpret_cast<const JOCTET*>(FData.constData());
    job.size = static_cast<std::size_t>(FData.size());
    job.scaleDenom = ScaleDenominator(FScale);
    job.fast = FPerformance == jpBestSpeed;
    job.grayscale = FGrayscale;
    job.smoothing = FSmoothing;
    job.quantize = FPaletteDisplay;
    job.allocate = AllocateImage;
    job.owner = &target;
    if (!RunDecode(&job)) throw EJPEG(job.errorCode);

    QImage image = std::move(target.image);
    if (image.format() == QImage::Format_RGB32 && (FGrayscale || FPaletteDisplay)) {
        // CMYK input came out as RGB; reduce it as libjpeg reduces the others.
        image = FGrayscale ? ToGray236(image)
                           : image.convertToFormat(QImage::Format_Indexed8,
                                                   job.fast ? Qt::OrderedDither : Qt::DiffuseDither);
        if (image.isNull()) throw EJPEG(JERR_OUT_OF_MEMORY);
    }
    FBitmap = std::move(image);
    FBitmapDecoded = true;
    FWidth = job.width;
    FHeight = job.height;
    FHeaderKnown = true;
}

const QImage& TJPEGImage::Bitmap() {
    DIBNeeded();
    return FBitmap;
}

void TJPEGImage::Assign(const QImage& image) {
    FBitmap = image.convertToFormat(QImage::Format_RGB32);
    FBitmapDecoded = false;
    FData.clear();
    FHeaderKnown = false;
}

void TJPEGImage::Compress() {
    if (FBitmap.isNull()) return;
    const QImage rgb =
        FBitmap.format() == QImage::Format_RGB32 ? FBitmap : FBitmap.convertToFormat(QImage::Format_RGB32);
    QByteArray out;
    TEncodeJob job{};
    job.bits = rgb.constBits();
    job.stride = static_cast<std::size_t>(rgb.bytesPerLine());
    job.width = rgb.width();
    job.height = rgb.height();
    job.quality = FQuality;
    job.grayscale = FGrayscale;
    job.progressive = FProgressive;
    job.write = AppendBytes;
    job.context = &out;
    if (!RunEncode(&job)) throw EJPEG(job.errorCode);
    FData = std::move(out);
}

void TJPEGImage::SaveToStream(QIODevice& stream) {
    if (FData.isEmpty()) Compress();
    for (qsizetype at = 0; at < FData.size(); at += static_cast<qsizetype>(BlockSize)) {
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(BlockSize), FData.size() - at);
        if (stream.write(FData.constData() + at, n) != n) throw EJPEG(JERR_FILE_WRITE);
    }
}

void TJPEGImage::SaveToFile(const QString& fileName) {
    if (FData.isEmpty()) Compress();
    // Written beside the target and renamed over it: a failed save keeps the old file.
    bool written = true;
    const TReplaceResult result = ReplaceFileContents(fileName, [&](TNewFile& file) {
        for (qsizetype at = 0; at < FData.size(); at += static_cast<qsizetype>(BlockSize)) {
            const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(BlockSize), FData.size() - at);
            if (!file.Write(FData.constData() + at, std::size_t(n))) return written = false;
        }
        return true;
    });
    if (result.Ok()) return;
    if (!written) throw EJPEG(JERR_FILE_WRITE);
    throw EJPEG(QStringLiteral("Cannot create file \"%1\"").arg(ShownName(fileName)));
}

} // namespace lumi::platform
