// What the bounded-queue tests of the network sites watch: the real pipelines a site makes
// (through its pipeline seam), a video sink that blocks 500 ms per picture until the test
// lets it go, the pictures after that with their gaps and key frames, and FFmpeg's errors.
// Threads: the sink runs on the decode workers, the error counter on whatever thread
// FFmpeg logs from; the test thread reads both. Each guards itself (lock or atomics).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/function.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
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
#include "support/peer_process.h"
#include "support/site_sinks.h"

extern "C" {
#include <libavutil/log.h>
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RC_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RC_TEST_SANITIZED 1
#endif
#endif
#ifdef RC_TEST_SANITIZED
// Resident memory is not judged under a sanitizer: its shadow memory and quarantine count.
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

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

// Counts FFmpeg's messages at error level or worse while it lives.
class ffmpeg_errors {
  public:
    ffmpeg_errors() {
        count_() = 0;
        av_log_set_callback(&ffmpeg_errors::on_log);
    }
    ~ffmpeg_errors() { av_log_set_callback(av_log_default_callback); }
    ffmpeg_errors(const ffmpeg_errors&) = delete;
    ffmpeg_errors& operator=(const ffmpeg_errors&) = delete;
    int count() const { return count_().load(); }

  private:
    static std::atomic<int>& count_() {
        static std::atomic<int> n{0};
        return n;
    }
    static void on_log(void* avcl, int level, const char* format, va_list args) {
        if (level <= AV_LOG_ERROR) {
            ++count_();
            av_log_default_callback(avcl, level, format, args);  // shown in the test's output
        }
    }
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

// With the site's only channel streaming from a recorder that ignores the pause into a sink
// that blocks: the queue meets its bound (frames are refused). Once the sink lets go, the
// queued frames and then the stream again reach it with never 3 s between two pictures
// (on playback the queued ones at the pace of the clock), the first after the refused
// stretch and every other after missing frames a key frame; FFmpeg reports no error, and
// the queue never passed its bound.
inline void expect_bound_then_key_frame(made_pipelines& made, slow_sink& slow,
                                        const ffmpeg_errors& errors) {
    constexpr auto kMostBetweenPictures = std::chrono::seconds(3);
    // Met in two or three seconds, later on a loaded machine under a sanitizer; a queue past
    // its bound ends the wait at once.
    auto past = [](const queue_bound& peak) {
        return peak.frames > kOneChannelBound.frames || peak.bytes > kOneChannelBound.bytes;
    };
    ASSERT_TRUE(poll_until(
        [&] {
            c_transformV* pipe = made.first();
            return pipe != nullptr && (pipe->dropped() > 0 || past(pipe->queue_peak()));
        },
        std::chrono::seconds(40)))
        << "the queue never met its bound; it held "
        << (made.first() != nullptr ? made.first()->queue_peak().frames : 0) << " frames";
    expect_within(made.first()->queue_peak(), kOneChannelBound);
    ASSERT_FALSE(past(made.first()->queue_peak()));

    slow.unblock();
    ASSERT_TRUE(
        poll_until([&] { return first_after_gap(slow.after_unblock(), kMissingFramesMs) >= 0; },
                   std::chrono::seconds(15)))
        << slow.after_unblock().size() << " pictures since the sink let go, none after a gap";
    const std::vector<slow_sink::seen> pictures = slow.after_unblock();
    const int resumed = first_after_gap(pictures, kMissingFramesMs);
    EXPECT_TRUE(pictures[resumed].key) << "picture " << resumed << " after the refused frames";
    auto last = slow.unblocked_at();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_LT(pictures[i].at - last, kMostBetweenPictures) << i;
        last = pictures[i].at;
        if (pictures[i].interval_ms > kMissingFramesMs) {
            EXPECT_TRUE(pictures[i].key) << i;
        }
    }
    EXPECT_EQ(errors.count(), 0);
    expect_within(made.first()->queue_peak(), kOneChannelBound);
}

// Resident memory of the whole process stays under 600 MB for 20 s of that stream into the
// blocked sink (the test resets the peak before it opens the site), and the queue within
// its bound. Not for a sanitizer's build, whose shadow memory and quarantine are resident.
inline void expect_resident_bounded(made_pipelines& made) {
    constexpr long kResidentLimitKb = 600 * 1000;
    constexpr auto kRun = std::chrono::seconds(20);
    const auto end = std::chrono::steady_clock::now() + kRun;
    long peak = 0;
    while (std::chrono::steady_clock::now() < end) {
        peak = peak_memory_kb();
        ASSERT_LT(peak, kResidentLimitKb) << "after "
                                          << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - (end - kRun))
                                                 .count()
                                          << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("peak resident memory over 20 s: %ld KB\n", peak_memory_kb());
    ASSERT_NE(made.first(), nullptr);
    EXPECT_GT(made.first()->dropped(), 0u) << "the stream never met the bound";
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
    ASSERT_TRUE(recorder.wait_for_request("pause_continue", 2, std::chrono::seconds(10)));
    ASSERT_TRUE(poll_until([&] { return slow.after_unblock().size() >= kBoundTestRate * 2u; },
                           std::chrono::seconds(10)));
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
