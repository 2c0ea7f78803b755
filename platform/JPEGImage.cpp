// libjpeg reports fatal errors by calling error_exit, which must not return.
// Ours longjmps back into RunDecode/RunEncode: two C-style functions that own
// no C++ objects, so no destructor is skipped. They talk to the C++ side only
// through plain callbacks that return before any error can unwind, and report
// the library's message code, which the class turns into EJPEG.
#include "platform/JPEGImage.h"

#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/NativeNames.h"
#include "platform/ZeroPages.h"

#include <QIODevice>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <unistd.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// a progressive file keeps every coefficient of the whole picture) and
// scans (thousands of empty progressive scans would take for ever).
constexpr int MaxScans = 1000;

// A budget: the library's work memory, the coefficients a progressive or
// multi-scan file keeps for the whole picture, the work counted in blocks
// decoded (once per scan that covers them; arithmetic coding costs about
// four times as much), and the CPU time the decoding thread may spend.
struct TBudgetLimits {
    long LibraryMemory;
    long long Coefficients;
    long long Work;
    long long CpuNanoseconds;
    // Clearing and filling memory costs page faults that a loaded machine
    // stretches far beyond the CPU time: the answer must still come in time.
    long long WallNanoseconds;
    // The bytes a file load may take into memory.
    long long ReadBytes;
};
// jbPicture: a 16384 x 16384 progressive picture in 4:2:0 fits; its output
// alone is a gigabyte. jbThumbnail: a progressive photograph of 40
// megapixels in 4:2:0 fits, and the worker's eight decoders together stay
// near a gigabyte whatever they are given.
// A thumbnail reads at most what a photograph of 16384 x 16384 pixels at
// high quality takes.
constexpr TBudgetLimits PictureLimits{1L << 30,        1LL << 30,
                                      150'000'000LL,   4'000'000'000LL,
                                      6'000'000'000LL, std::numeric_limits<long long>::max()};
constexpr TBudgetLimits ThumbnailLimits{160L << 20,      112LL << 20,      40'000'000LL,
                                        1'500'000'000LL, 10'000'000'000LL, 96LL << 20};
constexpr int ArithmeticWeight = 4;
// Complete Huffman-coded data spends at least a bit on every block (two in
// a single scan: DC and end of block). A file claiming far more blocks than
// its bytes can code is no picture but a few bytes asking for gigabytes, so
// beyond a size any file may claim it must hold at least this share of what
// even the flattest picture needs; a file that merely ends early passes.
constexpr long long AlwaysPlausibleBlocks = 1LL << 19;
constexpr long long PlausibleBlocksPerByteSingleScan = 64;
constexpr long long PlausibleBlocksPerByteMultiScan = 16;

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

long long Nanoseconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Counts the work of a decode as libjpeg reports its progress: once per
// iMCU row of every scan while a multi-scan file is read in, and once per
// output call. Work and time beyond the budget end the decode.
struct TProgress {
    jpeg_progress_mgr pub;
    bool absorbing; // inside jpeg_start_decompress, reading every scan in
    int weight;
    long long work;
    long long workLimit;
    long long cpuStart;
    long long cpuLimit;
    long long wallStart;
    long long wallLimit;
    unsigned calls;
};

void LimitWork(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* p = reinterpret_cast<TProgress*>(cinfo->progress);
    if (d->input_scan_number > MaxScans) ERREXIT1(cinfo, JERR_BAD_SCAN_SCRIPT, MaxScans);
    if (p->absorbing) {
        // One iMCU row of the current scan: v_samp_factor block rows of each
        // component in it, empty or not.
        long long blocks = 0;
        for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
            if (const jpeg_component_info* c = d->cur_comp_info[i])
                blocks += static_cast<long long>(c->width_in_blocks) * c->v_samp_factor;
        p->work += blocks * p->weight;
        if (p->work > p->workLimit) ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, MaxImageSide);
    }
    if ((++p->calls & 63) == 0 && (Nanoseconds(CLOCK_THREAD_CPUTIME_ID) - p->cpuStart > p->cpuLimit ||
                                   Nanoseconds(CLOCK_MONOTONIC) - p->wallStart > p->wallLimit))
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, MaxImageSide);
}

// The blocks of the whole picture, each component padded to whole MCUs as
// libjpeg stores them.
long long FrameBlocks(j_decompress_ptr cinfo) {
    long long blocks = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& c = cinfo->comp_info[ci];
        const long long h = std::max(c.h_samp_factor, 1), v = std::max(c.v_samp_factor, 1);
        blocks += (static_cast<long long>(c.width_in_blocks) + h - 1) / h * h *
                  ((static_cast<long long>(c.height_in_blocks) + v - 1) / v * v);
    }
    return blocks;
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
    TBudgetLimits limits;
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
    TProgress progress;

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
    progress.pub.progress_monitor = LimitWork;
    progress.absorbing = false;
    progress.weight = 1;
    progress.work = 0;
    progress.workLimit = job->limits.Work;
    progress.cpuStart = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    progress.cpuLimit = job->limits.CpuNanoseconds;
    progress.wallStart = Nanoseconds(CLOCK_MONOTONIC);
    progress.wallLimit = job->limits.WallNanoseconds;
    progress.calls = 0;
    cinfo.progress = &progress.pub;
    cinfo.mem->max_memory_to_use = job->limits.LibraryMemory;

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
    if (cinfo.image_width > JDIMENSION(MaxImageSide) || cinfo.image_height > JDIMENSION(MaxImageSide))
        ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, MaxImageSide);

    // What the decode will cost is known from the header before anything is
    // allocated: every block is decoded once in a single scan, and a file of
    // several scans keeps the coefficients of the whole picture and reads
    // each scan over them, which the progress monitor counts.
    const long long blocks = FrameBlocks(&cinfo);
    progress.weight = cinfo.arith_code ? ArithmeticWeight : 1;
    const bool multiScan = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
    if (multiScan) {
        if (blocks * static_cast<long long>(sizeof(JBLOCK)) > job->limits.Coefficients)
            ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
        // The output pass then runs the inverse transform once per block.
        progress.work = blocks;
    } else {
        progress.work = blocks * progress.weight;
    }
    const long long perByte = multiScan ? PlausibleBlocksPerByteMultiScan : PlausibleBlocksPerByteSingleScan;
    if (blocks > std::max(AlwaysPlausibleBlocks, static_cast<long long>(job->size) * perByte))
        ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, MaxImageSide);
    if (progress.work > progress.workLimit) ERREXIT1(&cinfo, JERR_IMAGE_TOO_BIG, MaxImageSide);

    progress.absorbing = multiScan;
    jpeg_start_decompress(&cinfo);
    progress.absorbing = false;
    std::size_t stride = 0;
    unsigned char* bits = job->allocate(job->owner, static_cast<int>(cinfo.output_width),
                                        static_cast<int>(cinfo.output_height), kind, cinfo.colormap,
                                        cinfo.actual_number_of_colors, cinfo.out_color_components, &stride);
    if (!bits) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    // The output's pages are taken before the clocks start again: their
    // cost follows from the picture's size alone, bounded by the side limit,
    // and a loaded machine stretches it to seconds, which must not fail a
    // genuine picture of that size.
    std::memset(bits, 0, stride * cinfo.output_height);
    progress.cpuStart = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    progress.wallStart = Nanoseconds(CLOCK_MONOTONIC);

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
    // A picture near the side limit is a gigabyte: a quarter million page
    // faults, seconds on a loaded machine, unless huge pages back it.
    AdviseHugePages(target->image.bits(), std::size_t(target->image.sizeInBytes()));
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

TBudgetLimits LimitsOf(TJPEGBudget budget) {
    return budget == jbThumbnail ? ThumbnailLimits : PictureLimits;
}

// The stream's extent as a reader of its markers sees it (ITU-T T.81 annex
// B): segments are passed by their length words, RSTn and TEM stand alone,
// FF 00 and FF fill bytes inside entropy-coded data are data, and EOI ends
// it. Only the bytes up to the end are kept, read in blocks as the walk
// needs them. The walk also ends, keeping what it has passed, where the
// file stops looking like a picture, so that a sparse run of zeros or of
// empty segments costs a bounded read:
// - everything outside entropy-coded data (segments wherever they stand,
//   garbage and fill bytes between them) passes a bound, or so does the
//   number of segments;
// - between segments, a long run of bytes comes without a marker;
// - the entropy-coded data of all scans together runs beyond what the
//   frame's blocks can take: noise coded at quality 100 takes about 100
//   bytes a block;
// - the entropy-coded data holds more zero bytes than any encoder writes
//   for the frame: a flat picture coded with the fewest bits spends two
//   bits a block, all of them zeros, so a run of zero bytes beyond one for
//   every two blocks ends the walk at its start.
constexpr std::size_t ReadBlock = 1 << 16;
constexpr long long MaxBytesWithoutMarker = 1 << 20;
constexpr long long MaxHeaderBytes = 64LL << 20;
constexpr long long MaxSegments = 1 << 16;
constexpr long long EntropyBytesPerBlock = 256;
constexpr long long EntropySlack = 1 << 20;
constexpr long long ZeroSlack = 64 << 10;

// The first byte from p on that is zero or 0xFF; end when there is none.
// Both are rare in coded data and every byte of a photo is looked at, so
// sixteen are tested at a time: a byte at a time costs a large photo's
// thumbnail as much as a good part of its decode.
const unsigned char* FindZeroOrFF(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i ff = _mm_set1_epi8(char(0xFF));
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, ff)));
        if (mask != 0) return p + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == 0 || *p == 0xFF) return p;
    return end;
}

class TStreamWalk {
public:
    TStreamWalk(int fd, long long limit) : FFd(fd), FLimit(limit) {}
    // Over bytes already in memory, which must outlive the walk. The walk
    // passes end-of-image markers, as a decoder reads both fields of an
    // interlaced frame.
    TStreamWalk(const char* data, qsizetype size)
        : FFd(-1), FLimit(size), FData(QByteArray::fromRawData(data, size)), FAtEnd(true), FWhole(true) {}

    // The walk over bytes in memory: where it ends. Bytes before the first
    // marker are passed as garbage between segments are, since a decoder
    // looking for markers skips them too.
    long long RunInMemory() {
        FPos = 0;
        Walk();
        return std::min<long long>(FEnd, FData.size());
    }

    // False only when the file cannot be read at all.
    bool Run(QByteArray& out) {
        if (!Need(2)) return !FError;
        const auto* b = Bytes();
        if (b[0] != 0xFF || b[1] != 0xD8) {
            // Not a JPEG: libjpeg says so from the first block.
            FBytesRead = FData.size();
            FData.truncate(std::min<qsizetype>(FData.size(), qsizetype(BlockSize)));
            out = std::move(FData);
            return true;
        }
        FPos = 2;
        Walk();
        FBytesRead = FData.size();
        if (FError) return false;
        FData.truncate(qsizetype(std::min<long long>(FEnd, FData.size())));
        out = std::move(FData);
        return true;
    }

    long long BytesRead() const { return FBytesRead; }
    long long Segments() const { return FSegments; }
    // What the scans passed will cost a decoder: their number, and the
    // blocks decoded over all of them as the progress monitor counts them
    // (the output pass of a multi-scan frame included), and the most blocks
    // a frame claimed, every component at full size.
    long long Scans() const { return FScans; }
    long long Work() const { return FWork + (FScans > 1 ? FScanFrameBlocks : 0); }
    long long FrameBlocks() const { return FFrameBlocks; }
    bool MultiScanFrame() const { return FMultiScan; }
    long long MaxFrameBlocksStored() const { return FMaxStoredBlocks; }
    int MaxSide() const { return FMaxSide; }

private:
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(FData.constData()); }

    // Makes count bytes from FPos available; false at the end of the file
    // or of what this read may take.
    bool Need(long long count) {
        if (FPos + count > FLimit) return false;
        while (FPos + count > FData.size()) {
            if (FAtEnd) return false;
            const qsizetype have = FData.size();
            try {
                FData.resize(have + qsizetype(ReadBlock));
            } catch (const std::bad_alloc&) {
                FData.resize(have);
                FAtEnd = true;
                return false;
            }
            ssize_t n;
            do
                n = ::pread(FFd, FData.data() + have, ReadBlock, have);
            while (n < 0 && errno == EINTR);
            FData.resize(have + std::max<qsizetype>(n, 0));
            if (n < 0) FError = true;
            if (n <= 0) FAtEnd = true;
        }
        return true;
    }

    // Entropy-coded data from FPos up to the next 0xFF or the end of what
    // is read; false when it ends the walk (FEnd then says where).
    bool PassEntropyData() {
        const unsigned char* b = Bytes();
        const long long end = FData.size();
        const long long zeroRunLimit = FFrameBlocks / 2 + ZeroSlack;
        const long long zeroLimit = FFrameBlocks + ZeroSlack;
        long long i = FPos;
        for (;;) {
            const long long at = FindZeroOrFF(b + i, b + end) - b;
            if (at > i) FZeroRun = 0;
            i = at;
            if (i == end || b[i] == 0xFF) break;
            for (; i < end && b[i] == 0; ++i) {
                if (FZeroRun++ == 0) FZeroRunStart = i;
                if (FZeroRun > zeroRunLimit || ++FZeros > zeroLimit) {
                    FEnd = FZeroRunStart;
                    return false;
                }
            }
        }
        FEntropyBytes += i - FPos;
        FPos = i;
        return FEntropyBytes <= FFrameBlocks * EntropyBytesPerBlock + EntropySlack;
    }

    void Walk() {
        FEnd = FPos;
        bool inScan = false;
        long long run = 0; // bytes between segments without a marker
        for (;;) {
            FEnd = FPos;
            if (FPos - FEntropyBytes > MaxHeaderBytes) return;
            if (!Need(1)) return;
            if (inScan) {
                if (!PassEntropyData()) return;
                if (FPos == FData.size()) continue;
                FEnd = FPos;
                if (!Need(2)) return;
                const int code = Bytes()[FPos + 1];
                if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
                    // A stuffed 0xFF, or a restart marker: data, and the end
                    // of any run of zeros.
                    FPos += 2;
                    FEntropyBytes += 2;
                    FZeroRun = 0;
                    continue;
                }
                if (code == 0xFF) {
                    ++FPos;
                    ++FEntropyBytes;
                    continue;
                }
                inScan = false;
                run = 0;
            }
            // Between segments: garbage and fill bytes up to a marker code.
            if (Bytes()[FPos] != 0xFF) {
                ++FPos;
                if (++run > MaxBytesWithoutMarker) return;
                continue;
            }
            if (!Need(2)) return;
            const int code = Bytes()[FPos + 1];
            if (code == 0xFF || code == 0x00) {
                FPos += code == 0xFF ? 1 : 2;
                if ((run += 2) > MaxBytesWithoutMarker) return;
                continue;
            }
            run = 0;
            if (++FSegments > MaxSegments) return;
            FPos += 2;
            if (code == 0xD9) {
                FEnd = FPos;
                if (FWhole) continue;
                return;
            }
            if ((code >= 0xD0 && code <= 0xD7) || code == 0x01 || code == 0xD8) continue;
            if (!Need(2)) return;
            const long long length = Bytes()[FPos] << 8 | Bytes()[FPos + 1];
            if (length < 2) return;
            // The segment is not taken when it would pass the bound.
            if (FPos + length - FEntropyBytes > MaxHeaderBytes) return;
            if (IsFrame(code) && Need(8)) {
                FFrameBlocks = std::max(FFrameBlocks, FrameBlocksOf(FPos));
                if (Need(length)) ReadFrameComponents(code, FPos, length);
            }
            if (code == 0xDA && Need(length)) CountScan(FPos, length);
            FPos += length;
            if (code == 0xDA) {
                // No frame before the scan: libjpeg refuses it anyway.
                if (FFrameBlocks == 0) return;
                inScan = true;
                FZeroRun = 0;
            }
        }
    }

    // SOF0-SOF15 and JPEG-LS's SOF55, which other decoders read.
    static bool IsFrame(int code) {
        return (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) || code == 0xF7;
    }

    // A frame header's components with the blocks each holds as a decoder
    // stores them: padded to whole MCUs of the frame's sampling.
    void ReadFrameComponents(int code, long long at, long long length) {
        const unsigned char* b = Bytes() + at;
        FComponents.clear();
        if (length < 8) return;
        const long long height = b[3] << 8 | b[4], width = b[5] << 8 | b[6];
        const int count = std::min<int>(b[7], int((length - 8) / 3));
        int hMax = 1, vMax = 1;
        for (int i = 0; i < count; ++i) {
            hMax = std::max(hMax, b[9 + 3 * i] >> 4);
            vMax = std::max(vMax, b[9 + 3 * i] & 15);
        }
        const long long mcuRows = (height + 8 * vMax - 1) / (8 * vMax);
        const long long mcuColumns = (width + 8 * hMax - 1) / (8 * hMax);
        long long stored = 0;
        for (int i = 0; i < count; ++i) {
            const int h = std::max(b[9 + 3 * i] >> 4, 1), v = std::max(b[9 + 3 * i] & 15, 1);
            // The blocks of one scan of the component (whole rows of its
            // blocks in each MCU row), and those kept for the whole frame.
            const long long columns = (width * h + 8 * hMax - 1) / (8 * hMax);
            FComponents.push_back({b[8 + 3 * i], columns * v * mcuRows});
            stored += mcuColumns * h * mcuRows * v;
        }
        FScanFrameBlocks = stored;
        FMaxStoredBlocks = std::max(FMaxStoredBlocks, stored);
        FMaxSide = std::max<int>(FMaxSide, int(std::max(width, height)));
        FWeight = (code >= 0xC9 && code <= 0xCB) || code >= 0xCD ? ArithmeticWeight : 1;
        FMultiScan = FMultiScan || code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        FFrameScans = 0;
    }

    void CountScan(long long at, long long length) {
        const unsigned char* b = Bytes() + at;
        ++FScans;
        if (++FFrameScans > 1) FMultiScan = true;
        if (length < 3) return;
        const int count = std::min<int>(b[2], int((length - 3) / 2));
        for (int i = 0; i < count; ++i)
            for (const TComponent& c : FComponents)
                if (c.Id == b[3 + 2 * i]) {
                    FWork += c.ScanBlocks * FWeight;
                    break;
                }
    }

    // The blocks a frame header claims: every component at full size, the
    // most any sampling gives.
    long long FrameBlocksOf(long long at) const {
        const unsigned char* b = Bytes() + at;
        const long long height = b[3] << 8 | b[4], width = b[5] << 8 | b[6], comps = b[7];
        return ((width + 7) / 8) * ((height + 7) / 8) * std::max<long long>(comps, 1);
    }

    int FFd;
    long long FLimit;
    QByteArray FData;
    long long FPos = 0;
    long long FEnd = 0;
    long long FFrameBlocks = 0;
    long long FEntropyBytes = 0; // of all scans, stuffing and restart markers included
    long long FZeros = 0;        // zero bytes in entropy-coded data
    long long FZeroRun = 0;
    long long FZeroRunStart = 0;
    long long FSegments = 0; // markers outside entropy-coded data
    long long FBytesRead = 0;
    bool FAtEnd = false;
    bool FError = false;
    bool FWhole = false; // past end-of-image markers

    struct TComponent {
        int Id;
        long long ScanBlocks;
    };
    std::vector<TComponent> FComponents; // of the latest frame header
    long long FScans = 0;
    long long FFrameScans = 0; // since the latest frame header
    long long FWork = 0;
    long long FScanFrameBlocks = 0; // blocks the latest frame stores
    long long FMaxStoredBlocks = 0;
    int FMaxSide = 0;
    int FWeight = 1;
    bool FMultiScan = false;
};

std::atomic<long long> TotalBytesRead{0};
std::atomic<long long> TotalSegments{0};
std::atomic<long long> TotalFrames{0};
std::atomic<long long> TotalFramesRefused{0};
std::atomic<long long> TotalFrameScans{0};
std::atomic<long long> TotalFrameWork{0};

} // namespace

TJPEGDataCheck CheckJPEGData(const char* data, qsizetype size, TJPEGBudget budget) {
    TJPEGDataCheck check;
    if (!data || size <= 0) return check;
    const TBudgetLimits limits = LimitsOf(budget);
    TStreamWalk walk(data, size);
    check.Keep = qsizetype(walk.RunInMemory());
    check.Scans = walk.Scans();
    check.Work = walk.Work();
    // The tests libjpeg's decode makes of a file, before and while it decodes.
    const long long stored = walk.MaxFrameBlocksStored();
    const long long perByte =
        walk.MultiScanFrame() ? PlausibleBlocksPerByteMultiScan : PlausibleBlocksPerByteSingleScan;
    check.Acceptable =
        check.Scans <= MaxScans && check.Work <= limits.Work && walk.MaxSide() <= MaxImageSide &&
        !(walk.MultiScanFrame() && stored * static_cast<long long>(sizeof(JBLOCK)) > limits.Coefficients) &&
        stored <= std::max(AlwaysPlausibleBlocks, static_cast<long long>(check.Keep) * perByte);
    ++TotalFrames;
    if (check.Acceptable) {
        TotalFrameScans += check.Scans;
        TotalFrameWork += check.Work;
    } else {
        ++TotalFramesRefused;
    }
    return check;
}

TJPEGFrameCounts TotalJPEGFrameCounts() {
    return {TotalFrames.load(), TotalFramesRefused.load(), TotalFrameScans.load(), TotalFrameWork.load()};
}

EJPEG::EJPEG(int code) : std::runtime_error("JPEG error #" + std::to_string(code)), FCode(code) {}

EJPEG::EJPEG(const QString& message) : std::runtime_error(message.toStdString()) {}

TJPEGImage::TJPEGImage() : FPaletteDisplay(PaletteDefault.load()) {}

void TJPEGImage::SetDefaultPaletteDisplay(bool palette) {
    PaletteDefault.store(palette);
}
bool TJPEGImage::DefaultPaletteDisplay() {
    return PaletteDefault.load();
}

TJPEGReadCounts TJPEGImage::TotalReadCounts() {
    return {TotalBytesRead.load(), TotalSegments.load()};
}

void TJPEGImage::LoadFromFile(const QString& fileName) {
    const int fd = OpenRegularFile(fileName);
    if (fd < 0) throw EJPEG(QStringLiteral("Cannot open file \"%1\"").arg(ShownName(fileName)));
    QByteArray data;
    TStreamWalk walk(fd, LimitsOf(FBudget).ReadBytes);
    const bool ok = walk.Run(data);
    ::close(fd);
    FReadCounts = {walk.BytesRead(), walk.Segments()};
    TotalBytesRead += FReadCounts.BytesRead;
    TotalSegments += FReadCounts.Segments;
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

void TJPEGImage::SetBudget(TJPEGBudget budget) {
    if (budget == FBudget) return;
    FBudget = budget;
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
    job.limits = LimitsOf(FBudget);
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
    job.limits = LimitsOf(FBudget);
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
