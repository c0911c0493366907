#include "media/export_still.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/codec_open_lock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {
constexpr int64_t kBitRate = 400000;
constexpr int kFormatYuvj422p = 13;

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
    const int cw = (p.width + 1) / 2;
    return p.planes[0] && p.planes[1] && p.planes[2] && p.linesize[0] >= p.width &&
           p.linesize[1] >= cw && p.linesize[2] >= cw;
}

// The whole JPEG or nothing: a cut file is removed.
bool write_file(const char* path, const uint8_t* bytes, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool whole = std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (whole && closed) return true;
    std::remove(path);
    return false;
}
}  // namespace

bool export_still_image(_EXPORT_IMG_PARAM* param) {
    if (!param) return false;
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
        std::lock_guard<std::mutex> hold(codec_open_lock());
        if (avcodec_open2(enc.context, codec, nullptr) < 0) return false;
    }
    enc.frame->format = format;
    enc.frame->width = param->width;
    enc.frame->height = param->height;
    for (int i = 0; i < 3; ++i) {
        enc.frame->data[i] = param->planes[i];
        enc.frame->linesize[i] = param->linesize[i];
    }
    enc.frame->pts = 0;
    if (avcodec_send_frame(enc.context, enc.frame) < 0) return false;
    int got = avcodec_receive_packet(enc.context, enc.packet);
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
