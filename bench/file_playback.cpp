// A written recording (H.264 704x480 at 25 fps, 10 s per channel, moving testsrc pictures)
// played through create_site(..., 1) as the front end drives it, at speed 1, into a callback
// that only counts; against the same frames decoded plainly in the same run (one thread, one
// libavcodec decoder per channel, file order, from memory). Prints frames per CPU second of
// both (best of three), "ratio" = plain / playback frames per CPU second (goal <= 1.3 with
// four channels) and the peak resident memory of each. As context, the paced baseline of the
// live benchmarks: the same frames, one decoder per channel on its own thread, each decoded at
// its recorded pace, so every decoder wakes with cold caches as the site's workers do.
//
//   file_playback [--channels N]     N of 1-16, default 4; other counts print no goal
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/factories.h"
#include "core/i_site.h"
#include "live_harness.h"
#include "measures.h"
#include "recordings/recordings_kinds.h"
#include "support/txf_fixture.h"

namespace {

constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kIntervalMs = 40;
constexpr int kGop = 25;
constexpr double kGoal = 1.3;
constexpr int kGoalChannels = 4;
constexpr int kRuns = 3;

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

struct figures {
    long frames = 0;
    double cpu = 0;
    long peak_kb = 0;
    double per_cpu_second() const { return cpu > 0 ? frames / cpu : 0; }
};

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

// One decoder per channel, back to back on this thread.
figures plain(const txf_recording& rec) {
    const payloads all = read_payloads(rec);
    const auto& payloads = all.frames;
    const auto& channel_of = all.channel_of;
    reset_peak_memory();
    figures f;
    const double start = cpu_seconds();
    {
        std::map<int, std::unique_ptr<live_harness::plain_decoder>> decoders;
        for (size_t i = 0; i < payloads.size(); ++i) {
            auto& d = decoders[channel_of[i]];
            if (!d) d = std::make_unique<live_harness::plain_decoder>();
            f.frames += d->decode(payloads[i]);
        }
    }
    f.cpu = cpu_seconds() - start;
    f.peak_kb = peak_memory_kb();
    return f;
}

// One decoder per channel on its own thread, each frame at the recorded pace.
figures paced(const txf_recording& rec, int channels) {
    const payloads all = read_payloads(rec);
    std::vector<live_harness::coded_frames> by_channel(channels);
    for (size_t i = 0; i < all.frames.size(); ++i)
        if (all.channel_of[i] >= 0 && all.channel_of[i] < channels)
            by_channel[all.channel_of[i]].push_back(all.frames[i]);
    reset_peak_memory();
    figures f;
    const double start = cpu_seconds();
    f.frames = live_harness::paced_decode(
        channels, 1000 / kIntervalMs,
        [&](int c) -> const live_harness::coded_frames& { return by_channel[c]; });
    f.cpu = cpu_seconds() - start;
    f.peak_kb = peak_memory_kb();
    return f;
}

// Counts pictures; the last expected one wakes the waiting main thread, which does not poll
// (its wake-ups would be counted as the site's).
struct counting_sink {
    long expected = 0;
    long frames = 0;  // under lock
    std::mutex lock;
    std::condition_variable all_shown;
    i_site* site = nullptr;
    void count() {
        std::lock_guard<std::mutex> hold(lock);
        if (++frames == expected) all_shown.notify_all();
    }
};

// Through the file site at speed 1 until every frame was shown (or a minute passed).
figures playback(const txf_recording& rec, long expected) {
    reset_peak_memory();
    counting_sink sink;
    sink.expected = expected;
    figures f;
    const double start = cpu_seconds();
    i_site* site = nullptr;
    if (!create_site(&site, SITE_FILE) || site == nullptr) {
        std::fprintf(stderr, "no file site\n");
        std::exit(1);
    }
    sink.site = site;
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
    _S_CONNECT_INFO info;
    info.address = rec.wpath("bench_00.TXF");
    site->open(&info);
    site->open_video(0xFFFF);
    {
        std::unique_lock<std::mutex> hold(sink.lock);
        sink.all_shown.wait_for(hold, std::chrono::minutes(1),
                                [&] { return sink.frames >= expected; });
        f.frames = sink.frames;
    }
    f.cpu = cpu_seconds() - start;
    site->close();
    site->release();
    release_site(&site);
    f.peak_kb = peak_memory_kb();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int channels = kGoalChannels;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--channels") == 0) channels = std::atoi(argv[i + 1]);
    if (channels < 1 || channels > 16) {
        std::fprintf(stderr, "usage: file_playback [--channels 1-16]\n");
        return 2;
    }
    register_recordings_kinds();
    std::printf("writing %d channels of H.264 704x480, %d frames each...\n", channels, kFrames);
    const txf_recording rec(recording_spec(channels));

    // Best of three each, alternating: a loaded machine inflates single runs. The peaks are
    // the first runs', before freed memory the allocator keeps raises the baseline.
    figures p, s, q;
    const auto keep_best = [](figures& best, const figures& f, int run) {
        if (run == 0 || f.per_cpu_second() > best.per_cpu_second())
            best = {f.frames, f.cpu, best.peak_kb};
        if (run == 0) best.peak_kb = f.peak_kb;
    };
    for (int run = 0; run < kRuns; ++run) {
        const figures a = plain(rec);
        keep_best(p, a, run);
        keep_best(s, playback(rec, a.frames), run);
        keep_best(q, paced(rec, channels), run);
    }
    std::printf("plain decode: %ld frames, %.3f CPU s, %.1f frames per CPU s, peak %ld KB\n",
                p.frames, p.cpu, p.per_cpu_second(), p.peak_kb);
    std::printf("playback:     %ld frames, %.3f CPU s, %.1f frames per CPU s, peak %ld KB\n",
                s.frames, s.cpu, s.per_cpu_second(), s.peak_kb);
    std::printf("paced plain:  %ld frames, %.3f CPU s, %.1f frames per CPU s, peak %ld KB\n",
                q.frames, q.cpu, q.per_cpu_second(), q.peak_kb);
    if (s.frames < p.frames)
        std::printf("playback showed %ld of %ld frames within its minute\n", s.frames, p.frames);
    if (s.per_cpu_second() > 0)
        std::printf("paced plain / playback frames per CPU s: %.3f\n",
                    q.per_cpu_second() / s.per_cpu_second());
    const double ratio = s.per_cpu_second() > 0 ? p.per_cpu_second() / s.per_cpu_second() : 0;
    if (channels == kGoalChannels)
        std::printf("ratio %.3f (goal <= %.1f)\n", ratio, kGoal);
    else
        std::printf("ratio %.3f\n", ratio);
    return 0;
}
