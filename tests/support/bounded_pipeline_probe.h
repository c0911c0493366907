// What the bounded-queue tests of the network sites watch: the real pipelines a site makes
// (through its pipeline seam), a video sink that blocks 500 ms per picture until the test
// lets it go, the pictures after that with their gaps and key frames, and FFmpeg's errors.
// Threads: the sink runs on the decode workers, the error counter on whatever thread
// FFmpeg logs from; the test thread reads both. Each guards itself (lock or atomics).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/function.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/measures.h"
#include "media/video_pipeline.h"
#include "media/video_stream.h"
#include "support/ffmpeg_errors.h"
#include "support/peer_process.h"
#include "support/site_sinks.h"

#if defined(__SANITIZE_THREAD__)
#define RC_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RC_TEST_THREAD_SANITIZED 1
#endif
#endif
// The frames of a recorder that ignores the pause: 2 MiB, so that the byte bound (64 of them)
// comes first. The thread checker's shadow of every copy makes a loaded machine carry fewer
// of those than the blocked sink's two frames a second; there 256 KiB frames meet the frame
// bound instead.
#ifdef RC_TEST_THREAD_SANITIZED
constexpr int kIgnoredPauseFrameBytes = 256 << 10;
#else
constexpr int kIgnoredPauseFrameBytes = 2 << 20;
#endif

// Every real pipeline a site made, in order (owned by the site).
class made_pipelines {
  public:
    boost::function<i_transformV*()> maker() {
        return [this]() -> i_transformV* {
            auto* pipe = new c_transformV();
            std::lock_guard<std::mutex> hold(lock_);
            made_.push_back(pipe);
            return pipe;
        };
    }
    c_transformV* first() {
        std::lock_guard<std::mutex> hold(lock_);
        return made_.empty() ? nullptr : made_.front();
    }

  private:
    std::mutex lock_;
    std::vector<c_transformV*> made_;
};

// An H.264 access unit that holds an IDR slice (NAL type 5). The look ends at filler data
// (type 12), which follows the picture's slices: the padded frames are mostly filler.
inline bool h264_key_frame(const uint8_t* data, size_t length) {
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 5) return true;
        if (type == 12) return false;
    }
    return false;
}

// A video sink that blocks 500 ms on every picture until `unblock`, and records each picture
// after that: when it came, its interval to the frame before, and whether it was a key frame.
class slow_sink {
  public:
    static constexpr auto kBlock = std::chrono::milliseconds(500);

    struct seen {
        std::chrono::steady_clock::time_point at;
        int64_t interval_ms = 0;
        bool key = false;
    };

    void on_picture(_S_VIDEO_STREAM* v) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!unblocked_) {
            // Let go at once by unblock, so the test and the close need not wait it out.
            woken_.wait_for(hold, kBlock, [this] { return unblocked_; });
            return;
        }
        after_.push_back(
            {std::chrono::steady_clock::now(), v->interval_ms, h264_key_frame(v->data, v->length)});
    }
    void unblock() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            unblocked_ = true;
            unblocked_at_ = std::chrono::steady_clock::now();
        }
        woken_.notify_all();
    }
    std::chrono::steady_clock::time_point unblocked_at() {
        std::lock_guard<std::mutex> hold(lock_);
        return unblocked_at_;
    }
    std::vector<seen> after_unblock() {
        std::lock_guard<std::mutex> hold(lock_);
        return after_;
    }

  private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool unblocked_ = false;
    std::chrono::steady_clock::time_point unblocked_at_;
    std::vector<seen> after_;
};

// A network site over its real source, its pipelines made where the test can see them and
// its pictures going to a slow sink; closed before the sinks go.
template <class Site>
struct bounded_site {
    made_pipelines made;
    slow_sink slow;
    site_sinks sinks;
    std::unique_ptr<Site> site;

    bounded_site() {
        typename Site::seams seams;
        seams.make_pipeline = made.maker();
        site = std::make_unique<Site>(seams);
        sinks.video_hook = [this](_S_VIDEO_STREAM* v) { slow.on_picture(v); };
    }
    ~bounded_site() {
        slow.unblock();
        site->close();
        site->release();
    }
    bounded_site(const bounded_site&) = delete;
    bounded_site& operator=(const bounded_site&) = delete;
};

// The first picture after a stretch of missing frames (its interval to the frame before is
// longer than `gap_ms`); -1 when there is none.
inline int first_after_gap(const std::vector<slow_sink::seen>& pictures, int64_t gap_ms) {
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].interval_ms > gap_ms) return static_cast<int>(i);
    return -1;
}

// The fake recorders' streams in these tests: 30 frames a second, 33 or 34 ms apart, so more
// than one and a half intervals between two pictures mean frames went missing in between
// (one frame, when the queue drained at once and the next frame was a key frame).
constexpr int kBoundTestRate = 30;
constexpr int64_t kMissingFramesMs = 50;
// What the bound allows one channel: twice the pause point of 60 frames, and 128 MiB.
constexpr queue_bound kOneChannelBound{120, int64_t{128} << 20};

// Waits (bounded) until `done`, looking every 20 ms.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline void expect_within(const queue_bound& peak, const queue_bound& bound) {
    EXPECT_GT(peak.frames, 0);
    EXPECT_LE(peak.frames, bound.frames);
    EXPECT_LE(peak.bytes, bound.bytes);
}

// Waits until the site's first queue is `met` (it refused a frame, say). Judged by what the
// recorder sent, not by how fast it sent it: an unbounded queue would have taken three bounds'
// worth by then. At most 60 s, for a recorder that hardly sends at all.
inline ::testing::AssertionResult wait_bound_met(made_pipelines& made, peer_process& recorder,
                                                 const std::function<bool(c_transformV&)>& met) {
    constexpr long long kEnough = 3 * kOneChannelBound.bytes;
    const long long from = recorder.sent_bytes();
    if (from < 0) return ::testing::AssertionFailure() << "the recorder did not say what it sent";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long long sent = 0;
    for (int tick = 0;; ++tick) {
        c_transformV* pipe = made.first();
        if (pipe != nullptr && met(*pipe)) return ::testing::AssertionSuccess();
        if (tick % 50 == 49) {  // once a second: the recorder answers through its log
            const long long now = recorder.sent_bytes();
            if (now >= 0) sent = now - from;
        }
        if (sent > kEnough || std::chrono::steady_clock::now() >= end)
            return ::testing::AssertionFailure()
                   << "the queue never met its bound; it held "
                   << (pipe != nullptr ? pipe->queue_peak().frames : 0) << " frames, the recorder "
                   << "having sent " << (sent >> 20) << " MiB";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// How fast a recorder sent over a stretch of the test, against what it was asked for: 30
// frames a second of `frame_bytes`. A loaded machine makes a fake recorder send less; so does
// a client that reads slowly, by making it wait for the socket, and that wait is left out:
// the rate is of the recorder's own time, what the client under test does cannot lower it.
class recorder_rate {
  public:
    recorder_rate(peer_process& recorder, int frame_bytes)
        : recorder_(recorder),
          asked_(double(kBoundTestRate) * frame_bytes),
          from_(recorder.sent()) {}
    // Bytes a second of the recorder's time since construction but its waits for the client;
    // -1 when it did not say.
    double sent_per_second() {
        last_ = recorder_.sent();
        const double own = own_seconds();
        if (last_.bytes < 0 || from_.bytes < 0 || own <= 0) return -1;
        return double(last_.bytes - from_.bytes) / own;
    }
    double asked_per_second() const { return asked_; }
    // Of the stretch up to the last sent_per_second: all of it, and the part the recorder
    // waited for the client.
    double seconds() const { return last_.seconds - from_.seconds; }
    double waited_seconds() const { return last_.waited - from_.waited; }

  private:
    double own_seconds() const { return seconds() - waited_seconds(); }

    peer_process& recorder_;
    double asked_;
    peer_process::sent_so_far from_;
    peer_process::sent_so_far last_;
};

// With the site's only channel streaming from a recorder that ignores the pause into a sink
// that blocks: the queue meets its bound (frames are refused). Once the sink lets go, the
// queued frames and then the stream again reach it with never 3 s between two pictures
// (on playback the queued ones at the pace of the clock), the first after the refused
// stretch and every other after missing frames a key frame; FFmpeg reports no error, and
// the queue never passed its bound. The 3 s are of a stream at the rate asked: a recorder
// that could send only slower stretches them by as much, since the next key frame comes that
// much later; one that the client kept waiting does not.
inline void expect_bound_then_key_frame(made_pipelines& made, slow_sink& slow,
                                        peer_process& recorder, const ffmpeg_errors& errors) {
    constexpr double kMostBetweenPicturesS = 3.0;
    // A queue past its bound ends the wait at once.
    auto past = [](const queue_bound& peak) {
        return peak.frames > kOneChannelBound.frames || peak.bytes > kOneChannelBound.bytes;
    };
    // From the stream's first seconds on, while the site takes in all it is sent.
    recorder_rate rate(recorder, kIgnoredPauseFrameBytes);
    ASSERT_TRUE(wait_bound_met(made, recorder, [&](c_transformV& pipe) {
        return pipe.dropped() > 0 || past(pipe.queue_peak());
    }));
    expect_within(made.first()->queue_peak(), kOneChannelBound);
    ASSERT_FALSE(past(made.first()->queue_peak()));

    slow.unblock();
    ASSERT_TRUE(
        poll_until([&] { return first_after_gap(slow.after_unblock(), kMissingFramesMs) >= 0; },
                   std::chrono::seconds(30)))
        << slow.after_unblock().size() << " pictures since the sink let go, none after a gap";
    const std::vector<slow_sink::seen> pictures = slow.after_unblock();
    const double sent = rate.sent_per_second();
    ASSERT_GT(sent, 0) << "the recorder did not say what it sent";
    const double slower = std::max(1.0, rate.asked_per_second() / sent);
    const double most_s = kMostBetweenPicturesS * slower;
    std::printf(
        "the recorder sent %.1f MiB/s of the %.1f asked, in %.1f s less %.1f s it waited for the "
        "client: pictures may be %.1f s apart\n",
        sent / (1 << 20), rate.asked_per_second() / (1 << 20), rate.seconds(),
        rate.waited_seconds(), most_s);
    const int resumed = first_after_gap(pictures, kMissingFramesMs);
    EXPECT_TRUE(pictures[resumed].key) << "picture " << resumed << " after the refused frames";
    auto last = slow.unblocked_at();
    double widest = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const double apart = std::chrono::duration<double>(pictures[i].at - last).count();
        EXPECT_LT(apart, most_s) << "picture " << i << ", " << pictures[i].interval_ms
                                 << " ms of stream after the one before";
        widest = std::max(widest, apart);
        last = pictures[i].at;
        if (pictures[i].interval_ms > kMissingFramesMs) {
            EXPECT_TRUE(pictures[i].key) << i;
        }
    }
    std::printf("pictures at most %.2f s apart\n", widest);
    EXPECT_EQ(errors.count(), 0);
    expect_within(made.first()->queue_peak(), kOneChannelBound);
}

// The memory a bounded queue keeps the process under while a recorder that ignores the pause
// streams on into the blocked sink: the queue's 128 MiB, and as much again for the frames in
// flight (the source's read buffer, a frame record and its pushed copy, the decoder's
// pictures). Under the address checker that is the allocator's count of live heap, its shadow
// and quarantine left out. In a plain build it is the process's peak resident memory (the
// test resets the peak before it opens the site), with 128 MiB more for the process itself:
// its libraries, FFmpeg's tables, the test.
#ifdef RC_SANITIZED_BUILD
constexpr long kMemoryLimitBytes = long{256} << 20;
inline long memory_in_use() {
    return heap_in_use_bytes();
}
constexpr const char* kMemoryMeasure = "live heap";
#else
constexpr long kMemoryLimitBytes = long{384} << 20;
inline long memory_in_use() {
    return peak_memory_kb() * 1000;
}
constexpr const char* kMemoryMeasure = "peak resident memory";
#endif

// Memory stays under kMemoryLimitBytes, and the queue within its bound, while that stream
// goes on: judged from the moment the queue met its bound, for at least 20 s and until the
// recorder says it has sent more than the limit since (what an unbounded queue would have
// had to hold), at most 60 s.
inline void expect_memory_bounded(made_pipelines& made, peer_process& recorder) {
    constexpr auto kLeast = std::chrono::seconds(20);
    constexpr auto kMost = std::chrono::seconds(60);
    ASSERT_TRUE(
        wait_bound_met(made, recorder, [](c_transformV& pipe) { return pipe.dropped() > 0; }));
    const long long sent_at_bound = recorder.sent_bytes();
    ASSERT_GE(sent_at_bound, 0) << "the recorder did not say what it sent";
    const auto start = std::chrono::steady_clock::now();
    long long sent_since = 0;
    long most = 0;
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    for (int tick = 0; elapsed() < kMost; ++tick) {
        most = std::max(most, memory_in_use());
        ASSERT_LT(most, kMemoryLimitBytes)
            << kMemoryMeasure << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count()
            << " ms, the recorder having sent " << (sent_since >> 20) << " MiB since the bound";
        if (tick % 10 == 0) {  // once a second: the recorder answers through its log
            const long long sent = recorder.sent_bytes();
            if (sent >= 0) sent_since = sent - sent_at_bound;
            if (elapsed() >= kLeast && sent_since > kMemoryLimitBytes) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(elapsed()).count();
    std::printf("%s at most %ld MiB over %.1f s, the recorder sending %.1f MiB/s\n", kMemoryMeasure,
                most >> 20, seconds, (sent_since >> 20) / seconds);
    EXPECT_GT(sent_since, kMemoryLimitBytes)
        << "the recorder sent only " << (sent_since >> 20) << " MiB in " << seconds
        << " s: too little to show the bound";
    expect_within(made.first()->queue_peak(), kOneChannelBound);
}

// With a recorder that obeys the pause: the sink blocks until the site has paused the stream,
// then lets go; the site continues it and pictures flow again. The bound refused nothing, and
// no two pictures after the sink let go lie more than `max_gap_ms` apart (frames the source
// drops on its own to restart at a key frame), those that do being key frames.
inline void expect_nothing_refused(made_pipelines& made, slow_sink& slow, peer_process& recorder,
                                   const ffmpeg_errors& errors, int64_t max_gap_ms) {
    ASSERT_TRUE(recorder.wait_for_request("pause_continue", 1, std::chrono::seconds(30)));
    slow.unblock();
    // Two seconds of stream; bounded far beyond, for a recorder slowed by a loaded machine.
    ASSERT_TRUE(recorder.wait_for_request("pause_continue", 2, std::chrono::seconds(30)));
    ASSERT_TRUE(poll_until([&] { return slow.after_unblock().size() >= kBoundTestRate * 2u; },
                           std::chrono::seconds(30)));
    ASSERT_NE(made.first(), nullptr);
    EXPECT_EQ(made.first()->dropped(), 0u);
    expect_within(made.first()->queue_peak(), kOneChannelBound);
    const std::vector<slow_sink::seen> pictures = slow.after_unblock();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_LE(pictures[i].interval_ms, max_gap_ms) << i;
        if (pictures[i].interval_ms > kMissingFramesMs) {
            EXPECT_TRUE(pictures[i].key) << i;
        }
    }
    EXPECT_EQ(errors.count(), 0);
}
