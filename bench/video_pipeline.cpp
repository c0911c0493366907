// Sixteen H.264 channels through sixteen video pipelines, each picture converted to RGBA at
// tile size in the sink, fed on a live stream's schedule (30 fps per channel), against the
// paced plain baseline: one libavcodec decoder and converter per channel on its own thread,
// the same frames on the same schedule. Context lines: the plain single-threaded loop, the
// same on sixteen threads at once, and the pipelines fed as fast as flow control lets them.
// Prints CPU time per 1000 frames, peak resident memory and, last, "ratio pipeline/paced: R".
#include "media/video_pipeline.h"

#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_harness.h"
#include "measures.h"
#include "media/codec_open_lock.h"
#include "media/codec_v.h"
#include "media/convert_frame.h"
#include "support/video_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kChannels = 16;
constexpr int kWidth = 704, kHeight = 480;
constexpr int kTileWidth = 352, kTileHeight = 240;
constexpr int kFrames = 150;  // 5 s at 30 fps per channel
constexpr int kGop = 30;
constexpr int kRate = 30;
// Flow control as the sites apply it: a channel's source waits above this many queued frames.
constexpr int kQueueLimit = 30;

// libswscale called directly: a picture to RGBA at tile size.
class plain_converter {
  public:
    ~plain_converter() { sws_freeContext(sws_); }
    void convert(const AVFrame* frame) {
        sws_ = sws_getCachedContext(
            sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            kTileWidth, kTileHeight, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {rgba_.data()};
        int dst_stride[4] = {kTileWidth * 4};
        sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    }

  private:
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> rgba_ = std::vector<uint8_t>(size_t(kTileWidth) * kTileHeight * 4);
};

// The paced baseline: a decoder and a converter per channel on its own thread, on the schedule.
long paced_plain(const std::vector<video_clips::encoded_clip>& clips) {
    std::vector<plain_converter> converters(clips.size());
    return live_harness::paced_decode(
        static_cast<int>(clips.size()), kRate,
        [&](int c) -> const live_harness::coded_frames& { return clips[c].packets; },
        [&](int c, AVFrame* picture) { converters[c].convert(picture); });
}

// The baseline: libavcodec and libswscale called directly, one channel after another.
long plain_loop(const std::vector<video_clips::encoded_clip>& clips) {
    long frames = 0;
    for (const auto& clip : clips) {
        live_harness::plain_decoder decoder;
        plain_converter converter;
        for (const auto& bytes : clip.packets)
            frames += decoder.decode(bytes, [&](AVFrame* picture) { converter.convert(picture); });
    }
    return frames;
}

// The same plain loop, one thread per clip, all at once: what sixteen
// concurrent decoders cost without any pipeline, to tell contention from overhead.
long plain_threads(const std::vector<video_clips::encoded_clip>& clips) {
    return live_harness::sum_on_threads<long>(
        static_cast<int>(clips.size()), [&](int i) { return plain_loop({clips[size_t(i)]}); });
}

struct channel_sink {
    c_ffmpeg_swscale converter;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kTileWidth) * kTileHeight * 4);
    long shown = 0;  // the worker's
};

// paced: frames pushed on the live schedule; else as fast as flow control lets them.
long pipelines(const std::vector<video_clips::encoded_clip>& clips, bool paced) {
    std::mutex lock;
    std::condition_variable drained;
    long total_shown = 0;
    std::vector<channel_sink> sinks(kChannels);
    std::vector<c_transformV> pipes(kChannels);
    for (int ch = 0; ch < kChannels; ++ch) {
        channel_sink* sink = &sinks[ch];
        pipes[ch].set_pacing(false);  // live: shown at once
        pipes[ch].start(
            [sink, &lock, &total_shown](_S_VIDEO_STREAM* s) {
                _S_CONVERT_FRAME req;
                for (int i = 0; i < 3; ++i) {
                    req.src_planes[i] = s->planes[i];
                    req.src_strides[i] = static_cast<int32_t>(s->linesize[i]);
                }
                req.src_format = s->pixel_format == 13 ? CONVERT_YUVJ422P : CONVERT_YUV420P;
                req.src_width = s->width;
                req.src_height = s->height;
                req.dst_planes[0] = sink->rgba.data();
                req.dst_strides[0] = kTileWidth * 4;
                req.dst_format = CONVERT_RGBA;
                req.dst_width = kTileWidth;
                req.dst_height = kTileHeight;
                sink->converter.convert(&req);
                ++sink->shown;
                std::lock_guard<std::mutex> hold(lock);
                ++total_shown;
            },
            [&lock, &drained](int) {
                { std::lock_guard<std::mutex> hold(lock); }
                drained.notify_all();
            },
            nullptr, ch, VIDEO_DECODER_H264);
    }
    const frame_time start = boost::posix_time::microsec_clock::universal_time();
    const live_harness::live_schedule when = live_harness::schedule_from_now(kRate, kChannels);
    for (int i = 0; i < kFrames; ++i) {
        for (int ch = 0; ch < kChannels; ++ch) {
            if (paced) std::this_thread::sleep_until(when.due(ch, i));
            {
                std::unique_lock<std::mutex> hold(lock);
                drained.wait(hold, [&] { return pipes[ch].queued() < kQueueLimit; });
            }
            const auto& bytes = clips[ch].packets[i];
            const frame_time t = start + boost::posix_time::milliseconds(33 * i);
            const int64_t serial = i * 1000;
            _S_READ_V_STREAM f;
            f.data = bytes.data();
            f.length = static_cast<int32_t>(bytes.size());
            f.codec = VIDEO_CODEC_H264;
            f.channel = ch;
            f.time = &t;
            f.frame_id = i;
            f.width = kWidth;
            f.height = kHeight;
            f.serial = &serial;
            pipes[ch].push(&f);
        }
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        drained.wait(hold, [&] { return total_shown == long(kChannels) * kFrames; });
    }
    for (auto& p : pipes) p.stop();
    return total_shown;
}

}  // namespace

int main() {
    std::printf("encoding %d clips of %dx%d, %d frames each...\n", kChannels, kWidth, kHeight,
                kFrames);
    std::vector<video_clips::encoded_clip> clips;
    for (int ch = 0; ch < kChannels; ++ch)
        clips.push_back(video_clips::encode(
            {"libx264", AV_PIX_FMT_YUV420P, kWidth, kHeight, kFrames, kGop, ch + 1}));

    reset_peak_memory();
    const long base_rss = peak_memory_kb();
    double t0 = cpu_seconds();
    const long plain_frames = plain_loop(clips);
    const double plain_cpu = cpu_seconds() - t0;
    const long plain_peak = peak_memory_kb();

    t0 = cpu_seconds();
    const long threaded_frames = plain_threads(clips);
    const double threaded_cpu = cpu_seconds() - t0;

    reset_peak_memory();
    t0 = cpu_seconds();
    const long paced_frames = paced_plain(clips);
    const double paced_cpu = cpu_seconds() - t0;
    const long paced_peak = peak_memory_kb();

    reset_peak_memory();
    t0 = cpu_seconds();
    const long fast_frames = pipelines(clips, false);
    const double fast_cpu = cpu_seconds() - t0;

    reset_peak_memory();
    t0 = cpu_seconds();
    const long pipe_frames = pipelines(clips, true);
    const double pipe_cpu = cpu_seconds() - t0;
    const long pipe_peak = peak_memory_kb();

    const double plain_per_k = plain_cpu / plain_frames * 1000;
    const double paced_per_k = paced_cpu / paced_frames * 1000;
    const double fast_per_k = fast_cpu / fast_frames * 1000;
    const double pipe_per_k = pipe_cpu / pipe_frames * 1000;
    const double threaded_per_k = threaded_cpu / threaded_frames * 1000;
    std::printf("plain decode+convert: %ld frames, %.3f CPU s per 1000 frames\n", plain_frames,
                plain_per_k);
    std::printf(
        "16 pipelines fed as fast as flow control allows: %ld frames, %.3f CPU s per 1000 "
        "frames (pipeline/plain %.3f)\n",
        fast_frames, fast_per_k, fast_per_k / plain_per_k);
    std::printf(
        "plain loop on %d threads at once: %.3f CPU s per 1000 frames (pipeline/that %.3f)\n",
        kChannels, threaded_per_k, pipe_per_k / threaded_per_k);
    std::printf(
        "peak resident memory: before %ld KB, plain %ld KB, paced plain %ld KB, "
        "paced pipelines %ld KB\n",
        base_rss, plain_peak, paced_peak, pipe_peak);
    std::printf("paced plain (%d threads at %d fps): %ld frames, %.3f CPU s per 1000 frames\n",
                kChannels, kRate, paced_frames, paced_per_k);
    std::printf("16 pipelines at %d fps:  %ld frames, %.3f CPU s per 1000 frames\n", kRate,
                pipe_frames, pipe_per_k);
    std::printf("ratio pipeline/paced: %.3f\n", pipe_per_k / paced_per_k);
    return 0;
}
