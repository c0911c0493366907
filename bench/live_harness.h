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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measures.h"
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
    std::vector<std::array<size_t, 16>> window_marks;  // the main thread's
    // The thread each channel's pictures come from (0 until its first), for the CPU breakdown.
    std::array<std::atomic<int>, 16> callback_tid{};

    std::mutex lock;  // only for the two waits
    std::condition_variable changed;
    bool captured = false;
    bool window_done = false;

    void on_video(const _S_VIDEO_STREAM* v) {
        const double now = wall_seconds();
        const long n = ++shown;
        if (v->channel >= 0 && v->channel < 16) {
            std::atomic<int>& tid = callback_tid[size_t(v->channel)];
            if (tid.load(std::memory_order_relaxed) == 0) tid.store(gettid());
        }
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
    // Opens a window (again after the last one ended); returns the pictures shown so far.
    // Between windows no callback adds a delay: the channels' counts so far mark where this
    // window's delays begin.
    long open_window(long frames) {
        {
            std::lock_guard<std::mutex> hold(lock);
            window_done = false;
        }
        std::array<size_t, 16> mark{};
        for (size_t c = 0; c < mark.size(); ++c) mark[c] = delays_ms[c].size();
        window_marks.push_back(mark);
        window_start.store(-1);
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
    // Window w's delays (counted from 0), once the site is closed.
    std::vector<double> window_delays(size_t w) const {
        std::vector<double> some;
        if (w >= window_marks.size()) return some;
        for (size_t c = 0; c < delays_ms.size(); ++c) {
            const size_t end =
                w + 1 < window_marks.size() ? window_marks[w + 1][c] : delays_ms[c].size();
            some.insert(some.end(), delays_ms[c].begin() + long(window_marks[w][c]),
                        delays_ms[c].begin() + long(end));
        }
        return some;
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

    // Pictures that came out of this frame's call (a decoder that reorders gives a frame's
    // picture later); each is handed to the hook first.
    template <typename Hook>
    long decode(const std::vector<uint8_t>& bytes, Hook&& hook) {
        packet_->data = const_cast<uint8_t*>(bytes.data());
        packet_->size = static_cast<int>(bytes.size());
        avcodec_send_packet(ctx_, packet_);
        return receive(hook);
    }
    long decode(const std::vector<uint8_t>& bytes) {
        return decode(bytes, [](AVFrame*) {});
    }
    // The end of the stream: the pictures still held back, each handed to the hook.
    template <typename Hook>
    long drain(Hook&& hook) {
        avcodec_send_packet(ctx_, nullptr);
        return receive(hook);
    }

  private:
    template <typename Hook>
    long receive(Hook&& hook) {
        long pictures = 0;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            hook(frame_);
            ++pictures;
        }
        return pictures;
    }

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

// The paced baseline alone, after the measured work: its frames, CPU seconds and the peak
// resident memory of its run (the peak starts anew first).
struct paced_alone_figures {
    long frames = 0;
    double cpu = 0;
    long peak_kb = 0;
};
inline paced_alone_figures paced_alone(int channels, int rate, const coded_frames& frames,
                                       long count) {
    reset_peak_memory();
    paced_alone_figures f;
    {
        paced_beside alone(channels, rate, frames, count);
        alone.start();
        alone.join();
        f.frames = alone.decoded();
        f.cpu = alone.user() + alone.system();
    }
    f.peak_kb = peak_memory_kb();
    return f;
}

// A TCP connection to 127.0.0.1:port; -1 when it failed.
inline int connect_loopback_port(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The floor under any live client that reads one connection on a receive thread and hands
// each frame to its channel's decoder thread: a plain one, with no protocol, flow control or
// pacing. A sender writes channel c's frame i on the stream's schedule to a loopback TCP
// connection as an 8-byte header (channel, length, little-endian) and the bytes: a thread of
// this process (the recorder's part, its CPU not counted), or a peer process already connected
// on `peer_fd` that streams once it reads one start byte (tests/peers/plain_stream.py). The
// receive thread blocks in recv, copies each whole frame into a new buffer and queues it,
// waking the channel's thread only when it waits; each channel's thread decodes its frames as
// paced_beside's decoders do, warmed up the same way. The client's CPU is its threads' own
// rusage from start() to their end.
class plain_client {
  public:
    plain_client(int channels, int rate, const coded_frames& frames, long count, int peer_fd = -1)
        : channels_(channels), rate_(rate), frames_(frames), count_(count), lanes_(channels) {
        if (peer_fd >= 0) {
            recv_fd_ = peer_fd;
        } else {
            int pair[2] = {-1, -1};
            connect_loopback(pair);
            send_fd_ = pair[0];
            recv_fd_ = pair[1];
        }
        peer_ = peer_fd >= 0;
        for (int c = 0; c < channels; ++c) decoders_.emplace_back([this, c] { decode(c); });
        receiver_ = std::thread([this] { receive(); });
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ready_ == channels_; });
    }
    ~plain_client() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            started_ = true;  // decoders still waiting for a start that never came
            changed_.notify_all();
        }
        // Without a sender the receiver ends at the end of the stream, and the decoders with it.
        if (!sent_ && recv_fd_ >= 0) shutdown(recv_fd_, SHUT_RDWR);
        join();
        if (send_fd_ >= 0) close(send_fd_);
        if (recv_fd_ >= 0) close(recv_fd_);
    }
    plain_client(const plain_client&) = delete;
    plain_client& operator=(const plain_client&) = delete;

    bool ok() const { return recv_fd_ >= 0 && (peer_ || send_fd_ >= 0); }
    void start() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            started_ = true;
            changed_.notify_all();
        }
        sent_ = true;
        if (!peer_) {
            sender_ = std::thread([this] { send_all(); });
            return;
        }
        const uint8_t go = 1;
        if (send(recv_fd_, &go, 1, MSG_NOSIGNAL) != 1) shutdown(recv_fd_, SHUT_RDWR);
    }
    void join() {
        if (sender_.joinable()) sender_.join();
        if (receiver_.joinable()) receiver_.join();
        for (auto& t : decoders_)
            if (t.joinable()) t.join();
    }
    // After join().
    double receiver_cpu() const { return receiver_cpu_; }
    double decoders_cpu() const {
        double total = 0;
        for (const lane& l : lanes_) total += l.cpu;
        return total;
    }
    long decoded() const {
        long total = 0;
        for (const lane& l : lanes_) total += l.decoded;
        return total;
    }

  private:
    // A frame's length is checked against this before the buffer grows for it.
    static constexpr uint32_t kMaxFrameBytes = 16 * 1024 * 1024;

    struct lane {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::vector<uint8_t>> queue;
        bool waits = false;
        bool ended = false;
        double cpu = 0;
        long decoded = 0;
    };

    static void connect_loopback(int pair[2]) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, (sockaddr*)&address, length) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, (sockaddr*)&address, &length) != 0) {
            if (listener >= 0) close(listener);
            return;
        }
        pair[0] = connect_loopback_port(ntohs(address.sin_port));
        if (pair[0] >= 0) {
            const int one = 1;
            setsockopt(pair[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            pair[1] = accept(listener, nullptr, nullptr);
        }
        close(listener);
    }

    void wait_start() {
        std::unique_lock<std::mutex> hold(lock_);
        ++ready_;
        changed_.notify_all();
        changed_.wait(hold, [&] { return started_; });
    }

    void send_all() {
        const live_schedule when = schedule_from_now(rate_, channels_);
        std::vector<uint8_t> message;
        for (long i = 0; i < count_ && !frames_.empty() && send_fd_ >= 0; ++i) {
            const std::vector<uint8_t>& bytes = frames_[size_t(i) % frames_.size()];
            for (int c = 0; c < channels_; ++c) {
                std::this_thread::sleep_until(when.due(c, i));
                const uint32_t header[2] = {uint32_t(c), uint32_t(bytes.size())};
                message.assign(reinterpret_cast<const uint8_t*>(header),
                               reinterpret_cast<const uint8_t*>(header) + sizeof header);
                message.insert(message.end(), bytes.begin(), bytes.end());
                for (size_t sent = 0; sent < message.size();) {
                    const ssize_t n =
                        send(send_fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    sent += size_t(n);
                }
            }
        }
        shutdown(send_fd_, SHUT_WR);
    }

    void receive() {
        pthread_setname_np(pthread_self(), "plain_receive");
        double user0 = 0, system0 = 0;
        thread_cpu_split(user0, system0);
        std::vector<uint8_t> buffer(1 << 20);
        size_t held = 0;
        bool ended = false;
        while (recv_fd_ >= 0 && !ended) {
            if (held == buffer.size()) buffer.resize(buffer.size() * 2);
            const ssize_t n = recv(recv_fd_, buffer.data() + held, buffer.size() - held, 0);
            if (n <= 0) break;
            held += size_t(n);
            size_t at = 0;
            for (;;) {
                uint32_t header[2];
                if (held - at < sizeof header) break;
                std::memcpy(header, buffer.data() + at, sizeof header);
                if (header[1] > kMaxFrameBytes) {
                    ended = true;  // not a frame any sender here writes: the stream ends
                    break;
                }
                if (held - at - sizeof header < header[1]) break;
                const uint8_t* bytes = buffer.data() + at + sizeof header;
                lane& l = lanes_[header[0] % uint32_t(channels_)];
                bool wake = false;
                {
                    std::lock_guard<std::mutex> hold(l.lock);
                    l.queue.emplace_back(bytes, bytes + header[1]);
                    wake = l.waits;
                }
                if (wake) l.ready.notify_one();
                at += sizeof header + header[1];
            }
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
        for (lane& l : lanes_) {
            {
                std::lock_guard<std::mutex> hold(l.lock);
                l.ended = true;
            }
            l.ready.notify_one();
        }
        double user1 = 0, system1 = 0;
        thread_cpu_split(user1, system1);
        receiver_cpu_ = (user1 - user0) + (system1 - system0);
    }

    void decode(int c) {
        pthread_setname_np(pthread_self(), "plain_client");
        plain_decoder decoder;
        for (const auto& bytes : frames_) decoder.decode(bytes);
        wait_start();
        lane& l = lanes_[size_t(c)];
        double user0 = 0, system0 = 0;
        thread_cpu_split(user0, system0);
        long n = 0;
        for (;;) {
            std::vector<uint8_t> bytes;
            {
                std::unique_lock<std::mutex> hold(l.lock);
                l.waits = true;
                l.ready.wait(hold, [&] { return !l.queue.empty() || l.ended; });
                l.waits = false;
                if (l.queue.empty()) break;
                bytes = std::move(l.queue.front());
                l.queue.pop_front();
            }
            n += decoder.decode(bytes);
        }
        double user1 = 0, system1 = 0;
        thread_cpu_split(user1, system1);
        l.cpu = (user1 - user0) + (system1 - system0);
        l.decoded = n;
    }

    const int channels_;
    const int rate_;
    const coded_frames& frames_;
    const long count_;
    int send_fd_ = -1, recv_fd_ = -1;
    bool peer_ = false;
    bool sent_ = false;  // start() has been called
    std::vector<lane> lanes_;
    std::mutex lock_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool started_ = false;
    double receiver_cpu_ = 0;
    std::vector<std::thread> decoders_;
    std::thread receiver_, sender_;
};

// CPU seconds (user and system) a piece of work costs the process.
template <typename Work>
double cpu_of(Work&& work) {
    const double before = cpu_total();
    work();
    return cpu_total() - before;
}

}  // namespace live_harness
