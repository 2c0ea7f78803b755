// The AVIFile-shaped entry points and the module table they are found in.
//
// FFmpeg's libraries are opened by soname the first time a frame decoder or
// a question about a codec needs them, never at start: libavcodec alone
// brings about a hundred libraries for the dynamic loader to map and
// relocate, a cost every process would pay. When one of them or one of its
// functions is missing, the module is missing from then on, as if
// LUMISCOPE_NO_AVIFILE=1 had been set.
//
// Files and streams are reference-counted objects over the parsed headers;
// a frame decoder owns its own descriptor, libavformat demuxer (forced to
// AVI, reading through our descriptor so no protocol or probing is involved)
// and libavcodec decoder. Positions are frame indexes from the stream's
// first frame; a position between two stored frames (a dropped frame) gives
// the earlier one, as a player expects.
#include "platform/AVIFile.h"

#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/JPEGImage.h"
#include "platform/NativeNames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

namespace lumi::platform {

namespace {

// Every FFmpeg function used, with the library that exports it. The table's
// slots take the type of the declaration, so a changed signature breaks the
// build instead of the call.
#define LUMI_FFMPEG_FUNCTIONS(X)                                                                             \
    X(LibAVUtil, av_log_set_level)                                                                           \
    X(LibAVUtil, av_max_alloc)                                                                               \
    X(LibAVUtil, av_malloc)                                                                                  \
    X(LibAVUtil, av_free)                                                                                    \
    X(LibAVUtil, av_freep)                                                                                   \
    X(LibAVUtil, av_frame_alloc)                                                                             \
    X(LibAVUtil, av_frame_free)                                                                              \
    X(LibAVUtil, av_frame_unref)                                                                             \
    X(LibSwScale, sws_getCachedContext)                                                                      \
    X(LibSwScale, sws_scale)                                                                                 \
    X(LibSwScale, sws_freeContext)                                                                           \
    X(LibAVCodec, avcodec_descriptor_get)                                                                    \
    X(LibAVCodec, avcodec_find_decoder)                                                                      \
    X(LibAVCodec, avcodec_alloc_context3)                                                                    \
    X(LibAVCodec, avcodec_parameters_to_context)                                                             \
    X(LibAVCodec, avcodec_open2)                                                                             \
    X(LibAVCodec, avcodec_free_context)                                                                      \
    X(LibAVCodec, avcodec_send_packet)                                                                       \
    X(LibAVCodec, avcodec_receive_frame)                                                                     \
    X(LibAVCodec, avcodec_flush_buffers)                                                                     \
    X(LibAVCodec, av_packet_alloc)                                                                           \
    X(LibAVCodec, av_packet_free)                                                                            \
    X(LibAVCodec, av_packet_unref)                                                                           \
    X(LibAVCodec, av_shrink_packet)                                                                          \
    X(LibAVFormat, avformat_get_riff_video_tags)                                                             \
    X(LibAVFormat, av_codec_get_id)                                                                          \
    X(LibAVFormat, av_find_input_format)                                                                     \
    X(LibAVFormat, avio_alloc_context)                                                                       \
    X(LibAVFormat, avio_context_free)                                                                        \
    X(LibAVFormat, avformat_alloc_context)                                                                   \
    X(LibAVFormat, avformat_open_input)                                                                      \
    X(LibAVFormat, avformat_close_input)                                                                     \
    X(LibAVFormat, av_read_frame)                                                                            \
    X(LibAVFormat, av_seek_frame)

struct TFFmpeg {
#define LUMI_FFMPEG_SLOT(library, name) decltype(&::name) name = nullptr;
    LUMI_FFMPEG_FUNCTIONS(LUMI_FFMPEG_SLOT)
#undef LUMI_FFMPEG_SLOT
};

// In the order they are opened: each after those it needs.
enum TFFmpegLibrary { LibAVUtil, LibSwScale, LibAVCodec, LibAVFormat, FFmpegLibraryCount };

std::string Soname(TFFmpegLibrary library) {
    switch (library) {
    case LibAVUtil:
        return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR);
    case LibSwScale:
        return "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
    case LibAVCodec:
        return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    case LibAVFormat:
        return "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    case FFmpegLibraryCount:
        break;
    }
    return {};
}

std::atomic<bool> FFmpegFailed{false};

struct TBrokenName {
    std::mutex Lock;
    std::string Prefix;
};
TBrokenName& Broken() {
    static TBrokenName broken;
    return broken;
}

// The name the loader asks for: one the test seam broke gets a suffix no
// library or symbol has.
std::string LoaderName(std::string name) {
    TBrokenName& broken = Broken();
    std::lock_guard<std::mutex> lock(broken.Lock);
    if (!broken.Prefix.empty() && name.compare(0, broken.Prefix.size(), broken.Prefix) == 0)
        name += ".missing";
    return name;
}

// No single buffer of libavformat or libavcodec may exceed this: a frame
// within the budget in the widest pixel format fits, while a few bytes
// claiming a huge chunk, table or picture fail at their allocation.
constexpr std::size_t MaxLibraryBlock = std::size_t(MaxAVIFramePixels) * 16;

const TFFmpeg* LoadFFmpeg() {
    // The libraries stay loaded for the life of the process, also when one
    // of them or a function is missing: their own start code may have run.
    void* handles[FFmpegLibraryCount] = {};
    for (int i = 0; i < FFmpegLibraryCount; ++i) {
        handles[i] = ::dlopen(LoaderName(Soname(TFFmpegLibrary(i))).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return nullptr;
    }
    static TFFmpeg av;
    bool all = true;
#define LUMI_FFMPEG_BIND(library, name)                                                                      \
    av.name = reinterpret_cast<decltype(av.name)>(::dlsym(handles[library], LoaderName(#name).c_str()));     \
    all = all && av.name != nullptr;
    LUMI_FFMPEG_FUNCTIONS(LUMI_FFMPEG_BIND)
#undef LUMI_FFMPEG_BIND
    if (!all) return nullptr;
    av.av_log_set_level(AV_LOG_QUIET);
    av.av_max_alloc(MaxLibraryBlock);
    return &av;
}

// The loaded libraries, or null (and the module missing from now on).
const TFFmpeg* FFmpeg() {
    static const TFFmpeg* const loaded = [] {
        const TFFmpeg* av = LoadFFmpeg();
        if (!av) FFmpegFailed = true;
        return av;
    }();
    return loaded;
}

std::atomic<int> InitCount{0};
std::atomic<int> LiveObjects{0};
std::atomic<bool> MissingSeam{false};

// Function-local, so that unit start code elsewhere may bind the module
// before this file's own statics would have been set up.
struct THiddenEntry {
    std::mutex Lock;
    std::string Name;
};
THiddenEntry& Hidden() {
    static THiddenEntry hidden;
    return hidden;
}

// Counts a live file, stream or decoder for the leak checks of the tests.
struct TLive {
    TLive() { ++LiveObjects; }
    ~TLive() { --LiveObjects; }
    TLive(const TLive&) = delete;
    TLive& operator=(const TLive&) = delete;
};

struct TParsedFile {
    std::string Path; // native name
    TAVIHeaders Headers;
};
using TParsedPtr = std::shared_ptr<const TParsedFile>;

constexpr int DecoderBufferSize = 65536;
// Frames further ahead than this are reached by seeking, not decoding through.
constexpr std::int64_t DecodeThroughLimit = 64;
constexpr int MaxConsecutiveErrors = 64;

bool Initialized() {
    return InitCount.load() > 0;
}

bool IsUncompressed(const TAVIStreamHeader& s) {
    return s.HasBitmapInfo &&
           (s.BitmapInfo.biCompression == BI_RGB || s.BitmapInfo.biCompression == BI_BITFIELDS);
}

// Intra-only codings (every frame a key frame), as libavcodec describes them.
bool IsIntraOnly(const TAVIStreamHeader& s) {
    if (IsUncompressed(s)) return true;
    if (!s.HasBitmapInfo) return false;
    const TFFmpeg* av = FFmpeg();
    if (!av) return false;
    const AVCodecTag* const tags[] = {av->avformat_get_riff_video_tags(), nullptr};
    const AVCodecID id = av->av_codec_get_id(tags, s.BitmapInfo.biCompression);
    const AVCodecDescriptor* d = av->avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

DWORD FileCaps(const TAVIHeaders& h) {
    DWORD caps = AVIFILECAPS_CANREAD;
    bool anyVideo = false, allIntra = true, allRaw = true;
    for (const auto& s : h.Streams) {
        if (s.Type != streamtypeVIDEO) continue;
        anyVideo = true;
        allIntra = allIntra && IsIntraOnly(s);
        allRaw = allRaw && IsUncompressed(s);
    }
    if (anyVideo && allIntra) caps |= AVIFILECAPS_ALLKEYFRAMES;
    if (anyVideo && allRaw) caps |= AVIFILECAPS_NOCOMPRESSION;
    return caps;
}

// The frame rectangle; an empty or oversized one is taken from the format.
RECT FrameRect(const TAVIStreamHeader& s) {
    RECT r{s.Frame.Left, s.Frame.Top, s.Frame.Right, s.Frame.Bottom};
    const bool usable = r.right > r.left && r.bottom > r.top && r.right - r.left <= MaxAVIFrameDimension &&
                        r.bottom - r.top <= MaxAVIFrameDimension;
    if (!usable && s.HasBitmapInfo) {
        const std::int64_t h = s.BitmapInfo.biHeight;
        r = RECT{0, 0, s.BitmapInfo.biWidth, static_cast<LONG>(h < 0 ? -h : h)};
    }
    return r;
}

// The most pixels a decoded frame of stream s may have: what the headers
// claim, with some slack, within the frame budget. The decoder checks every
// frame's size against it before it allocates the picture.
std::int64_t AllowedFramePixels(const TAVIHeaders& h, const TAVIStreamHeader& s) {
    const auto area = [](std::int64_t w, std::int64_t h) {
        if (h < 0) h = -h;
        return std::clamp<std::int64_t>(w, 0, MaxAVIFrameDimension) *
               std::clamp<std::int64_t>(h, 0, MaxAVIFrameDimension);
    };
    std::int64_t claimed = area(h.Main.Width, h.Main.Height);
    if (s.HasBitmapInfo) claimed = std::max(claimed, area(s.BitmapInfo.biWidth, s.BitmapInfo.biHeight));
    const std::int64_t frameW = std::int64_t(s.Frame.Right) - s.Frame.Left;
    const std::int64_t frameH = std::int64_t(s.Frame.Bottom) - s.Frame.Top;
    if (frameW > 0 && frameH > 0) claimed = std::max(claimed, area(frameW, frameH));
    return std::min(MaxAVIFramePixels, std::max(claimed * AVIFrameSizeSlack, AVIFrameSizeFloor));
}

template <class T> HRESULT CopyInfo(const T& info, void* dest, LONG size) {
    if (!dest || size < 0) return AVIERR_BADPARAM;
    std::memcpy(dest, &info, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof info));
    return AVIERR_OK;
}

void CopyText(char (&dest)[64], const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof dest - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = 0;
}

bool ModeIsReadOnly(UINT mode) {
    return (mode & (OF_WRITE | OF_READWRITE | OF_CREATE)) == 0;
}

} // namespace

struct TAVIFileObject {
    TLive Live;
    std::atomic<ULONG> Refs{1};
    TParsedPtr Data;
};

struct TAVIStreamObject {
    TLive Live;
    std::atomic<ULONG> Refs{1};
    TParsedPtr Data;
    std::size_t Index = 0; // into Data->Headers.Streams
};

struct TAVIGetFrameObject {
    TLive Live;
    const TFFmpeg* Av = nullptr;
    TParsedPtr Data;
    std::size_t Index = 0;

    int Fd = -1;
    std::int64_t FileSize = 0;
    std::int64_t Pos = 0;
    AVIOContext* Io = nullptr;
    AVFormatContext* Format = nullptr;
    AVCodecContext* Codec = nullptr;
    AVPacket* Packet = nullptr;
    SwsContext* Sws = nullptr;
    int Stream = -1; // libavformat's index of our stream
    std::int64_t StartPts = 0;
    std::int64_t MaxPixels = 0; // of a decoded frame
    bool JPEGFrames = false;    // each packet is JPEG data with its markers

    AVFrame* Cur = nullptr; // latest decoded frame at or before the position asked
    std::int64_t CurIdx = -1;
    AVFrame* Ahead = nullptr; // a decoded frame beyond the position asked
    std::int64_t AheadIdx = -1;
    std::int64_t NextSeq = 0; // index of the next frame when it carries no time stamp
    bool Draining = false;

    std::vector<unsigned char> Dib;
    std::int64_t DibPos = -1;     // position last handed out
    std::int64_t DibPicture = -1; // index of the frame whose picture Dib holds

    ~TAVIGetFrameObject() {
        if (Av) {
            Av->av_frame_free(&Cur);
            Av->av_frame_free(&Ahead);
            Av->av_packet_free(&Packet);
            Av->sws_freeContext(Sws);
            Av->avcodec_free_context(&Codec);
            Av->avformat_close_input(&Format);
            if (Io) Av->av_freep(&Io->buffer);
            Av->avio_context_free(&Io);
        }
        if (Fd >= 0) ::close(Fd);
    }

    static int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<TAVIGetFrameObject*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(self->Fd, buf, static_cast<std::size_t>(size), self->Pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(EIO);
            if (n == 0) return AVERROR_EOF;
            self->Pos += n;
            return static_cast<int>(n);
        }
    }

    static std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<TAVIGetFrameObject*>(opaque);
        if (whence & AVSEEK_SIZE) return self->FileSize;
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = self->Pos;
            break;
        case SEEK_END:
            base = self->FileSize;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
        self->Pos = base + offset;
        return self->Pos;
    }

    bool Open() {
        const TAVIStreamHeader& ours = Data->Headers.Streams[Index];
        if (ours.Type != streamtypeVIDEO) return false;
        // Our stream's rank among the video streams; libavformat lists them in file order too.
        int rank = 0;
        for (std::size_t i = 0; i < Index; ++i)
            rank += Data->Headers.Streams[i].Type == streamtypeVIDEO;

        Fd = OpenRegularFile(PathFromNative(QByteArray::fromStdString(Data->Path)));
        if (Fd < 0) return false;
        const auto st = DescriptorStatus(Fd);
        if (!st) return false;
        FileSize = st->Size;

        auto* buffer = static_cast<unsigned char*>(Av->av_malloc(DecoderBufferSize));
        if (!buffer) return false;
        Io = Av->avio_alloc_context(buffer, DecoderBufferSize, 0, this, &ReadPacket, nullptr, &SeekPacket);
        if (!Io) {
            Av->av_free(buffer);
            return false;
        }
        Format = Av->avformat_alloc_context();
        if (!Format) return false;
        Format->pb = Io;
        Format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // On failure the context is freed and the pointer cleared; Io stays ours.
        if (Av->avformat_open_input(&Format, "", Av->av_find_input_format("avi"), nullptr) < 0) return false;

        for (unsigned i = 0; i < Format->nb_streams; ++i) {
            AVStream* s = Format->streams[i];
            s->discard = AVDISCARD_ALL;
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rank-- == 0 && Stream < 0) Stream = int(i);
        }
        if (Stream < 0) return false;
        AVStream* st2 = Format->streams[Stream];
        st2->discard = AVDISCARD_DEFAULT;
        const AVCodecParameters* par = st2->codecpar;
        if (par->width > MaxAVIFrameDimension || par->height > MaxAVIFrameDimension) return false;
        MaxPixels = AllowedFramePixels(Data->Headers, ours);
        if (std::int64_t(par->width) * par->height > MaxPixels) return false;
        StartPts = st2->start_time != AV_NOPTS_VALUE ? st2->start_time : 0;

        const AVCodec* decoder = Av->avcodec_find_decoder(par->codec_id);
        if (!decoder) return false;
        Codec = Av->avcodec_alloc_context3(decoder);
        if (!Codec || Av->avcodec_parameters_to_context(Codec, par) < 0) return false;
        // These codings' packets are JPEG streams, which get the bounds of a JPEG file.
        JPEGFrames = par->codec_id == AV_CODEC_ID_MJPEG || par->codec_id == AV_CODEC_ID_LJPEG ||
                     par->codec_id == AV_CODEC_ID_JPEGLS || par->codec_id == AV_CODEC_ID_SMVJPEG;
        Codec->thread_count = 1;
        // The decoder refuses a frame beyond this before allocating it.
        Codec->max_pixels = MaxPixels;
        if (Av->avcodec_open2(Codec, decoder, nullptr) < 0) return false;
        Packet = Av->av_packet_alloc();
        return Packet != nullptr;
    }

    // The next decoded frame into out with its index, or false at the end or
    // when the data cannot be decoded any further.
    bool DecodeNext(AVFrame*& out, std::int64_t& index) {
        if (!out) out = Av->av_frame_alloc();
        if (!out) return false;
        int errors = 0;
        for (;;) {
            int r = Av->avcodec_receive_frame(Codec, out);
            if (r == 0) {
                const std::int64_t ts = out->best_effort_timestamp;
                if (ts != AV_NOPTS_VALUE)
                    index = ts - StartPts;
                else if (NextSeq >= 0)
                    index = NextSeq;
                else
                    return false;
                NextSeq = index + 1;
                return true;
            }
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN) && ++errors > MaxConsecutiveErrors) return false;
            if (Draining) return false;
            r = Av->av_read_frame(Format, Packet);
            if (r < 0) {
                Draining = true;
                Av->avcodec_send_packet(Codec, nullptr);
                continue;
            }
            // An empty chunk is a dropped frame; an empty packet would also
            // mean "end of data" to the decoder.
            if (Packet->stream_index == Stream && Packet->size > 0 && !WithinJPEGBounds()) {
                // Refused before the decoder spends anything on it, as a file would be.
                Av->av_packet_unref(Packet);
                if (++errors > MaxConsecutiveErrors) return false;
                continue;
            }
            if (Packet->stream_index == Stream && Packet->size > 0) {
                if (Av->avcodec_send_packet(Codec, Packet) < 0 && ++errors > MaxConsecutiveErrors) {
                    Av->av_packet_unref(Packet);
                    return false;
                }
            }
            Av->av_packet_unref(Packet);
        }
    }

    // A JPEG frame passes the checks a JPEG file gets at a thumbnail's
    // budget (a player decodes many frames a second), and the decoder
    // takes only what the walk of its markers kept.
    bool WithinJPEGBounds() {
        if (!JPEGFrames) return true;
        const TJPEGDataCheck check =
            CheckJPEGData(reinterpret_cast<const char*>(Packet->data), Packet->size, jbThumbnail);
        if (!check.Acceptable || check.Keep <= 0) return false;
        if (check.Keep < Packet->size) Av->av_shrink_packet(Packet, int(check.Keep));
        return true;
    }

    bool SeekTo(std::int64_t position) {
        if (Av->av_seek_frame(Format, Stream, StartPts + position, AVSEEK_FLAG_BACKWARD) < 0 &&
            Av->av_seek_frame(Format, Stream, StartPts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        Av->avcodec_flush_buffers(Codec);
        Draining = false;
        Av->av_frame_unref(Cur);
        Av->av_frame_unref(Ahead);
        CurIdx = AheadIdx = -1;
        NextSeq = -1; // unknown until a frame carries its time stamp
        return true;
    }

    bool Convert(const AVFrame* f, std::int64_t pictureIndex) {
        if (DibPicture == pictureIndex && !Dib.empty()) return true;
        const int w = f->width, h = f->height;
        if (w <= 0 || h <= 0 || w > MaxAVIFrameDimension || h > MaxAVIFrameDimension) return false;
        if (std::int64_t(w) * h > MaxPixels) return false;
        const auto fmt = static_cast<AVPixelFormat>(f->format);
        const bool indexed = fmt == AV_PIX_FMT_PAL8 || fmt == AV_PIX_FMT_GRAY8;
        const int bits = indexed ? 8 : 24;
        const std::size_t stride = ((std::size_t(w) * bits + 31) / 32) * 4;
        const std::size_t colors = indexed ? 256 : 0;
        const std::size_t header = sizeof(BITMAPINFOHEADER) + colors * 4;
        try {
            Dib.assign(header + stride * std::size_t(h), 0);
        } catch (const std::bad_alloc&) {
            Dib.clear();
            return false;
        }
        DibPicture = -1;
        BITMAPINFOHEADER bi;
        bi.biSize = sizeof bi;
        bi.biWidth = w;
        bi.biHeight = h; // bottom-up, as DIBs are by default
        bi.biPlanes = 1;
        bi.biBitCount = static_cast<WORD>(bits);
        bi.biCompression = BI_RGB;
        bi.biSizeImage = static_cast<DWORD>(stride * std::size_t(h));
        bi.biClrUsed = static_cast<DWORD>(colors);
        std::memcpy(Dib.data(), &bi, sizeof bi);
        unsigned char* pixels = Dib.data() + header;

        if (indexed) {
            unsigned char* quad = Dib.data() + sizeof bi;
            for (int i = 0; i < 256; ++i, quad += 4) {
                if (fmt == AV_PIX_FMT_PAL8) {
                    // The palette is native 32-bit ARGB; a colour table entry is B, G, R, 0.
                    std::uint32_t argb;
                    std::memcpy(&argb, f->data[1] + 4 * i, 4);
                    quad[0] = argb & 0xFF;
                    quad[1] = (argb >> 8) & 0xFF;
                    quad[2] = (argb >> 16) & 0xFF;
                } else {
                    quad[0] = quad[1] = quad[2] = static_cast<unsigned char>(i);
                }
            }
            for (int y = 0; y < h; ++y)
                std::memcpy(pixels + stride * std::size_t(h - 1 - y),
                            f->data[0] + std::ptrdiff_t(y) * f->linesize[0], std::size_t(w));
        } else {
            Sws = Av->sws_getCachedContext(Sws, w, h, fmt, w, h, AV_PIX_FMT_BGR24,
                                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                           nullptr, nullptr);
            if (!Sws) return false;
            // Convert into the last row and step upwards, so the rows land bottom-up.
            std::uint8_t* dst[4] = {pixels + stride * std::size_t(h - 1), nullptr, nullptr, nullptr};
            int dstStride[4] = {-static_cast<int>(stride), 0, 0, 0};
            if (Av->sws_scale(Sws, f->data, f->linesize, 0, h, dst, dstStride) != h) return false;
        }
        DibPicture = pictureIndex;
        return true;
    }

    void* Frame(std::int64_t position) {
        if (position < 0) return nullptr;
        if (position == DibPos && !Dib.empty()) return Dib.data();
        DibPos = -1;
        const bool started = CurIdx >= 0 || AheadIdx >= 0;
        if (started && (position < CurIdx || position > std::max(CurIdx, AheadIdx) + DecodeThroughLimit) &&
            !SeekTo(position))
            return nullptr;
        for (;;) {
            if (CurIdx == position) return Hand(Cur, CurIdx, position);
            AVFrame* next = nullptr;
            std::int64_t nextIdx = -1;
            if (AheadIdx >= 0) {
                std::swap(next, Ahead);
                nextIdx = AheadIdx;
                AheadIdx = -1;
            } else if (!DecodeNext(next, nextIdx)) {
                Av->av_frame_free(&next);
                return nullptr;
            }
            if (nextIdx <= position) {
                Av->av_frame_free(&Cur);
                Cur = next;
                CurIdx = nextIdx;
                continue;
            }
            if (CurIdx >= 0) {
                // No stored frame at this position: the earlier picture stays.
                Av->av_frame_free(&Ahead);
                Ahead = next;
                AheadIdx = nextIdx;
                return Hand(Cur, CurIdx, position);
            }
            // The stream's first frame lies beyond the position asked.
            Av->av_frame_free(&Cur);
            Cur = next;
            CurIdx = nextIdx;
            return Hand(Cur, CurIdx, position);
        }
    }

    void* Hand(const AVFrame* f, std::int64_t pictureIndex, std::int64_t position) {
        if (!Convert(f, pictureIndex)) return nullptr;
        DibPos = position;
        return Dib.data();
    }
};

namespace {

// --- entry points ---------------------------------------------------------

void EntryAVIFileInit() {
    ++InitCount;
}

void EntryAVIFileExit() {
    int n = InitCount.load();
    while (n > 0 && !InitCount.compare_exchange_weak(n, n - 1)) {
    }
}

HRESULT OpenParsed(const char* fileName, UINT mode, TParsedPtr& out) {
    if (!Initialized()) return CO_E_NOTINITIALIZED;
    if (!fileName) return AVIERR_BADPARAM;
    if (!ModeIsReadOnly(mode)) return AVIERR_READONLY;
    auto parsed = std::make_shared<TParsedFile>();
    parsed->Path = fileName;
    const QString name = PathFromNative(QByteArrayView(fileName));
    if (!IsRegularFile(name)) return AVIERR_FILEOPEN;
    if (!ReadAVIHeaders(name, parsed->Headers)) return AVIERR_BADFORMAT;
    out = std::move(parsed);
    return AVIERR_OK;
}

HRESULT EntryAVIFileOpen(PAVIFILE* file, const char* fileName, UINT mode, const void*) {
    if (!file) return AVIERR_BADPARAM;
    *file = nullptr;
    TParsedPtr parsed;
    if (HRESULT r = OpenParsed(fileName, mode, parsed); r != AVIERR_OK) return r;
    auto* f = new (std::nothrow) TAVIFileObject;
    if (!f) return AVIERR_MEMORY;
    f->Data = std::move(parsed);
    *file = f;
    return AVIERR_OK;
}

HRESULT EntryAVIFileInfo(PAVIFILE file, AVIFILEINFO* info, LONG size) {
    if (!file) return AVIERR_BADHANDLE;
    const TAVIHeaders& h = file->Data->Headers;
    AVIFILEINFO fi;
    fi.dwMaxBytesPerSec = h.Main.MaxBytesPerSec;
    fi.dwFlags = h.Main.Flags;
    fi.dwCaps = FileCaps(h);
    fi.dwStreams = static_cast<DWORD>(h.Streams.size());
    fi.dwSuggestedBufferSize = h.Main.SuggestedBufferSize;
    fi.dwWidth = h.Main.Width;
    fi.dwHeight = h.Main.Height;
    // Writers that leave the main header's size empty still describe the video stream.
    if (fi.dwWidth == 0 && fi.dwHeight == 0) {
        for (const auto& s : h.Streams) {
            if (s.Type != streamtypeVIDEO) continue;
            const RECT r = FrameRect(s);
            if (r.right > r.left && r.bottom > r.top) {
                fi.dwWidth = static_cast<DWORD>(r.right - r.left);
                fi.dwHeight = static_cast<DWORD>(r.bottom - r.top);
            }
            break;
        }
    }
    // The file's time base is the frame period in microseconds.
    fi.dwScale = h.Main.MicroSecPerFrame;
    fi.dwRate = 1000000;
    fi.dwLength = h.Main.TotalFrames;
    CopyText(fi.szFileType, AVIFileTypeText);
    return CopyInfo(fi, info, size);
}

HRESULT EntryAVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, FOURCC type, LONG index) {
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file) return AVIERR_BADHANDLE;
    if (index < 0) return AVIERR_NODATA;
    const auto& streams = file->Data->Headers.Streams;
    LONG seen = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (type != 0 && streams[i].Type != type) continue;
        if (seen++ != index) continue;
        auto* s = new (std::nothrow) TAVIStreamObject;
        if (!s) return AVIERR_MEMORY;
        s->Data = file->Data;
        s->Index = i;
        *stream = s;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

ULONG EntryAVIFileRelease(PAVIFILE file) {
    if (!file) return 0;
    const ULONG left = --file->Refs;
    if (left == 0) delete file;
    return left;
}

HRESULT EntryAVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size) {
    if (!stream) return AVIERR_BADHANDLE;
    const TAVIStreamHeader& s = stream->Data->Headers.Streams[stream->Index];
    AVISTREAMINFO si;
    si.fccType = s.Type;
    si.fccHandler = s.Handler;
    si.dwFlags = s.Flags;
    si.wPriority = s.Priority;
    si.wLanguage = s.Language;
    si.dwScale = s.Scale;
    si.dwRate = s.Rate;
    si.dwStart = s.Start;
    si.dwLength = s.Length;
    si.dwInitialFrames = s.InitialFrames;
    si.dwSuggestedBufferSize = s.SuggestedBufferSize;
    si.dwQuality = s.Quality;
    si.dwSampleSize = s.SampleSize;
    si.rcFrame = FrameRect(s);
    CopyText(si.szName, s.Name);
    return CopyInfo(si, info, size);
}

ULONG EntryAVIStreamRelease(PAVISTREAM stream) {
    if (!stream) return 0;
    const ULONG left = --stream->Refs;
    if (left == 0) delete stream;
    return left;
}

HRESULT EntryAVIStreamOpenFromFile(PAVISTREAM* stream, const char* fileName, FOURCC type, LONG index,
                                   UINT mode, const void* handler) {
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    PAVIFILE file = nullptr;
    if (HRESULT r = EntryAVIFileOpen(&file, fileName, mode, handler); r != AVIERR_OK) return r;
    const HRESULT r = EntryAVIFileGetStream(file, stream, type, index);
    EntryAVIFileRelease(file);
    return r;
}

PGETFRAME EntryAVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    if (!stream || wanted) return nullptr;
    auto decoder = std::unique_ptr<TAVIGetFrameObject>(new (std::nothrow) TAVIGetFrameObject);
    if (!decoder) return nullptr;
    decoder->Av = FFmpeg();
    if (!decoder->Av) return nullptr;
    decoder->Data = stream->Data;
    decoder->Index = stream->Index;
    if (!decoder->Open()) return nullptr;
    return decoder.release();
}

void* EntryAVIStreamGetFrame(PGETFRAME decoder, LONG position) {
    return decoder ? decoder->Frame(position) : nullptr;
}

HRESULT EntryAVIStreamGetFrameClose(PGETFRAME decoder) {
    if (!decoder) return AVIERR_BADHANDLE;
    delete decoder;
    return AVIERR_OK;
}

struct TEntry {
    const char* Name;
    TProc Proc;
};

template <class F> TProc P(F* f) {
    return reinterpret_cast<TProc>(f);
}

} // namespace

struct TModule {
    const char* Name;
    const TEntry* Entries;
    std::size_t Count;
};

namespace {

const TModule& AVIFileModule() {
    static const TEntry entries[] = {
        {"AVIFileInit", P(&EntryAVIFileInit)},
        {"AVIFileExit", P(&EntryAVIFileExit)},
        {"AVIFileOpen", P(&EntryAVIFileOpen)},
        {"AVIFileInfo", P(&EntryAVIFileInfo)},
        {"AVIFileGetStream", P(&EntryAVIFileGetStream)},
        {"AVIFileRelease", P(&EntryAVIFileRelease)},
        {"AVIStreamInfo", P(&EntryAVIStreamInfo)},
        {"AVIStreamRelease", P(&EntryAVIStreamRelease)},
        {"AVIStreamOpenFromFile", P(&EntryAVIStreamOpenFromFile)},
        {"AVIStreamGetFrameOpen", P(&EntryAVIStreamGetFrameOpen)},
        {"AVIStreamGetFrame", P(&EntryAVIStreamGetFrame)},
        {"AVIStreamGetFrameClose", P(&EntryAVIStreamGetFrameClose)},
    };
    static const TModule module{AVIFileModuleName, entries, std::size(entries)};
    return module;
}

bool MissingByEnvironment() {
    const char* v = std::getenv("LUMISCOPE_NO_AVIFILE");
    return v && std::strcmp(v, "1") == 0;
}

bool Missing() {
    return MissingSeam.load() || MissingByEnvironment() || FFmpegFailed.load();
}
} // namespace

HMODULE LoadModule(const char* name) {
    if (!name || QByteArray(name).compare(AVIFileModuleName, Qt::CaseInsensitive) != 0) return nullptr;
    if (Missing()) return nullptr;
    return &AVIFileModule();
}

TProc FindEntryPoint(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    {
        THiddenEntry& hidden = Hidden();
        std::lock_guard<std::mutex> lock(hidden.Lock);
        if (!hidden.Name.empty() && hidden.Name == name) return nullptr;
    }
    for (std::size_t i = 0; i < module->Count; ++i)
        if (std::strcmp(module->Entries[i].Name, name) == 0) return module->Entries[i].Proc;
    return nullptr;
}

bool FreeModule(HMODULE module) {
    return module != nullptr;
}

void SetAVIFileMissing(bool missing) {
    MissingSeam = missing;
}

void SetAVIFileEntryHidden(const char* name) {
    THiddenEntry& hidden = Hidden();
    std::lock_guard<std::mutex> lock(hidden.Lock);
    hidden.Name = name ? name : "";
}

void SetAVIFileLibraryNameBroken(const char* prefix) {
    TBrokenName& broken = Broken();
    std::lock_guard<std::mutex> lock(broken.Lock);
    broken.Prefix = prefix ? prefix : "";
}

bool AVIFileLibrariesFailed() {
    return FFmpegFailed.load();
}

int AVIFileLiveObjects() {
    return LiveObjects.load();
}

int AVIFileInitCount() {
    return InitCount.load();
}

} // namespace lumi::platform
