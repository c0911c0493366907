// A written recording (H.264 704x480 at 25 fps, 10 s per channel, moving testsrc pictures)
// played through create_site(..., 1) as the front end drives it, at speed 1, into a callback
// that only counts, against the paced plain baseline of the same frames: one decoder per
// channel on its own thread, each frame decoded at the recorded pace (bench/live_harness.h),
// run beside the playback in the same window, each side's CPU its own. A player that paces
// its frames pays a wake-up per frame that a back-to-back decode does not, so the paced
// baseline is the one to hold it against. Each window replays the whole recording from
// "first"; R is the median of the windows' ratios of CPU per frame (goal R <= 1.15 with four
// channels). Context lines: each window's figures, the sums over all windows, the peak
// resident memory of the playback and of the paced baseline alone, and the plain back-to-back
// single-thread decode of the same frames with its ratio (information only). The last line
// is "ratio playback/paced: R".
//
//   file_playback [--channels N] [--windows K]   N of 1-16 (default 4; other counts print no
//                                                goal), K of 1-50 (default 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/factories.h"
#include "core/i_site.h"
#include "live_site_bench.h"
#include "measures.h"
#include "recordings/recordings_kinds.h"
#include "support/txf_fixture.h"

namespace {

constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kIntervalMs = 40;
constexpr int kRate = 1000 / kIntervalMs;
constexpr int kGop = 25;
constexpr double kGoal = 1.15;
constexpr int kGoalChannels = 4;

std::string recording_spec(int channels) {
    std::string list;
    for (int c = 0; c < channels; ++c)
        list += std::string(c ? ", " : "") + R"({"channel": )" + std::to_string(c) +
                R"(, "codec": "h264", "size": "704x480"})";
    return R"({"media": "clips", "clip_frames": )" + std::to_string(kFrames) + R"(, "gop": )" +
           std::to_string(kGop) + R"(, "channels": [)" + list +
           R"(], "segments": [{"name": "bench_00.TXF", "frames": )" + std::to_string(kFrames) +
           R"(, "interval_ms": )" + std::to_string(kIntervalMs) +
           R"(, "start": [2024, 2, 29, 10, 0, 0, 0]}]})";
}

// The video payloads in file order, from a copy in memory, with their channels.
struct payloads {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> channel_of;
};

payloads read_payloads(const txf_recording& rec) {
    std::ifstream in(rec.path("bench_00.TXF"), std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    payloads p;
    for (const auto& e : rec.video()) {
        if (e.payload_offset < 0 || e.payload_offset + e.length > int64_t(file.size())) continue;
        p.frames.emplace_back(file.begin() + e.payload_offset,
                              file.begin() + e.payload_offset + e.length);
        p.channel_of.push_back(e.channel);
    }
    return p;
}

// One decoder per channel, back to back on this thread, file order.
long plain(const payloads& all) {
    std::map<int, std::unique_ptr<live_harness::plain_decoder>> decoders;
    long frames = 0;
    for (size_t i = 0; i < all.frames.size(); ++i) {
        auto& d = decoders[all.channel_of[i]];
        if (!d) d = std::make_unique<live_harness::plain_decoder>();
        frames += d->decode(all.frames[i]);
    }
    return frames;
}

// Counts pictures without a lock per picture (the site's cost stays its own); the one that
// reaches the target wakes the waiting main thread, which does not poll.
struct counting_sink {
    std::atomic<long> shown{0};
    std::atomic<long> target{-1};
    std::mutex lock;
    std::condition_variable reached;
    i_site* site = nullptr;

    void count() {
        if (shown.fetch_add(1) + 1 != target.load()) return;
        std::lock_guard<std::mutex> hold(lock);
        reached.notify_all();
    }
    // Waits until `n` more pictures than `from` were shown; false at the deadline.
    bool wait_for(long from, long n, std::chrono::seconds limit) {
        target.store(from + n);
        std::unique_lock<std::mutex> hold(lock);
        return reached.wait_for(hold, limit, [&] { return shown.load() >= from + n; });
    }
};

struct window_figures {
    long playback_frames = 0, paced_frames = 0;
    double playback_cpu = 0, paced_cpu = 0;
    double ratio() const { return (playback_cpu / playback_frames) / (paced_cpu / paced_frames); }
};

}  // namespace

int main(int argc, char** argv) {
    int channels = kGoalChannels;
    int windows = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--channels") == 0) {
            channels = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--windows") == 0) {
            windows = std::atoi(argv[i + 1]);
        } else {
            channels = 0;
        }
    }
    if (channels < 1 || channels > 16 || windows < 1 || windows > 50 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: file_playback [--channels 1-16] [--windows 1-50]\n");
        return 2;
    }
    register_recordings_kinds();
    std::printf("writing %d channels of H.264 704x480, %d frames each...\n", channels, kFrames);
    const txf_recording rec(recording_spec(channels));
    const payloads all = read_payloads(rec);
    live_harness::coded_frames loop;  // channel 0's frames: every channel's clip is the same
    for (size_t i = 0; i < all.frames.size(); ++i)
        if (all.channel_of[i] == 0) loop.push_back(all.frames[i]);
    const long per_window = long(channels) * long(loop.size());

    counting_sink sink;
    i_site* site = nullptr;
    if (!create_site(&site, SITE_FILE) || site == nullptr) {
        std::fprintf(stderr, "no file site\n");
        return 1;
    }
    sink.site = site;
    auto give_up = [&](const char* why) { return live_harness::give_up_site(site, why); };
    site->initialize(&sink, 0);
    site->set_video_callback(
        [](_S_VIDEO_STREAM* v) {
            if (v->got_picture) static_cast<counting_sink*>(v->user)->count();
        },
        &sink);
    site->set_audio_callback([](_S_AUDIO_STREAM*) {}, nullptr);
    // As the front end reacts to a play or seek accepted: the buffers flushed, display on.
    site->set_status_callback(
        [](_S_RESULT* r) {
            if (r->type != STATUS_PLAY_ACCEPTED && r->type != STATUS_SEEK_DONE) return;
            i_site* s = static_cast<counting_sink*>(r->user)->site;
            s->clear_buffer(-1);
            s->pause_display(false, -1, true);
        },
        &sink);

    // Warm-up: the recording played once to its end as the front end opens it (its peak
    // memory is the playback's), so every window starts with the decoders open and nothing
    // in flight.
    std::printf("warm-up: the recording played once...\n");
    reset_peak_memory();
    _S_CONNECT_INFO info;
    info.address = rec.wpath("bench_00.TXF");
    site->open(&info);
    site->open_video((1u << channels) - 1);
    const std::chrono::seconds limit(kFrames / kRate + 60);
    if (!sink.wait_for(0, per_window, limit)) return give_up("the warm-up play did not end");
    const long playback_peak = peak_memory_kb();

    // The windows: in each, the recording again from "first" and a paced baseline beside it.
    std::vector<window_figures> measured;
    for (int w = 0; w < windows; ++w) {
        window_figures f;
        bool complete = false;
        {
            live_harness::paced_beside paced(channels, kRate, loop, long(loop.size()));
            const long shown0 = sink.shown.load();
            const double cpu0 = live_harness::cpu_total();
            site->search_play(2, 1, 0, 0, false);
            paced.start();
            complete = sink.wait_for(shown0, per_window, limit);
            paced.join();
            const double cpu1 = live_harness::cpu_total();
            f.playback_frames = sink.shown.load() - shown0;
            f.paced_frames = paced.decoded();
            f.paced_cpu = paced.user() + paced.system();
            f.playback_cpu = (cpu1 - cpu0) - f.paced_cpu;
        }
        if (!complete || f.paced_frames == 0) {
            std::fprintf(stderr, "window %d: %ld of %ld pictures shown\n", w + 1, f.playback_frames,
                         per_window);
            return give_up("the playback fell behind");
        }
        std::printf(
            "window %d of %d: playback %.3f, paced %.3f CPU s per 1000 frames, ratio %.3f\n", w + 1,
            windows, f.playback_cpu / f.playback_frames * 1000, f.paced_cpu / f.paced_frames * 1000,
            f.ratio());
        measured.push_back(f);
    }
    site->close();
    site->release();
    release_site(&site);

    // Context: the paced baseline alone after the playback (its peak memory), and the plain
    // back-to-back decode of the same frames.
    const live_harness::paced_alone_figures alone =
        live_harness::paced_alone(channels, kRate, loop, long(loop.size()));
    long plain_frames = 0;
    const double plain_cpu = live_harness::cpu_of([&] { plain_frames = plain(all); });

    window_figures sum;
    std::vector<double> ratios;
    for (const auto& f : measured) {
        sum.playback_frames += f.playback_frames;
        sum.paced_frames += f.paced_frames;
        sum.playback_cpu += f.playback_cpu;
        sum.paced_cpu += f.paced_cpu;
        ratios.push_back(f.ratio());
    }
    const double playback_per_k = sum.playback_cpu / sum.playback_frames * 1000;
    const double plain_per_k = plain_cpu / plain_frames * 1000;
    std::printf("playback over all windows: %ld frames, %.3f CPU s per 1000 frames\n",
                sum.playback_frames, playback_per_k);
    std::printf(
        "paced plain beside it (%d threads at %d fps): %ld frames, %.3f CPU s per 1000 "
        "frames\n",
        channels, kRate, sum.paced_frames, sum.paced_cpu / sum.paced_frames * 1000);
    std::printf("paced plain alone, after the playback: %ld frames, %.3f CPU s per 1000 frames\n",
                alone.frames, alone.cpu / alone.frames * 1000);
    std::printf("peak resident memory: playback %ld KB, paced plain %ld KB\n", playback_peak,
                alone.peak_kb);
    std::printf(
        "plain decode back to back (information): %ld frames, %.3f CPU s per 1000 frames, "
        "ratio playback/plain %.3f\n",
        plain_frames, plain_per_k, playback_per_k / plain_per_k);
    std::printf("ratio playback/paced over all windows: %.3f; by window: min %.3f, max %.3f",
                sum.ratio(), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    if (channels == kGoalChannels)
        std::printf(" (goal: the median <= %.2f with %d channels)", kGoal, kGoalChannels);
    std::printf("\nratio playback/paced: %.3f\n", live_harness::percentile(ratios, 0.5));
    return 0;
}
