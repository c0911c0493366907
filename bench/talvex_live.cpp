// Sixteen live H.264 channels of 704x480 at 30 fps from the fake talvex recorder on
// loopback, decoded by a talvex network site, against a plain single-threaded
// libavcodec decode of the same frames in the same run. Prints CPU seconds per
// 1000 frames of both and their ratio, the delay from the recorder sending a frame
// to the video callback (median and 99th percentile), and peak resident memory.
//   talvex_live [frames per channel, default 300]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/factories.h"
#include "core/i_site.h"
#include "measures.h"
#include "media/codec_open_lock.h"
#include "media/video_stream.h"
#include "support/peer_process.h"
#include "talvex/talvex_kinds.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kChannels = 16;
constexpr int kRate = 30;
constexpr int kGop = 30;
// The recorder ends each frame with this NAL unit start and the send time as text.
constexpr uint8_t kStampStart[] = {0, 0, 1, 0x1e};

// User and system CPU seconds of the process.
void cpu_split(double& user, double& system) {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    user = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
    system = u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The send time a frame carries, or a negative value.
double stamp_of(const uint8_t* data, uint32_t length) {
    const uint8_t* end = data + length;
    const uint8_t* at = std::find_end(data, end, kStampStart, kStampStart + sizeof kStampStart);
    if (at == end) return -1;
    const std::string text(reinterpret_cast<const char*>(at + sizeof kStampStart),
                           static_cast<size_t>(end - at) - sizeof kStampStart);
    return std::atof(text.c_str());
}

struct collector {
    std::mutex lock;
    std::condition_variable done;
    long target = 0;
    long shown = 0;
    std::vector<double> delays_ms;
    std::vector<std::vector<uint8_t>> channel0;  // coded frames of channel 0, for the baseline

    void on_video(_S_VIDEO_STREAM* v) {
        const double now = wall_seconds();
        const double sent = stamp_of(v->data, v->length);
        std::lock_guard<std::mutex> hold(lock);
        if (shown >= target) return;
        if (sent > 0) delays_ms.push_back((now - sent) * 1000);
        if (v->channel == 0 && channel0.size() < size_t(target / kChannels))
            channel0.emplace_back(v->data, v->data + v->length);
        if (++shown == target) done.notify_all();
    }
};

// The baseline: libavcodec called directly on one thread, channel 0's frames once per channel.
long plain_decode(const std::vector<std::vector<uint8_t>>& frames, int times) {
    long decoded = 0;
    for (int n = 0; n < times; ++n) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->thread_count = 1;
        {
            std::lock_guard<std::mutex> hold(codec_open_lock());
            avcodec_open2(ctx, codec, nullptr);
        }
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        for (const auto& bytes : frames) {
            packet->data = const_cast<uint8_t*>(bytes.data());
            packet->size = static_cast<int>(bytes.size());
            avcodec_send_packet(ctx, packet);
            while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_free_context(&ctx);
    }
    return decoded;
}

// The same plain decode on sixteen threads at once: what concurrent decoders cost without
// the site, to tell contention from overhead.
long plain_threads(const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<long> decoded(kChannels);
    std::vector<std::thread> threads;
    for (int i = 0; i < kChannels; ++i)
        threads.emplace_back([&, i] { decoded[i] = plain_decode(frames, 1); });
    long total = 0;
    for (int i = 0; i < kChannels; ++i) {
        threads[i].join();
        total += decoded[i];
    }
    return total;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    std::printf("16 channels of H.264 704x480 at %d fps, %d frames each...\n", kRate, frames);
    const std::string config = "{\"codec\": \"h264\", \"size\": \"704x480\", \"clip_frames\": " +
                               std::to_string(kGop * 2) + ", \"gop\": " + std::to_string(kGop) +
                               ", \"rate\": " + std::to_string(kRate) + ", \"stamp\": true}";
    peer_process recorder("talvex_recorder.py",
                          talvex_recorder_args(config, frames / double(kRate) + 60));

    register_talvex_kinds();
    collector sink;
    sink.target = long(kChannels) * frames;
    i_site* site = nullptr;
    create_site(&site, SITE_TALVEX_NETWORK);
    site->initialize(nullptr, 3);
    site->set_video_callback([&sink](_S_VIDEO_STREAM* v) { sink.on_video(v); }, nullptr);
    site->set_audio_callback(audio_callback(), nullptr);
    site->set_status_callback(result_callback(), nullptr);
    _S_CONNECT_INFO info;
    info.address = L"127.0.0.1";
    info.user = L"admin";
    info.port = recorder.port();
    site->open(&info);
    if (!recorder.wait_for_request("login")) {
        std::fprintf(stderr, "no login at the recorder\n");
        return 1;
    }

    reset_peak_memory();
    const double t0 = cpu_seconds();
    double user0 = 0, system0 = 0;
    cpu_split(user0, system0);
    site->open_video(0xFFFF);
    bool complete = false;
    {
        std::unique_lock<std::mutex> hold(sink.lock);
        complete = sink.done.wait_for(hold, std::chrono::seconds(frames / kRate + 30),
                                      [&] { return sink.shown >= sink.target; });
    }
    const double site_cpu = cpu_seconds() - t0;
    double user1 = 0, system1 = 0;
    cpu_split(user1, system1);
    const long site_peak = peak_memory_kb();
    site->close();
    site->release();
    release_site(&site);
    if (!complete) {
        std::fprintf(stderr, "only %ld of %ld frames arrived\n", sink.shown, sink.target);
        return 1;
    }

    reset_peak_memory();
    const double t1 = cpu_seconds();
    const long plain_frames = plain_decode(sink.channel0, kChannels);
    const double plain_cpu = cpu_seconds() - t1;
    const long plain_peak = peak_memory_kb();

    const double t2 = cpu_seconds();
    const long threaded_frames = plain_threads(sink.channel0);
    const double threaded_per_k = (cpu_seconds() - t2) / threaded_frames * 1000;

    const double site_per_k = site_cpu / sink.shown * 1000;
    const double plain_per_k = plain_cpu / plain_frames * 1000;
    std::printf("plain decode:     %ld frames, %.3f CPU s per 1000 frames\n", plain_frames,
                plain_per_k);
    std::printf("site from the recorder: %ld frames, %.3f CPU s per 1000 frames\n", sink.shown,
                site_per_k);
    std::printf("  of which system: %.3f CPU s per 1000 frames\n",
                (system1 - system0) / sink.shown * 1000);
    std::printf("ratio site/plain: %.3f\n", site_per_k / plain_per_k);
    std::printf("plain decode on %d threads at once: %.3f CPU s per 1000 frames (site/that %.3f)\n",
                kChannels, threaded_per_k, site_per_k / threaded_per_k);
    std::printf(
        "send to callback: median %.1f ms, 99th percentile %.1f ms (%zu stamped, frame "
        "interval %.1f ms)\n",
        percentile(sink.delays_ms, 0.5), percentile(sink.delays_ms, 0.99), sink.delays_ms.size(),
        1000.0 / kRate);
    std::printf("peak resident memory: site %ld KB, plain %ld KB\n", site_peak, plain_peak);
    return 0;
}
