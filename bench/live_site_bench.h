// The live site benchmark both network sites run: H.264 channels at 30 fps from a fake
// recorder on loopback, decoded by a site made by create_site, against the paced plain
// baseline of the same frames (one decoder per channel on its own thread, on the stream's
// schedule) run beside the site in the same window, each side's CPU its own, over several
// windows. Context lines: a plain back-to-back single-thread decode, the same on one thread
// per channel, the paced baseline alone after the site, and a plain receiving client beside
// the paced baseline (the floor of any client that hands frames from a receive thread), its
// frames sent by a thread of the process and by a peer process. Prints each window's figures
// with the site's CPU by thread, CPU seconds per 1000 frames over all windows, the delay from
// the recorder sending a frame to the video callback (median and 99th percentile, and the
// median by window), peak resident memory and, last, "ratio site/paced: R", the median of
// the windows' ratios.
//   <name> [frames per channel and window, default 300] [--size WxH, default 704x480]
//          [--channels N, default 16] [--windows K, default 5]
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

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
    int windows = 5;
};

// The site's CPU in a window by thread, from the scheduler's exact per-thread times: the
// threads its pictures came from (the channels' decoders), the I/O thread, and the rest
// (timers, the bench's own waiting thread).
struct site_split {
    double workers = 0, io = 0, other = 0;  // CPU seconds
};

// What one window measured; also their sums over all windows.
struct window_figures {
    long site_frames = 0, paced_frames = 0;
    double site_cpu = 0, site_system = 0, paced_cpu = 0, paced_system = 0;
    site_split split;

    double ratio() const { return (site_cpu / site_frames) / (paced_cpu / paced_frames); }
    void add(const window_figures& f) {
        site_frames += f.site_frames;
        paced_frames += f.paced_frames;
        site_cpu += f.site_cpu;
        site_system += f.site_system;
        paced_cpu += f.paced_cpu;
        paced_system += f.paced_system;
        split.workers += f.split.workers;
        split.io += f.split.io;
        split.other += f.split.other;
    }
};

// The bench gives up: says why, closes and releases the site; the exit code.
inline int give_up_site(i_site*& site, const char* why) {
    std::fprintf(stderr, "%s\n", why);
    site->close();
    site->release();
    release_site(&site);
    return 1;
}

inline bool parse_bench_options(int argc, char** argv, bench_options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            o.size = argv[++i];
        } else if (a == "--channels" && i + 1 < argc) {
            o.channels = std::atoi(argv[++i]);
        } else if (a == "--windows" && i + 1 < argc) {
            o.windows = std::atoi(argv[++i]);
        } else if (!a.empty() && a[0] != '-') {
            o.frames = std::max(30, std::atoi(a.c_str()));
        } else {
            return false;
        }
    }
    int w = 0, h = 0;
    return o.channels >= 1 && o.channels <= 16 && o.windows >= 1 && o.windows <= 50 &&
           std::sscanf(o.size.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16;
}

// Set by the site's status callback (the I/O thread) once the recorder took the login.
struct login_wait {
    std::mutex lock;
    std::condition_variable changed;
    bool logged_in = false;
    std::atomic<int> io_tid{0};  // the thread that reported it

    void on_status(const _S_RESULT* r) {
        if (r->type != STATUS_LOGGED_IN || r->code != 1) return;
        io_tid.store(gettid());
        std::lock_guard<std::mutex> hold(lock);
        logged_in = true;
        changed.notify_all();
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return logged_in; });
    }
};

// Splits the CPU the site's threads ran between two readings of thread_cpu_ns(); the
// baseline's threads have ended by the second one and are left out.
inline site_split split_site_cpu(const std::map<int, uint64_t>& before,
                                 const std::map<int, uint64_t>& after, const collector& sink,
                                 int io_tid) {
    site_split split;
    for (const auto& [tid, ns] : after) {
        const auto was = before.find(tid);
        const double seconds = (ns - (was == before.end() ? 0 : was->second)) * 1e-9;
        bool worker = false;
        for (const auto& t : sink.callback_tid) worker = worker || t.load() == tid;
        if (worker) {
            split.workers += seconds;
        } else if (tid == io_tid) {
            split.io += seconds;
        } else {
            split.other += seconds;
        }
    }
    return split;
}

inline void print_split(const char* label, const window_figures& f) {
    std::printf(
        "%s: decoders %.3f CPU s per 1000 frames (paced %.3f), I/O thread %.1f us, "
        "other threads %.1f us per frame\n",
        label, f.split.workers / f.site_frames * 1000, f.paced_cpu / f.paced_frames * 1000,
        f.split.io / f.site_frames * 1e6, f.split.other / f.site_frames * 1e6);
}

inline void print_window(int n, int of, const window_figures& f) {
    std::printf("window %d of %d: site %.3f, paced %.3f CPU s per 1000 frames, ratio %.3f\n", n, of,
                f.site_cpu / f.site_frames * 1000, f.paced_cpu / f.paced_frames * 1000, f.ratio());
    print_split("  by thread", f);
}

// What the plain client's windows measured, summed over them, and each window's ratio.
struct floor_figures {
    std::vector<double> ratios;
    double cpu = 0, receiver = 0, paced = 0;
    long frames = 0, paced_frames = 0;
};

// The loop's frames as plain_stream.py reads them; the file's path, empty when it failed.
inline std::string write_frames_file(const coded_frames& frames) {
    char path[] = "/tmp/rc_bench_framesXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    bool ok = true;
    for (const auto& bytes : frames) {
        const uint32_t length = uint32_t(bytes.size());
        ok = ok && write(fd, &length, sizeof length) == ssize_t(sizeof length) &&
             write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    close(fd);
    if (!ok) std::remove(path);
    return ok ? std::string(path) : std::string();
}

// `windows` windows of the plain client beside the paced baseline. peer_stream(peer), when
// given, starts a sending peer for the window and returns a descriptor connected to it;
// without it the client's own thread sends.
template <typename PeerStream>
bool run_floor(int channels, int rate, const coded_frames& loop, long count, int windows,
               PeerStream peer_stream, floor_figures& out) {
    for (int w = 0; w < windows; ++w) {
        std::unique_ptr<peer_process> peer;
        int fd = -1;
        if constexpr (!std::is_same_v<PeerStream, std::nullptr_t>) {
            fd = peer_stream(peer);
            if (fd < 0) {
                std::fprintf(stderr, "no connection to the plain stream peer\n");
                return false;
            }
        }
        paced_beside paced(channels, rate, loop, count);
        plain_client client(channels, rate, loop, count, fd);
        if (!client.ok()) {
            std::fprintf(stderr, "no loopback connection for the plain client\n");
            return false;
        }
        client.start();
        paced.start();
        client.join();
        paced.join();
        const double cpu = client.receiver_cpu() + client.decoders_cpu();
        const double paced_cpu = paced.user() + paced.system();
        if (client.decoded() == 0 || paced.decoded() == 0) {
            std::fprintf(stderr, "the plain client decoded nothing\n");
            return false;
        }
        out.ratios.push_back((cpu / client.decoded()) / (paced_cpu / paced.decoded()));
        out.cpu += cpu;
        out.receiver += client.receiver_cpu();
        out.frames += client.decoded();
        out.paced += paced_cpu;
        out.paced_frames += paced.decoded();
    }
    return true;
}

inline void print_floor(const char* sender, const floor_figures& f) {
    std::printf(
        "plain receiving client (receive thread, one decoder thread per channel; sent by %s) "
        "beside the paced baseline: %ld frames, %.3f CPU s per 1000 frames (receive thread "
        "%.1f us per frame), paced %.3f; ratio client/paced by window: median %.3f, min %.3f, "
        "max %.3f\n",
        sender, f.frames, f.cpu / f.frames * 1000, f.receiver / f.frames * 1e6,
        f.paced / f.paced_frames * 1000, percentile(f.ratios, 0.5),
        *std::min_element(f.ratios.begin(), f.ratios.end()),
        *std::max_element(f.ratios.begin(), f.ratios.end()));
}

inline int run_site_bench(const site_bench& bench, int argc, char** argv) {
    constexpr int kRate = 30;
    constexpr int kGop = 30;
    bench_options opt;
    if (!parse_bench_options(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [frames per channel] [--size WxH] [--channels 1..16] "
                     "[--windows 1..50]\n",
                     bench.name);
        return 2;
    }
    const int channels = opt.channels;
    std::printf("%d channels of H.264 %s at %d fps, %d windows of %d frames each...\n", channels,
                opt.size.c_str(), kRate, opt.windows, opt.frames);
    const std::string config =
        "{" + bench.extra_config + "\"size\": \"" + opt.size +
        "\", \"clip_frames\": " + std::to_string(kGop * 2) + ", \"gop\": " + std::to_string(kGop) +
        ", \"rate\": " + std::to_string(kRate) + ", \"stamp\": true, \"stagger\": true}";
    // Both recorders take the same command line.
    peer_process recorder(
        bench.script, talvex_recorder_args(config, double(opt.windows) * opt.frames / kRate + 60));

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
    auto give_up = [&](const char* why) { return give_up_site(site, why); };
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

    // The windows: in each, the site's next channels x frames pictures and a paced baseline
    // beside it. Which CPUs each side's threads land on moves their costs by tens of percent
    // from one window to the next, so R is the median of the windows' ratios.
    std::vector<window_figures> windows;
    for (int w = 0; w < opt.windows; ++w) {
        window_figures f;
        double user0 = 0, system0 = 0, user1 = 0, system1 = 0;
        bool complete = false;
        {
            paced_beside paced(channels, kRate, loop, opt.frames);
            const std::map<int, uint64_t> threads0 = thread_cpu_ns();
            cpu_split(user0, system0);
            const long shown0 = sink.open_window(long(channels) * opt.frames);
            paced.start();
            complete = sink.wait_window(std::chrono::seconds(opt.frames / kRate + 30));
            paced.join();
            // Both sides are done: the site's pictures beyond its share count with its CPU.
            cpu_split(user1, system1);
            f.site_frames = sink.shown_now() - shown0;
            f.paced_frames = paced.decoded();
            f.paced_cpu = paced.user() + paced.system();
            f.paced_system = paced.system();
            f.split = split_site_cpu(threads0, thread_cpu_ns(), sink, login.io_tid.load());
        }
        if (!complete) {
            std::fprintf(stderr, "window %d: only %ld of %ld frames arrived\n", w + 1,
                         f.site_frames, long(channels) * opt.frames);
            return give_up("the site fell behind");
        }
        f.site_system = (system1 - system0) - f.paced_system;
        f.site_cpu = (user1 - user0) + (system1 - system0) - f.paced_cpu;
        print_window(w + 1, opt.windows, f);
        windows.push_back(f);
    }
    site->close();
    site->release();
    release_site(&site);
    window_figures all;
    std::vector<double> ratios;
    for (const window_figures& f : windows) {
        all.add(f);
        ratios.push_back(f.ratio());
    }
    const std::vector<double> delays = sink.delays();

    // Context: the floor of the design, a plain receiving client beside the paced baseline in
    // as many windows, on the same frames: sent by a thread of this process, then by a plain
    // stream peer process.
    floor_figures in_process, from_peer;
    if (!run_floor(channels, kRate, loop, opt.frames, opt.windows, nullptr, in_process)) return 1;
    const std::string frames_path = write_frames_file(loop);
    auto peer_stream = [&](std::unique_ptr<peer_process>& peer) {
        peer = std::make_unique<peer_process>(
            "plain_stream.py",
            std::vector<std::string>{"--frames", frames_path, "--channels",
                                     std::to_string(channels), "--rate", std::to_string(kRate),
                                     "--count", std::to_string(opt.frames), "--lifetime",
                                     std::to_string(opt.frames / kRate + 60)});
        return connect_loopback_port(peer->port());
    };
    const bool peer_ok = !frames_path.empty() && run_floor(channels, kRate, loop, opt.frames,
                                                           opt.windows, peer_stream, from_peer);
    if (!frames_path.empty()) std::remove(frames_path.c_str());
    if (!peer_ok) return 1;

    // Context: the same paced baseline alone, after the site, as earlier runs measured it.
    const paced_alone_figures alone = paced_alone(channels, kRate, loop, opt.frames);
    const long alone_frames = alone.frames;
    const double alone_cpu = alone.cpu;
    const long paced_peak = alone.peak_kb;
    coded_frames frames;  // the loop, repeated to the frames per channel
    for (int i = 0; i < opt.frames; ++i) frames.push_back(loop[size_t(i) % loop.size()]);

    long plain_frames = 0;
    const double plain_cpu = cpu_of([&] { plain_frames = plain_decode(frames, channels); });
    long threaded_frames = 0;
    const double threaded_cpu = cpu_of([&] { threaded_frames = plain_threads(frames, channels); });

    const double site_per_k = all.site_cpu / all.site_frames * 1000;
    const double paced_per_k = all.paced_cpu / all.paced_frames * 1000;
    const double alone_per_k = alone_cpu / alone_frames * 1000;
    const double plain_per_k = plain_cpu / plain_frames * 1000;
    const double threaded_per_k = threaded_cpu / threaded_frames * 1000;
    std::printf("plain decode:     %ld frames, %.3f CPU s per 1000 frames\n", plain_frames,
                plain_per_k);
    std::printf("site from the recorder: %ld frames, %.3f CPU s per 1000 frames\n", all.site_frames,
                site_per_k);
    std::printf("  of which system: %.3f CPU s per 1000 frames\n",
                all.site_system / all.site_frames * 1000);
    print_split("  by thread", all);
    std::printf("ratio site/plain: %.3f\n", site_per_k / plain_per_k);
    std::printf("plain decode on %d threads at once: %.3f CPU s per 1000 frames (site/that %.3f)\n",
                channels, threaded_per_k, site_per_k / threaded_per_k);
    std::printf(
        "send to callback: median %.1f ms, 99th percentile %.1f ms (%zu stamped, frame "
        "interval %.1f ms)\n",
        percentile(delays, 0.5), percentile(delays, 0.99), delays.size(), 1000.0 / kRate);
    std::printf("send to callback by window, median:");
    for (size_t w = 0; w < windows.size(); ++w)
        std::printf(" %.1f", percentile(sink.window_delays(w), 0.5));
    std::printf(" ms\n");
    std::printf("peak resident memory: site %ld KB, paced plain %ld KB\n", site_peak, paced_peak);
    std::printf(
        "paced plain decode alone, after the site: %ld frames, %.3f CPU s per 1000 frames "
        "(site/that %.3f)\n",
        alone_frames, alone_per_k, site_per_k / alone_per_k);
    std::printf(
        "paced plain decode beside the site (%d threads at %d fps): %ld frames, %.3f CPU s per "
        "1000 frames\n",
        channels, kRate, all.paced_frames, paced_per_k);
    std::printf("  of which system: %.3f CPU s per 1000 frames\n",
                all.paced_system / all.paced_frames * 1000);
    print_floor("a thread of this process", in_process);
    print_floor("a plain stream peer process", from_peer);
    std::printf("ratio site/paced over all windows: %.3f; by window: min %.3f, max %.3f\n",
                site_per_k / paced_per_k, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("ratio site/paced: %.3f\n", percentile(ratios, 0.5));
    return 0;
}

}  // namespace live_harness
