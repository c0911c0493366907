/*
 * Converts a picture's size and pixel format through a libswscale context that the object keeps
 * between calls. A convert call copies the destination description, maps both format codes,
 * obtains a matching context, checks the destination, and only then writes pixels. The context is
 * freed by release, which the destructor also runs.
 */
#include "media/convert_frame.h"

#include <cstdio>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// Printed when libswscale gives no scaler; the front end's logs look for it.
constexpr const char kNoScalerLine[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n";

AVPixelFormat source_format(int32_t code) {
    switch (code) {
        case CONVERT_BGRA:
            return AV_PIX_FMT_BGRA;
        case CONVERT_RGBA:
            return AV_PIX_FMT_RGBA;
        case CONVERT_RGB24:
            return AV_PIX_FMT_RGB24;
        case CONVERT_BGR24:
            return AV_PIX_FMT_BGR24;
        case CONVERT_YUYV422:
            return AV_PIX_FMT_YUYV422;
        case CONVERT_YUVJ422P:
            return AV_PIX_FMT_YUVJ422P;
        default:
            return AV_PIX_FMT_YUV420P;
    }
}

AVPixelFormat destination_format(int32_t code) {
    // destination_fits has cases for the packed RGB layouts and treats the rest as 4:2:0 planar,
    // so a new destination format let through here needs its own case there.
    if (code == CONVERT_YUYV422 || code == CONVERT_YUVJ422P) return AV_PIX_FMT_YUV420P;
    return source_format(code);
}

// Whether every destination plane is there and a row fits in its stride.
bool destination_fits(const _S_CONVERT_FRAME& f, AVPixelFormat format) {
    // 64 bits, so that 4 * w cannot overflow at a large width.
    const int64_t w = f.dst_width;
    switch (format) {
        case AV_PIX_FMT_BGRA:
        case AV_PIX_FMT_RGBA:
            return f.dst_planes[0] != nullptr && f.dst_strides[0] >= 4 * w;
        case AV_PIX_FMT_RGB24:
        case AV_PIX_FMT_BGR24:
            return f.dst_planes[0] != nullptr && f.dst_strides[0] >= 3 * w;
        default: {
            // Rounded up because an odd last column still has a chroma sample: 5 pixels need 3
            // chroma bytes.
            const int64_t chroma = (w + 1) / 2;
            return f.dst_planes[0] != nullptr && f.dst_planes[1] != nullptr &&
                   f.dst_planes[2] != nullptr && f.dst_strides[0] >= w &&
                   f.dst_strides[1] >= chroma && f.dst_strides[2] >= chroma;
        }
    }
}
}  // namespace

c_ffmpeg_swscale::~c_ffmpeg_swscale() {
    release();
}

bool c_ffmpeg_swscale::release() {
    // Freeing null does nothing, so release may run twice or before the first convert; with the
    // pointer cleared, a later convert builds a new context.
    sws_freeContext(context_);
    context_ = nullptr;
    return true;
}

bool c_ffmpeg_swscale::convert(_S_CONVERT_FRAME* frame) {
    for (int i = 0; i < 4; ++i) {
        dst_planes_[i] = frame->dst_planes[i];
        dst_strides_[i] = frame->dst_strides[i];
    }
    const AVPixelFormat from = source_format(frame->src_format);
    const AVPixelFormat to = destination_format(frame->dst_format);
    // Changed geometry or formats make this call free the old context, so the result must replace
    // context_ even when it is null.
    context_ =
        sws_getCachedContext(context_, frame->src_width, frame->src_height, from, frame->dst_width,
                             frame->dst_height, to, flags_, nullptr, nullptr, nullptr);
    if (context_ == nullptr) {
        std::fputs(kNoScalerLine, stdout);
        return false;
    }
    // Only planes and strides are checked; the caller must supply dst_height rows (half as many,
    // rounded up, for chroma).
    if (!destination_fits(*frame, to)) return false;
    sws_scale(context_, frame->src_planes, frame->src_strides, 0, frame->src_height, dst_planes_,
              dst_strides_);
    for (int i = 0; i < 4; ++i) frame->dst_strides[i] = dst_strides_[i];
    return true;
}

bool create_post_processing(i_post_processing** out, int kind) {
    if (kind == 0) *out = new c_ffmpeg_swscale();
    return true;
}

bool release_post_processing(i_post_processing** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
