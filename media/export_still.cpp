/*
 * Encodes one planar picture as a JPEG and delivers it to memory or to a new file. The parameters
 * are checked, an encoder is opened, and its frame either borrows the caller's planes or holds a
 * copy stretched to full range; one packet is then taken out. The output length is zeroed first
 * and set last, so every early return after that reads as a failure.
 */
#include "media/export_still.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "media/codec_open_lock.h"
#include "media/export_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {
constexpr int64_t kBitRate = 400000;
constexpr int kFormatYuvj422p = 13;
// The decoder's limited-range 4:2:0 (black 16, white 235): a JPEG is full range.
constexpr int kFormatYuv420p = 0;

// Owns the FFmpeg objects, so that each early return frees whatever was allocated; members still
// null are harmless.
struct still_encoder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~still_encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (context) {
            std::lock_guard<std::mutex> hold(codec_open_lock());
            avcodec_free_context(&context);
        }
    }
};

bool usable(const _EXPORT_IMG_PARAM& p) {
    if (p.width <= 0 || p.height <= 0) return false;
    // 4:2:0 and 4:2:2 both halve chroma across, so one width test serves both: 5 pixels need 3
    // bytes.
    const int cw = (p.width + 1) / 2;
    return p.planes[0] && p.planes[1] && p.planes[2] && p.linesize[0] >= p.width &&
           p.linesize[1] >= cw && p.linesize[2] >= cw;
}

// The whole JPEG or nothing, in a file of its own: a cut file is removed.
bool write_file(const char* path, const uint8_t* bytes, size_t size) {
    std::string taken;
    const int fd = create_export_file(path, &taken);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        // An interrupted call wrote nothing, so the same span is tried again; a short write
        // advances `done` and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = ::close(fd) == 0;
    if (done == size && closed) return true;
    // `taken`, not `path`: when `path` was already in use the bytes went to a numbered name, and
    // removing `path` would delete an older file.
    std::remove(taken.c_str());
    return false;
}

// Limited-range samples stretched to full range into `out`, at the picture's size, so
// that blacks and whites look as on screen to a decoder that reads the JPEG as JFIF.
bool to_full_range(const _EXPORT_IMG_PARAM& p, AVFrame* out) {
    // av_frame_get_buffer sizes the planes from format, width and height, so these come first.
    out->format = AV_PIX_FMT_YUV420P;
    out->width = p.width;
    out->height = p.height;
    if (av_frame_get_buffer(out, 0) < 0) return false;
    // The context is built by options because the ranges must be known before sws_init_context.
    // Luma 16 becomes 0, 235 becomes 255, and 126 becomes (126 - 16) * 255 / 219, about 128. The
    // size does not change, so point sampling loses no detail.
    SwsContext* scaler = sws_alloc_context();
    if (!scaler) return false;
    av_opt_set_int(scaler, "srcw", p.width, 0);
    av_opt_set_int(scaler, "srch", p.height, 0);
    av_opt_set_int(scaler, "src_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "src_range", 0, 0);
    av_opt_set_int(scaler, "dstw", p.width, 0);
    av_opt_set_int(scaler, "dsth", p.height, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler, "dst_range", 1, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_POINT | SWS_ACCURATE_RND, 0);
    bool ok = sws_init_context(scaler, nullptr, nullptr) >= 0;
    if (ok) {
        const uint8_t* const planes[3] = {p.planes[0], p.planes[1], p.planes[2]};
        ok = sws_scale(scaler, planes, p.linesize, 0, p.height, out->data, out->linesize) ==
             p.height;
    }
    sws_freeContext(scaler);
    return ok;
}
}  // namespace

bool export_still_image(_EXPORT_IMG_PARAM* param) {
    if (!param) return false;
    // `length` carries the capacity in and the result out, so it is read before being zeroed.
    const int32_t capacity = param->data ? param->length : 0;
    param->length = 0;
    if (!usable(*param) || (!param->data && !param->path)) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    still_encoder enc;
    enc.context = avcodec_alloc_context3(codec);
    enc.frame = av_frame_alloc();
    enc.packet = av_packet_alloc();
    if (!enc.context || !enc.frame || !enc.packet) return false;
    const AVPixelFormat format =
        param->pixel_format == kFormatYuvj422p ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
    enc.context->bit_rate = kBitRate;
    enc.context->width = param->width;
    enc.context->height = param->height;
    enc.context->pix_fmt = format;
    enc.context->codec_type = AVMEDIA_TYPE_VIDEO;
    enc.context->time_base = AVRational{1, 30};
    {
        // The inner block drops the lock before enc is destroyed, even on the failure return;
        // ~still_encoder takes the same non-recursive mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> hold(codec_open_lock());
        if (avcodec_open2(enc.context, codec, nullptr) < 0) return false;
    }
    if (param->pixel_format == kFormatYuv420p) {
        if (!to_full_range(*param, enc.frame)) return false;
    } else {
        for (int i = 0; i < 3; ++i) {
            // Borrowed pointers without a buffer reference: av_frame_free leaves the planes to the
            // caller, who must keep them valid until this function returns.
            enc.frame->data[i] = param->planes[i];
            enc.frame->linesize[i] = param->linesize[i];
        }
    }
    // Replaces the format to_full_range set with the full-range one the encoder was opened with;
    // the plane layout is the same.
    enc.frame->format = format;
    enc.frame->width = param->width;
    enc.frame->height = param->height;
    enc.frame->pts = 0;
    if (avcodec_send_frame(enc.context, enc.frame) < 0) return false;
    int got = avcodec_receive_packet(enc.context, enc.packet);
    // EAGAIN means the encoder wants more input first; a null frame tells it that none follows,
    // which brings the picture out.
    if (got == AVERROR(EAGAIN) && avcodec_send_frame(enc.context, nullptr) >= 0)
        got = avcodec_receive_packet(enc.context, enc.packet);
    if (got < 0 || enc.packet->size <= 0) return false;

    const size_t size = static_cast<size_t>(enc.packet->size);
    if (param->data) {
        // A JPEG that does not fit is not made: a cut one would not decode.
        if (capacity < 0 || size > static_cast<size_t>(capacity)) return false;
        std::memcpy(param->data, enc.packet->data, size);
    } else if (!write_file(param->path, enc.packet->data, size)) {
        return false;
    }
    param->length = static_cast<int32_t>(size);
    return true;
}
