// What the live benchmarks share: the frame collector behind a site's video callback, the
// send-time stamp the fake recorders put at the end of a frame, the plain libavcodec decodes
// they compare against, and the paced baseline.
//
// The paced baseline is what any live client must pay at least: one decoder per channel on its
// own thread, each frame decoded when the stream would deliver it (channel c's frame i at
// start + c x interval / N + i x interval), so every decoder wakes with cold caches as the site's
// do. The live site benchmarks run it beside the site (paced_beside), the video benchmark after
// its pipelines (paced_decode). The back-to-back single-thread decode is kept as context only.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/codec_open_lock.h"
#include "media/video_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace live_harness {

using coded_frames = std::vector<std::vector<uint8_t>>;

// User and system CPU seconds of the process.
inline void cpu_split(double& user, double& system) {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    user = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
    system = u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

inline double cpu_total() {
    double user = 0, system = 0;
    cpu_split(user, system);
    return user + system;
}

inline double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The recorders' stamp, at the end of a frame: a NAL unit start 00 00 01 1E, then the send
// time as text. Only the frame's tail is searched: the bench's own cost stays off the site's.
inline double stamp_of(const uint8_t* data, uint32_t length) {
    static constexpr uint8_t start[] = {0, 0, 1, 0x1e};
    constexpr uint32_t kTail = 64;
    const uint8_t* end = data + length;
    const uint8_t* from = length > kTail ? end - kTail : data;
    const uint8_t* at = std::find_end(from, end, start, start + sizeof start);
    if (at == end) return -1;
    const std::string text(reinterpret_cast<const char*>(at + sizeof start),
                           static_cast<size_t>(end - at) - sizeof start);
    return std::atof(text.c_str());
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Counts the pictures the site shows; keeps channel 0's first `capture` coded frames (the
// baselines decode those on every channel) and, inside the measured window, the
// send-to-callback delays of the window's first `window_frames` pictures. The callbacks of
// different channels share no lock (each channel's come from one thread at a time): the
// bench's own sink adds no contention to the site it measures.
struct collector {
    size_t capture = 0;
    std::atomic<long> shown{0};
    std::atomic<long> window_start{-1};  // `shown` when the window opened; -1 before
    std::atomic<long> window_frames{0};
    std::array<std::vector<double>, 16> delays_ms;  // by channel, read once the site is closed
    coded_frames channel0;                          // channel 0's thread, then read once captured

    std::mutex lock;  // only for the two waits
    std::condition_variable changed;
    bool captured = false;
    bool window_done = false;

    void on_video(const _S_VIDEO_STREAM* v) {
        const double now = wall_seconds();
        const long n = ++shown;
        if (v->channel == 0 && channel0.size() < capture) {
            channel0.emplace_back(v->data, v->data + v->length);
            if (channel0.size() == capture) signal(captured);
        }
        const long start = window_start.load();
        if (start < 0 || n <= start || n > start + window_frames.load()) return;
        const double sent = stamp_of(v->data, v->length);
        if (sent > 0 && v->channel >= 0 && v->channel < 16)
            delays_ms[size_t(v->channel)].push_back((now - sent) * 1000);
        if (n == start + window_frames.load()) signal(window_done);
    }

    bool wait_captured(std::chrono::seconds limit) { return wait(captured, limit); }
    // Opens the window; returns the pictures shown so far.
    long open_window(long frames) {
        window_frames.store(frames);
        const long now = shown.load();
        window_start.store(now);
        return now;
    }
    bool wait_window(std::chrono::seconds limit) { return wait(window_done, limit); }
    long shown_now() const { return shown.load(); }
    std::vector<double> delays() const {
        std::vector<double> all;
        for (const auto& d : delays_ms) all.insert(all.end(), d.begin(), d.end());
        return all;
    }

  private:
    void signal(bool& flag) {
        std::lock_guard<std::mutex> hold(lock);
        flag = true;
        changed.notify_all();
    }
    bool wait(bool& flag, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, [&] { return flag; });
    }
};

// One plain decoder: the options the pipelines use (one thread, low delay).
class plain_decoder {
  public:
    explicit plain_decoder(AVCodecID id = AV_CODEC_ID_H264) {
        const AVCodec* codec = avcodec_find_decoder(id);
        ctx_ = avcodec_alloc_context3(codec);
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx_->thread_count = 1;
        {
            std::lock_guard<std::mutex> hold(codec_open_lock());
            avcodec_open2(ctx_, codec, nullptr);
        }
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~plain_decoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_free_context(&ctx_);
    }
    plain_decoder(const plain_decoder&) = delete;
    plain_decoder& operator=(const plain_decoder&) = delete;

    // Pictures this frame produced; each is handed to the hook first.
    template <typename Hook>
    long decode(const std::vector<uint8_t>& bytes, Hook&& hook) {
        packet_->data = const_cast<uint8_t*>(bytes.data());
        packet_->size = static_cast<int>(bytes.size());
        avcodec_send_packet(ctx_, packet_);
        long pictures = 0;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            hook(frame_);
            ++pictures;
        }
        return pictures;
    }
    long decode(const std::vector<uint8_t>& bytes) {
        return decode(bytes, [](AVFrame*) {});
    }

  private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Back to back on the calling thread, the frames once per channel.
inline long plain_decode(const coded_frames& frames, int channels) {
    long decoded = 0;
    for (int n = 0; n < channels; ++n) {
        plain_decoder decoder;
        for (const auto& bytes : frames) decoded += decoder.decode(bytes);
    }
    return decoded;
}

// work(i) on a thread of its own for each i below n, all at once; the sum of what they return.
template <typename T, typename Work>
T sum_on_threads(int n, Work&& work) {
    std::vector<T> results(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { results[size_t(i)] = work(i); });
    T total{};
    for (int i = 0; i < n; ++i) {
        threads[size_t(i)].join();
        total += results[size_t(i)];
    }
    return total;
}

// Back to back on one thread per channel, all at once.
inline long plain_threads(const coded_frames& frames, int channels) {
    return sum_on_threads<long>(channels, [&](int) { return plain_decode(frames, 1); });
}

// The schedule of a live stream: channel c's frame i is due at
// start + c x interval / channels + i x interval.
struct live_schedule {
    std::chrono::steady_clock::time_point start;
    std::chrono::nanoseconds interval;
    int channels;

    std::chrono::steady_clock::time_point due(int channel, long frame) const {
        return start + interval * channel / channels + interval * frame;
    }
};

inline live_schedule schedule_from_now(int rate, int channels) {
    return {std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
            std::chrono::nanoseconds(1000000000LL / rate), channels};
}

// The paced baseline: one decoder per channel on its own thread, each frame decoded when the
// schedule says it arrives. frames_of(c) gives channel c's coded frames; on_picture(c, picture)
// runs on channel c's thread for every decoded picture (the video benchmark converts there).
inline long paced_decode(int channels, int rate,
                         const std::function<const coded_frames&(int)>& frames_of,
                         const std::function<void(int, AVFrame*)>& on_picture = nullptr) {
    const live_schedule when = schedule_from_now(rate, channels);
    return sum_on_threads<long>(channels, [&](int c) {
        plain_decoder decoder;
        const coded_frames& frames = frames_of(c);
        long n = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            std::this_thread::sleep_until(when.due(c, long(i)));
            n += decoder.decode(frames[i], [&](AVFrame* picture) {
                if (on_picture) on_picture(c, picture);
            });
        }
        return n;
    });
}

// User and system CPU seconds of the calling thread.
inline void thread_cpu_split(double& user, double& system) {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    user = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
    system = u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// The paced baseline run beside the measured work, in the same process and the same time
// window, so both meet the same machine (other load, clock speed) at once; a run that follows
// the other one does not. Each thread first opens its decoder and decodes the frames once
// back to back (the warm-up the measured decoders have had), then waits for start(). From
// there it decodes `count` frames on the schedule, frame i being frames[i % frames.size()]
// (a looping clip repeats its frames), and its CPU is its own rusage from start to end.
class paced_beside {
  public:
    paced_beside(int channels, int rate, const coded_frames& frames, long count)
        : channels_(channels),
          rate_(rate),
          frames_(frames),
          count_(count),
          user_(channels),
          system_(channels),
          decoded_(channels) {
        for (int c = 0; c < channels; ++c) threads_.emplace_back([this, c] { run(c); });
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ready_ == channels_; });
    }
    ~paced_beside() { join(); }
    paced_beside(const paced_beside&) = delete;
    paced_beside& operator=(const paced_beside&) = delete;

    void start() {
        std::lock_guard<std::mutex> hold(lock_);
        when_ = schedule_from_now(rate_, channels_);
        started_ = true;
        changed_.notify_all();
    }
    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // After join().
    double user() const { return sum(user_); }
    double system() const { return sum(system_); }
    long decoded() const {
        long total = 0;
        for (long n : decoded_) total += n;
        return total;
    }

  private:
    static double sum(const std::vector<double>& v) {
        double total = 0;
        for (double x : v) total += x;
        return total;
    }
    void run(int c) {
        pthread_setname_np(pthread_self(), "paced");  // apart from the site's threads in a profile
        plain_decoder decoder;
        for (const auto& bytes : frames_) decoder.decode(bytes);
        live_schedule when{};
        {
            std::unique_lock<std::mutex> hold(lock_);
            ++ready_;
            changed_.notify_all();
            changed_.wait(hold, [&] { return started_; });
            when = when_;
        }
        double user0 = 0, system0 = 0;
        thread_cpu_split(user0, system0);
        long n = 0;
        for (long i = 0; i < count_ && !frames_.empty(); ++i) {
            std::this_thread::sleep_until(when.due(c, i));
            n += decoder.decode(frames_[size_t(i) % frames_.size()]);
        }
        double user1 = 0, system1 = 0;
        thread_cpu_split(user1, system1);
        user_[c] = user1 - user0;
        system_[c] = system1 - system0;
        decoded_[c] = n;
    }

    const int channels_;
    const int rate_;
    const coded_frames& frames_;
    const long count_;
    std::vector<double> user_, system_;
    std::vector<long> decoded_;
    std::mutex lock_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool started_ = false;
    live_schedule when_{};
    std::vector<std::thread> threads_;
};

// CPU seconds (user and system) a piece of work costs the process.
template <typename Work>
double cpu_of(Work&& work) {
    const double before = cpu_total();
    work();
    return cpu_total() - before;
}

}  // namespace live_harness
