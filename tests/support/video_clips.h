// Test-time video clips: synthetic pictures encoded with libavcodec, and the
// comparisons the decoder and pipeline tests make against them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/codec_open_lock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace video_clips {

struct clip_spec {
    const char* encoder;  // libavcodec encoder name
    AVPixelFormat format;
    int width;
    int height;
    int frames;
    int gop;
    int texture = 0;  // non-zero: adds a moving texture (harder to code, as cameras are)
    // When set, paints frame `index` in place of the gradient.
    std::function<void(AVFrame* frame, int index)> paint = {};
    // Non-zero: pictures are reordered, this many B-frames between references (x264's main
    // profile in place of baseline).
    int bframes = 0;
};

struct encoded_clip {
    std::vector<std::vector<uint8_t>> packets;  // one coded frame each, in decoding order
    std::vector<bool> key;
    std::vector<int64_t> picture;  // the index of the picture each packet codes
};

// Luma of frame `index` at (x, y): a gradient whose level rises by 12 per frame,
// so every frame's mean tells which frame it is.
inline uint8_t luma(int index, int x, int y, int w, int h) {
    int v = 30 + 12 * index + (x * 64) / w + (y * 32) / h;
    return static_cast<uint8_t>(v > 235 ? 235 : v);
}
inline uint8_t chroma_u(int index) {
    return static_cast<uint8_t>(110 + 3 * index);
}
inline uint8_t chroma_v(int index) {
    return static_cast<uint8_t>(150 - 3 * index);
}

inline double mean_luma(int index, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += luma(index, x, y, w, h);
    return sum / (double(w) * h);
}

// Mean of a decoded luma plane.
inline double mean_plane(const uint8_t* plane, int stride, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += plane[y * stride + x];
    return sum / (double(w) * h);
}

inline encoded_clip encode(const clip_spec& spec) {
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.encoder);
    if (codec == nullptr) throw std::runtime_error(std::string("no encoder ") + spec.encoder);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = spec.width;
    ctx->height = spec.height;
    ctx->pix_fmt = spec.format;
    ctx->time_base = AVRational{1, 30};
    ctx->framerate = AVRational{30, 1};
    ctx->gop_size = spec.gop;
    ctx->max_b_frames = spec.bframes;
    ctx->thread_count = 1;
    if (std::string(spec.encoder) == "libx264") {
        av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
        if (spec.bframes > 0) {
            av_opt_set(ctx->priv_data, "profile", "main", 0);
            av_opt_set(ctx->priv_data, "x264-params", "b-adapt=0", 0);  // every one a B-frame
        } else {
            av_opt_set(ctx->priv_data, "profile", "baseline", 0);
            av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        }
    } else {
        ctx->qmin = ctx->qmax = 3;
    }
    int opened;
    {
        std::lock_guard<std::mutex> hold(codec_open_lock());
        opened = avcodec_open2(ctx, codec, nullptr);
    }
    if (opened < 0) throw std::runtime_error(std::string("cannot open ") + spec.encoder);

    AVFrame* frame = av_frame_alloc();
    frame->format = spec.format;
    frame->width = spec.width;
    frame->height = spec.height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    encoded_clip clip;
    const bool chroma_full_height =
        spec.format == AV_PIX_FMT_YUVJ422P || spec.format == AV_PIX_FMT_YUVJ444P;
    const bool chroma_full_width = spec.format == AV_PIX_FMT_YUVJ444P;
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, packet) == 0) {
            clip.packets.emplace_back(packet->data, packet->data + packet->size);
            clip.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
            clip.picture.push_back(packet->pts);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < spec.frames; ++i) {
        av_frame_make_writable(frame);
        if (spec.paint) {
            spec.paint(frame, i);
            frame->pts = i;
            avcodec_send_frame(ctx, frame);
            drain();
            continue;
        }
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = luma(i, x, y, spec.width, spec.height);
        const int cw = chroma_full_width ? spec.width : (spec.width + 1) / 2;
        const int ch = chroma_full_height ? spec.height : (spec.height + 1) / 2;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = chroma_u(i);
                frame->data[2][y * frame->linesize[2] + x] = chroma_v(i);
            }
        frame->pts = i;
        avcodec_send_frame(ctx, frame);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    {
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_free_context(&ctx);
    }
    return clip;
}

}  // namespace video_clips
