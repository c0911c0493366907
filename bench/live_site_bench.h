// The live site benchmark both network sites run: H.264 channels at 30 fps from a fake
// recorder on loopback, decoded by a site made by create_site, against the paced plain
// baseline of the same frames (one decoder per channel on its own thread, on the stream's
// schedule) run beside the site in the same window, each side's CPU its own. Context lines: a
// plain back-to-back single-thread decode, the same on one thread per channel, and the paced
// baseline alone after the site. Prints CPU seconds per 1000 frames, the delay from the
// recorder sending a frame to the video callback (median and 99th percentile), peak resident
// memory and, last, "ratio site/paced: R".
//   <name> [frames per channel, default 300] [--size WxH, default 704x480]
//          [--channels N, default 16]
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/factories.h"
#include "core/i_site.h"
#include "live_harness.h"
#include "measures.h"
#include "support/peer_process.h"

namespace live_harness {

// What differs between the sites: the recorder script and its configuration keys, and the
// site kind (registered by the caller).
struct site_bench {
    const char* name;          // for the usage line
    const char* script;        // in tests/peers/
    std::string extra_config;  // JSON members added to the common ones, each ending in ", "
    int site_kind;
};

struct bench_options {
    int frames = 300;
    std::string size = "704x480";
    int channels = 16;
};

inline bool parse_bench_options(int argc, char** argv, bench_options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            o.size = argv[++i];
        } else if (a == "--channels" && i + 1 < argc) {
            o.channels = std::atoi(argv[++i]);
        } else if (!a.empty() && a[0] != '-') {
            o.frames = std::max(30, std::atoi(a.c_str()));
        } else {
            return false;
        }
    }
    int w = 0, h = 0;
    return o.channels >= 1 && o.channels <= 16 &&
           std::sscanf(o.size.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16;
}

// Set by the site's status callback (the I/O thread) once the recorder took the login.
struct login_wait {
    std::mutex lock;
    std::condition_variable changed;
    bool logged_in = false;

    void on_status(const _S_RESULT* r) {
        if (r->type != STATUS_LOGGED_IN || r->code != 1) return;
        std::lock_guard<std::mutex> hold(lock);
        logged_in = true;
        changed.notify_all();
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return logged_in; });
    }
};

inline int run_site_bench(const site_bench& bench, int argc, char** argv) {
    constexpr int kRate = 30;
    constexpr int kGop = 30;
    bench_options opt;
    if (!parse_bench_options(argc, argv, opt)) {
        std::fprintf(stderr, "usage: %s [frames per channel] [--size WxH] [--channels 1..16]\n",
                     bench.name);
        return 2;
    }
    const int channels = opt.channels;
    std::printf("%d channels of H.264 %s at %d fps, %d frames each...\n", channels,
                opt.size.c_str(), kRate, opt.frames);
    const std::string config = "{" + bench.extra_config + "\"size\": \"" + opt.size +
                               "\", \"clip_frames\": " + std::to_string(kGop * 2) +
                               ", \"gop\": " + std::to_string(kGop) +
                               ", \"rate\": " + std::to_string(kRate) +
                               ", \"stamp\": true, \"stagger\": true}";
    // Both recorders take the same command line.
    peer_process recorder(bench.script,
                          talvex_recorder_args(config, opt.frames / double(kRate) + 60));

    collector sink;
    sink.capture = kGop * 2;  // the recorder's clip, which it loops
    login_wait login;
    i_site* site = nullptr;
    create_site(&site, bench.site_kind);
    if (site == nullptr) {
        std::fprintf(stderr, "no site of kind %d\n", bench.site_kind);
        return 1;
    }
    site->initialize(nullptr, 0);
    site->set_video_callback([&sink](_S_VIDEO_STREAM* v) { sink.on_video(v); }, nullptr);
    site->set_audio_callback(audio_callback(), nullptr);
    site->set_status_callback([&login](_S_RESULT* r) { login.on_status(r); }, nullptr);
    _S_CONNECT_INFO info;
    info.address = L"127.0.0.1";
    info.user = L"admin";
    info.port = recorder.port();
    site->open(&info);
    auto give_up = [&](const char* why) {
        std::fprintf(stderr, "%s\n", why);
        site->close();
        site->release();
        release_site(&site);
        return 1;
    };
    if (!login.wait(std::chrono::seconds(20)))
        return give_up("the recorder did not take the login");

    // Warm-up, the same for both sides: the site shows one loop of the clip (its peak memory
    // is taken alone here), then each baseline decoder decodes that loop once.
    reset_peak_memory();
    site->open_video((1u << channels) - 1);
    if (!sink.wait_captured(std::chrono::seconds(30)))
        return give_up("channel 0 did not show a loop of the clip");
    const long site_peak = peak_memory_kb();
    const coded_frames loop = sink.channel0;

    // The window: the site's next channels x frames pictures, and the paced baseline beside it.
    long paced_frames = 0;
    double paced_user = 0, paced_system = 0;
    double user0 = 0, system0 = 0, user1 = 0, system1 = 0;
    long shown0 = 0, shown1 = 0;
    bool complete = false;
    {
        paced_beside paced(channels, kRate, loop, opt.frames);
        cpu_split(user0, system0);
        shown0 = sink.open_window(long(channels) * opt.frames);
        paced.start();
        complete = sink.wait_window(std::chrono::seconds(opt.frames / kRate + 30));
        paced.join();
        // Both sides are done: the site's pictures beyond its share count with its CPU.
        cpu_split(user1, system1);
        shown1 = sink.shown_now();
        paced_frames = paced.decoded();
        paced_user = paced.user();
        paced_system = paced.system();
    }
    site->close();
    site->release();
    release_site(&site);
    if (!complete) {
        std::fprintf(stderr, "only %ld of %ld frames arrived\n", sink.shown_now() - shown0,
                     long(channels) * opt.frames);
        return 1;
    }
    const long site_frames = shown1 - shown0;
    const std::vector<double> delays = sink.delays();
    const double site_system = (system1 - system0) - paced_system;
    const double site_cpu = (user1 - user0) - paced_user + site_system;
    const double paced_cpu = paced_user + paced_system;

    // Context: the same paced baseline alone, after the site, as earlier runs measured it.
    reset_peak_memory();
    long alone_frames = 0;
    coded_frames frames;  // the loop, repeated to the frames per channel
    for (int i = 0; i < opt.frames; ++i) frames.push_back(loop[size_t(i) % loop.size()]);
    double alone_cpu = 0;
    {
        paced_beside alone(channels, kRate, loop, opt.frames);
        alone.start();
        alone.join();
        alone_frames = alone.decoded();
        alone_cpu = alone.user() + alone.system();
    }
    const long paced_peak = peak_memory_kb();

    long plain_frames = 0;
    const double plain_cpu = cpu_of([&] { plain_frames = plain_decode(frames, channels); });
    long threaded_frames = 0;
    const double threaded_cpu = cpu_of([&] { threaded_frames = plain_threads(frames, channels); });

    const double site_per_k = site_cpu / site_frames * 1000;
    const double paced_per_k = paced_cpu / paced_frames * 1000;
    const double alone_per_k = alone_cpu / alone_frames * 1000;
    const double plain_per_k = plain_cpu / plain_frames * 1000;
    const double threaded_per_k = threaded_cpu / threaded_frames * 1000;
    std::printf("plain decode:     %ld frames, %.3f CPU s per 1000 frames\n", plain_frames,
                plain_per_k);
    std::printf("site from the recorder: %ld frames, %.3f CPU s per 1000 frames\n", site_frames,
                site_per_k);
    std::printf("  of which system: %.3f CPU s per 1000 frames\n",
                site_system / site_frames * 1000);
    std::printf("ratio site/plain: %.3f\n", site_per_k / plain_per_k);
    std::printf("plain decode on %d threads at once: %.3f CPU s per 1000 frames (site/that %.3f)\n",
                channels, threaded_per_k, site_per_k / threaded_per_k);
    std::printf(
        "send to callback: median %.1f ms, 99th percentile %.1f ms (%zu stamped, frame "
        "interval %.1f ms)\n",
        percentile(delays, 0.5), percentile(delays, 0.99), delays.size(), 1000.0 / kRate);
    std::printf("peak resident memory: site %ld KB, paced plain %ld KB\n", site_peak, paced_peak);
    std::printf(
        "paced plain decode alone, after the site: %ld frames, %.3f CPU s per 1000 frames "
        "(site/that %.3f)\n",
        alone_frames, alone_per_k, site_per_k / alone_per_k);
    std::printf(
        "paced plain decode beside the site (%d threads at %d fps): %ld frames, %.3f CPU s per "
        "1000 frames\n",
        channels, kRate, paced_frames, paced_per_k);
    std::printf("  of which system: %.3f CPU s per 1000 frames\n",
                paced_system / paced_frames * 1000);
    std::printf("ratio site/paced: %.3f\n", site_per_k / paced_per_k);
    return 0;
}

}  // namespace live_harness
