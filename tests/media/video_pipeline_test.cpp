// The per-channel video pipeline: queue, decoder choice, pacing and callbacks.
#include "media/video_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/codec_v.h"
#include "media/site_pipelines.h"
#include "support/captured_stderr.h"
#include "support/decode_hold.h"
#include "support/video_clips.h"

namespace {

namespace pt = boost::posix_time;

const frame_time kT0(boost::gregorian::date(2024, 3, 9),
                     pt::hours(13) + pt::minutes(5) + pt::seconds(7) + pt::milliseconds(250));

frame_time at(int ms) {
    return kT0 + pt::milliseconds(ms);
}

// ---- Pacing decisions ------------------------------------------------------

TEST(PaceFrame, WindowTable) {
    struct pace_case {
        const char* name;
        int frame_minus_clock_us;
        bool backward;
        int speed;
        bool hold;
        bool move;
        int clock_from_frame_ms;  // where the clock moves, relative to the frame
    };
    const pace_case cases[] = {
        {"fwd on time", 0, false, 1, false, false, 0},
        {"fwd 239 ms ahead", 239999, false, 1, false, false, 0},
        {"fwd 240 ms ahead", 240000, false, 1, true, false, 0},
        {"fwd late inside window", -960999, false, 1, false, false, 0},
        {"fwd late 1000 ms, speed 1", -1000000, false, 1, false, true, -480},
        {"fwd late 1000 ms, speed 0", -1000000, false, 0, false, true, -480},
        {"fwd late 1000 ms, speed -3", -1000000, false, -3, false, true, -480},
        {"fwd late 5000 ms, speed 4", -5000000, false, 4, false, true, 3840},
        {"fwd late 3840 ms, speed 4", -3840000, false, 4, false, false, 0},
        {"fwd late 2000 ms, speed 2", -2000000, false, 2, false, true, 1920},
        {"bwd on time", 0, true, 1, false, false, 0},
        {"bwd 239 ms ahead", -239999, true, 1, false, false, 0},
        {"bwd 240 ms ahead", -240000, true, 1, true, false, 0},
        {"bwd late 1000 ms, speed 0", 1000000, true, 0, false, true, 480},
        {"bwd late 1000 ms, speed 1", 1000000, true, 1, false, false, 0},  // window 1920
        {"bwd late 2000 ms, speed 1", 2000000, true, 1, false, true, 480},
        {"bwd late 2880 ms, speed 2", 2880000, true, 2, false, false, 0},
        {"bwd late 2881 ms, speed 2", 2881000, true, 2, false, true, -2880},
    };
    for (const auto& c : cases) {
        const frame_time t = at(0);
        const frame_time clock = t - pt::microseconds(c.frame_minus_clock_us);
        const pace_step step = pace_frame(t, clock, c.backward, c.speed);
        EXPECT_EQ(step.hold, c.hold) << c.name;
        EXPECT_EQ(step.move_clock, c.move) << c.name;
        if (c.move) {
            EXPECT_EQ(step.clock, t + pt::milliseconds(c.clock_from_frame_ms)) << c.name;
        }
    }
}

// ---- A pipeline with a fake decoder, a counting sink and a stepped pacing wait ----

struct event_log {
    std::mutex lock;
    std::vector<std::string> events;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

class fake_decoder : public i_codec_v {
  public:
    explicit fake_decoder(event_log* log) : log_(log) { log_->add("make"); }
    bool open(int type) override {
        log_->add("open " + std::to_string(type));
        type_ = type;
        return true;
    }
    bool decode(_S_VIDEO_STREAM* s) override {
        if (type_ < 0) return false;
        s->got_picture = 1;
        for (auto& p : s->planes) p = picture_;
        return true;
    }
    bool close() override {
        log_->add("close");
        return true;
    }
    int get_type() override { return type_; }
    void flush() override { log_->add("flush"); }
    bool drain(_S_VIDEO_STREAM*) override {
        log_->add("drain");
        return false;
    }
    bool next_picture(_S_VIDEO_STREAM*) override { return false; }
    int reorder_depth() override { return 0; }

  private:
    event_log* log_;
    int type_ = -1;
    uint8_t picture_[16] = {};
};

struct shown_picture {
    int64_t interval_ms;
    int64_t serial_gap;
    int32_t date, time, channel, mode;
    void* user;
    std::string title;
    int32_t dvr_value[3];
    double mean_luma;
    int picture_byte;                     // the first byte of a fake decoder's picture
    frame_time last_time = frame_time();  // the pipeline's, as the picture reached the sink
    frame_time clock = frame_time();      // the play clock then
};

class rig {
  public:
    explicit rig(bool fake = true) : real_(!fake) {
        if (fake) pipe.set_decoder_maker([this] { return new fake_decoder(&log); });
        pipe.set_sleep([this](int) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                ++sleeps_;
            }
            changed_.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~rig() { pipe.stop(); }

    void start(int decoder_type = VIDEO_DECODER_H264, int channel = 3) {
        pipe.start(
            [this](_S_VIDEO_STREAM* s) {
                shown_picture p{
                    s->interval_ms, s->serial_gap, s->date, s->time, s->channel, s->mode,
                    s->user,        s->title,      {},      -1,      -1};
                std::memcpy(p.dvr_value, s->dvr_value, sizeof p.dvr_value);
                p.last_time = pipe.last_time();
                p.clock = clock.load();
                if (!real_ && s->planes[0] != nullptr) p.picture_byte = s->planes[0][0];
                if (real_ && s->planes[0] != nullptr)
                    p.mean_luma =
                        video_clips::mean_plane(s->planes[0], s->linesize[0], s->width, s->height);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    shown_.push_back(p);
                }
                changed_.notify_all();
            },
            [this, channel](int c) {
                EXPECT_EQ(c, channel);
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    ++drained_;
                }
                changed_.notify_all();
            },
            &user_tag, channel, decoder_type);
    }

    // The frame's id goes to its title and dvr_value[0] too, and `rank` to dvr_value[1].
    void push(uint8_t kind, frame_time t, int id, int w = 704, int h = 480, bool backward = false,
              int speed = 1, int64_t serial = -1, const std::vector<uint8_t>* bytes = nullptr,
              bool key = false, int rank = 0) {
        static const uint8_t filler[8] = {0, 0, 0, 1, 0x41, 0, 0, 0};
        _S_READ_V_STREAM f;
        f.data = bytes ? bytes->data() : filler;
        f.length = bytes ? static_cast<int32_t>(bytes->size()) : int32_t(sizeof filler);
        f.codec = kind;
        f.channel = 3;
        f.time = &t;
        f.playback = 1;
        f.backward = backward ? 1 : 0;
        f.speed = speed;
        f.frame_id = id;
        f.width = w;
        f.height = h;
        f.serial = &serial;
        f.key_frame = key ? 1 : 0;
        std::snprintf(f.title, sizeof f.title, "%d", id);
        f.dvr_value[0] = id;
        f.dvr_value[1] = rank;
        pipe.push(&f);
    }

    // Waits (bounded) until pred holds; pred runs under the rig's lock.
    bool wait(const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(5), pred);
    }
    bool wait_taken(int id) {
        for (int i = 0; i < 5000; ++i) {
            if (pipe.last_frame_id() == id) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool wait_idle() {
        for (int i = 0; i < 5000; ++i) {
            if (pipe.is_idle() && pipe.queued() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    size_t shown_count() {
        std::lock_guard<std::mutex> hold(lock_);
        return shown_.size();
    }
    std::vector<shown_picture> shown() {
        std::lock_guard<std::mutex> hold(lock_);
        return shown_;
    }
    int sleeps() {
        std::lock_guard<std::mutex> hold(lock_);
        return sleeps_;
    }
    int drained() {
        std::lock_guard<std::mutex> hold(lock_);
        return drained_;
    }

    c_transformV pipe;
    play_clock clock{frame_time()};
    event_log log;
    int user_tag = 0;
    std::vector<shown_picture> shown_;
    int sleeps_ = 0;
    int drained_ = 0;

  private:
    bool real_;
    std::mutex lock_;
    std::condition_variable changed_;
};

TEST(VideoPipeline, UnsetClockOrSpecialTimesShowAtOnce) {
    struct special_case {
        const char* name;
        bool clock_set;
        frame_time clock;
        frame_time frame;  // every frame of the run has this time, or 40 ms steps when valid
    };
    const special_case cases[] = {
        {"no clock", false, frame_time(), at(0)},
        {"clock not a date-time", true, frame_time(), at(0)},
        {"clock infinite", true, frame_time(pt::pos_infin), at(0)},
        {"frame not a date-time", true, at(-5000), frame_time()},
        {"frame +infinite", true, at(-5000), frame_time(pt::pos_infin)},
        {"frame -infinite", true, at(5000), frame_time(pt::neg_infin)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.clock.store(c.clock);
        if (c.clock_set) r.pipe.set_clock(&r.clock);
        r.start();
        const bool valid = !c.frame.is_special();
        for (int i = 0; i < 3; ++i)
            r.push(VIDEO_CODEC_H264, valid ? c.frame + pt::milliseconds(40 * i) : c.frame, i);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 3; }));
        ASSERT_TRUE(r.wait_idle());
        EXPECT_EQ(r.sleeps(), 0);
        const auto shown = r.shown();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(shown[i].interval_ms, valid && i > 0 ? 40 : 0);
            EXPECT_EQ(shown[i].date, valid ? 20240309 : 0);
            EXPECT_EQ(shown[i].time, valid ? 130507 : 0);
        }
        EXPECT_EQ(r.clock.load().is_special(), c.clock.is_special());
    }
}

TEST(VideoPipeline, HeldFrameIsReleasedWhenTheClockAdvances) {
    for (bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        rig r;
        r.clock.store(backward ? at(1000) : at(-1000));
        r.pipe.set_clock(&r.clock);
        r.start();
        ASSERT_TRUE(r.wait([&] { return r.drained_ >= 1; }));  // idle at start
        ASSERT_TRUE(r.wait_idle());
        const int drained_before = r.drained();
        r.push(VIDEO_CODEC_H264, at(0), 1, 704, 480, backward);
        ASSERT_TRUE(r.wait([&] { return r.sleeps_ >= 3; }));
        EXPECT_EQ(r.shown_count(), 0u);
        EXPECT_TRUE(r.pipe.is_waiting());
        EXPECT_FALSE(r.pipe.is_idle());
        const int drained_while_held = r.drained() - drained_before;
        // Forward play reports each wait step so flow control can lift.
        if (backward)
            EXPECT_EQ(drained_while_held, 0);
        else
            EXPECT_GE(drained_while_held, 3);
        r.clock.store(backward ? at(200) : at(-200));
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
    }
}

// Holds one frame 1000 ms ahead of the clock and returns once the worker waits.
void hold_one_frame(rig& r) {
    r.clock.store(at(-1000));
    r.pipe.set_clock(&r.clock);
    r.start();
    r.push(VIDEO_CODEC_H264, at(0), 1);
    ASSERT_TRUE(r.wait([&] { return r.sleeps_ >= 2; }));
    ASSERT_EQ(r.shown_count(), 0u);
}

TEST(VideoPipeline, ClearDuringWaitShowsTheFrameAndRestartsIntervals) {
    rig r;
    hold_one_frame(r);
    r.push(VIDEO_CODEC_H264, at(40), 2);
    r.pipe.clear();
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
    EXPECT_EQ(r.pipe.queued(), 0);
    r.clock.store(at(80));
    r.push(VIDEO_CODEC_H264, at(80), 3);
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 2; }));
    EXPECT_EQ(r.shown()[1].interval_ms, 0);
}

// Runs `during_decode` inside the decoder's decode, between the worker's load of the
// previous frame time and its store.
class hooked_decoder : public fake_decoder {
  public:
    hooked_decoder(event_log* log, std::function<void()> during_decode)
        : fake_decoder(log), during_decode_(std::move(during_decode)) {}
    bool decode(_S_VIDEO_STREAM* s) override {
        if (during_decode_) during_decode_();
        return fake_decoder::decode(s);
    }

  private:
    std::function<void()> during_decode_;
};

TEST(VideoPipeline, ResetDuringTheDecodeWinsOverTheFramesTime) {
    struct reset_case {
        const char* name;
        std::function<void(c_transformV&)> reset;
    };
    const reset_case cases[] = {
        {"clear", [](c_transformV& p) { p.clear(); }},
        {"resume", [](c_transformV& p) { p.pause(false); }},
    };
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.pipe.set_decoder_maker(
            [&r, &c] { return new hooked_decoder(&r.log, [&r, &c] { c.reset(r.pipe); }); });
        r.clock.store(at(-1000));  // a frame at 0 would be held a second
        r.pipe.set_clock(&r.clock);
        r.start();
        r.push(VIDEO_CODEC_H264, at(0), 1);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
        EXPECT_EQ(r.sleeps(), 0);
    }
}

// A frame of the old position that the worker took just before the flush of a jump: the
// jump's clock stands, and the first frame of the new position sets the clock.
TEST(VideoPipeline, AFrameTakenBeforeAFlushSetsNeitherTheClockNorTheLastTime) {
    struct flush_case {
        const char* name;
        bool resume;  // the flush also resumes, as the front end's reaction to an answer does
    };
    for (const flush_case& c : {flush_case{"clear", false}, flush_case{"clear and resume", true}}) {
        SCOPED_TRACE(c.name);
        rig r;
        const frame_time jumped = at(60000);
        // The start makes an H.264 decoder; an MPEG-4 frame has another made once it was
        // taken and before its time is looked at: the flush and the jump come then.
        int made = 0;
        r.pipe.set_decoder_maker([&] {
            if (++made == 2) {
                r.pipe.clear();
                r.clock.store(jumped);
                if (c.resume) r.pipe.pause(false);
                r.pipe.request_clock_sync();
            }
            return new fake_decoder(&r.log);
        });
        r.clock.store(at(-5000));
        r.pipe.set_clock(&r.clock);
        r.pipe.request_clock_sync();
        r.start();
        r.push(VIDEO_CODEC_MPEG4, at(0), 1);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
        ASSERT_EQ(made, 2);
        EXPECT_EQ(r.clock.load(), jumped);
        EXPECT_TRUE(r.pipe.last_time().is_special());

        r.push(VIDEO_CODEC_MPEG4, jumped + pt::milliseconds(20), 2);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 2; }));
        EXPECT_EQ(r.clock.load(), jumped + pt::milliseconds(20));
        EXPECT_EQ(r.pipe.last_time(), jumped + pt::milliseconds(20));
    }
}

// The flush and the jump come after the worker found its frame current and before it writes
// the clock: the jump's clock and the flush's empty last time stand, and the first frame of
// the new position sets both.
TEST(VideoPipeline, AJumpBetweenAFramesFlushCheckAndItsClockWriteWins) {
    using write = c_transformV::clock_write;
    struct window_case {
        const char* name;
        write window;
        bool resume;        // the flush also resumes
        frame_time before;  // the clock before the frame at 0
    };
    const window_case cases[] = {
        {"resync, clear", write::resync, false, at(-5000)},
        {"resync, clear and resume", write::resync, true, at(-5000)},
        // 5 s late at speed 1: the frame's pacing pulls the clock back to it.
        {"pacing's move, clear", write::pace, false, at(5000)},
        {"pacing's move, clear and resume", write::pace, true, at(5000)},
    };
    // A case's failed assertion ends only that case.
    auto run = [](const window_case& c) {
        const frame_time jumped = at(60000);
        int hits = 0;  // the worker's, read once the frame was shown
        rig r;         // stops its worker before the hook's captures go
        r.pipe.set_clock_write_hook([&](write w) {
            if (w != c.window || ++hits != 1) return;
            r.pipe.clear();
            site_pipelines::jump_write jump(r.clock, jumped);
            if (c.resume) r.pipe.pause(false);
            r.pipe.request_clock_sync();
        });
        r.clock.store(c.before);
        r.pipe.set_clock(&r.clock);
        if (c.window == write::resync) r.pipe.request_clock_sync();
        r.start();
        r.push(VIDEO_CODEC_H264, at(0), 1);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
        ASSERT_EQ(hits, 1);
        EXPECT_EQ(r.clock.load(), jumped);
        EXPECT_TRUE(r.pipe.last_time().is_special());

        r.push(VIDEO_CODEC_H264, jumped + pt::milliseconds(20), 2);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 2; }));
        EXPECT_EQ(r.clock.load(), jumped + pt::milliseconds(20));
        EXPECT_EQ(r.pipe.last_time(), jumped + pt::milliseconds(20));
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// Another write that is no jump comes between a frame's read of the clock and its resync:
// another channel's resync to its own first frame after the same jump, or the clock tick's
// step. The frame still sets the clock to its own time and leaves no request over: a request
// left over would set the clock to the next frame's time, a frame ahead, and show that frame
// at once in place of this one.
TEST(VideoPipeline, AResyncThatMeetsAnotherClockWriteStillSetsTheClockToItsFrame) {
    using write = c_transformV::clock_write;
    struct other_case {
        const char* name;
        int other_ms;  // where the other write puts the clock
    };
    const other_case cases[] = {
        {"another channel's resync", 2},
        {"the clock tick's step", -5000 + 30},
    };
    for (const other_case& c : cases) {
        SCOPED_TRACE(c.name);
        int hits = 0;  // the worker's, read once the frame was shown
        rig r;
        r.pipe.set_clock_write_hook([&](write w) {
            if (w == write::resync && ++hits == 1) r.clock.store(at(c.other_ms));
        });
        r.clock.store(at(-5000));
        r.pipe.set_clock(&r.clock);
        r.pipe.request_clock_sync();
        r.start();
        r.push(VIDEO_CODEC_H264, at(0), 1);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
        EXPECT_GE(hits, 1);
        EXPECT_EQ(pt::to_simple_string(r.shown()[0].clock), pt::to_simple_string(at(0)));
        EXPECT_FALSE(r.pipe.clock_sync_requested());

        // A second later: held for the clock (the stepped wait counts), not shown at once.
        r.push(VIDEO_CODEC_H264, at(1000), 2);
        ASSERT_TRUE(r.wait([&] { return r.sleeps_ > 0 || r.shown_.size() == 2; }));
        EXPECT_EQ(r.shown_count(), 1u);
        EXPECT_EQ(pt::to_simple_string(r.clock.load()), pt::to_simple_string(at(0)));
    }
}

TEST(VideoPipeline, PauseDuringWaitHoldsTheDisplayUntilResumed) {
    rig r;
    hold_one_frame(r);
    r.pipe.pause(true);
    ASSERT_TRUE(r.wait_taken(1));  // finished: decoded, not shown
    r.clock.store(at(40));
    r.push(VIDEO_CODEC_H264, at(40), 2);
    EXPECT_EQ(r.pipe.queued(), 1);  // the worker waits for the resume
    EXPECT_EQ(r.shown_count(), 0u);
    r.pipe.pause(false);
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
    EXPECT_EQ(r.shown()[0].interval_ms, 0);
    EXPECT_EQ(r.pipe.last_frame_id(), 2);
}

// A frame in the worker's hands while the display is paused is decoded but never shown, even
// when the resume comes before the worker is done with it: the display goes on with the next
// frame queued after the resume. Around every play and seek the front end pauses with a flush
// before the request and resumes with one at its answer, so such a frame is of the position
// left. A flush alone shows the frame in hand at once.
TEST(VideoPipeline, AFrameInHandWhileTheDisplayIsPausedIsNeverShown) {
    struct hand_case {
        const char* name;
        bool taken_while_paused;  // the display was paused before the frame was pushed
        bool pause;               // pause and resume while the frame is in hand
        bool flush;               // a clear before the pause and before the resume
        std::vector<int> shown;
    };
    const hand_case cases[] = {
        {"paused and resumed", false, true, false, {2}},
        {"paused and resumed with flushes, as around a jump", false, true, true, {2}},
        {"taken while paused, then resumed", true, false, false, {2}},
        {"taken while paused, then resumed with a flush", true, false, true, {2}},
        {"a flush alone", false, false, true, {1, 2}},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.name);
        decode_hold hold;
        rig r;
        const hold_opener opener{hold};
        r.pipe.set_decoder_maker([&] { return new held_decoder(&hold, new fake_decoder(&r.log)); });
        r.start();
        if (c.taken_while_paused) {
            ASSERT_TRUE(r.wait_idle());
            r.pipe.pause(true);
        }
        hold.arm();
        r.push(VIDEO_CODEC_H264, at(0), 1);
        ASSERT_EQ(hold.wait_held(), "1");
        if (c.flush) r.pipe.clear();
        if (c.pause) r.pipe.pause(true);
        if (c.flush && (c.pause || c.taken_while_paused)) r.pipe.clear();
        if (c.pause || c.taken_while_paused) r.pipe.pause(false);
        hold.open();
        // Frame 2, pushed after the resume, is the marker: whatever frame 1 gives came before.
        r.push(VIDEO_CODEC_H264, at(40), 2);
        ASSERT_TRUE(r.wait([&] { return !r.shown_.empty() && r.shown_.back().dvr_value[0] == 2; }));
        std::vector<int> shown;
        for (const shown_picture& p : r.shown()) shown.push_back(p.dvr_value[0]);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(VideoPipeline, StopDuringWaitReturns) {
    {
        rig r;
        hold_one_frame(r);
        r.pipe.stop();
        EXPECT_EQ(r.pipe.queued(), 0);
        EXPECT_TRUE(r.pipe.last_time().is_not_a_date_time());
    }
    {  // the real 10 ms steps
        c_transformV pipe;
        event_log log;
        pipe.set_decoder_maker([&log] { return new fake_decoder(&log); });
        play_clock clock{at(-100000)};
        pipe.set_clock(&clock);
        pipe.start(video_callback(), drained_callback(), nullptr, 0, 0);
        _S_READ_V_STREAM f;
        const frame_time t = at(0);
        const uint8_t bytes[8] = {};
        f.data = bytes;
        f.length = 8;
        f.time = &t;
        pipe.push(&f);
        for (int i = 0; i < 5000 && !pipe.is_waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pipe.stop();
        EXPECT_FALSE(pipe.clock_sync_requested());
    }
}

TEST(VideoPipeline, StartAndStopAreIdempotent) {
    rig r;
    r.start(VIDEO_DECODER_MPEG4);
    r.start(VIDEO_DECODER_H264);
    r.pipe.stop();
    r.pipe.stop();
    EXPECT_EQ(r.log.take(), (std::vector<std::string>{"make", "open 2", "close"}));
    r.start(VIDEO_DECODER_H264);  // a stopped pipeline starts again
    r.push(VIDEO_CODEC_H264, at(0), 1);
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
}

TEST(VideoPipeline, StoppedPipelineRefusesPushes) {
    rig r;
    r.push(VIDEO_CODEC_H264, at(0), 1);  // never started
    EXPECT_EQ(r.pipe.queued(), 0);
    r.start();
    r.pipe.stop();
    r.push(VIDEO_CODEC_H264, at(40), 2);  // stopped again
    EXPECT_EQ(r.pipe.queued(), 0);
    EXPECT_TRUE(r.shown_.empty());
}

TEST(VideoPipeline, DecoderRemakeTable) {
    struct frame_spec {
        uint8_t kind;
        int w, h;
    };
    struct remake_case {
        const char* name;
        int start_type;
        std::vector<frame_spec> frames;
        std::vector<std::string> events;  // before stop
    };
    const remake_case cases[] = {
        {"h264 size change keeps the decoder while no size is stored",
         0,
         {{0, 704, 480}, {0, 352, 240}},
         {"make", "open 0"}},
        {"codec change stores the size, then a size change remakes",
         0,
         {{2, 704, 480}, {0, 704, 480}, {0, 352, 240}, {0, 352, 240}},
         {"make", "open 0", "close", "make", "open 1", "close", "make", "open 0", "close", "make",
          "open 0"}},
        {"mjpeg channel stores its first size",
         1,
         {{2, 352, 240}, {2, 352, 240}},
         {"make", "open 1", "close", "make", "open 1"}},
        {"mpeg4 frame on an h264 start",
         0,
         {{1, 352, 240}},
         {"make", "open 0", "close", "make", "open 2"}},
        {"undecoded frame leaves an unopened decoder that the next frame remakes",
         0,
         {{10, 704, 480}, {0, 704, 480}},
         {"make", "open 0", "close", "make", "close", "make", "open 0"}},
        {"same area in another shape is no change",
         1,
         {{2, 704, 480}, {2, 480, 704}},
         {"make", "open 1", "close", "make", "open 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.start(c.start_type);
        int id = 0;
        for (const auto& f : c.frames) r.push(f.kind, at(40 * id), id, f.w, f.h), ++id;
        ASSERT_TRUE(r.wait_taken(id - 1));
        EXPECT_EQ(r.log.take(), c.events);
    }
}

TEST(VideoPipeline, RecordFieldsAndPositions) {
    rig r;
    r.pipe.request_clock_sync();
    r.pipe.set_clock(&r.clock);
    r.pipe.set_pacing(false);
    r.start();
    EXPECT_TRUE(r.pipe.clock_sync_requested());
    const int64_t serials[] = {1000, 3000, 3000, -1, 5000, 9999};
    const int64_t gaps[] = {-1, 2, -1, -1, -1, 4};
    // The first frame has no time: it cannot set the clock.
    for (int i = 0; i < 6; ++i) {
        _S_READ_V_STREAM f;
        static const uint8_t bytes[8] = {};
        const frame_time t = i == 0 ? frame_time() : at(40 * i);
        f.data = bytes;
        f.length = 8;
        f.codec = VIDEO_CODEC_H264;
        f.channel = 3;
        f.time = &t;
        f.playback = 1;
        f.frame_id = 100 + i;
        f.width = 704;
        f.height = 480;
        f.serial = &serials[i];
        f.dvr_value[0] = 7;
        f.dvr_value[2] = 9;
        std::memset(f.title, 'a' + i, sizeof f.title);  // no terminating zero
        f.position_block[0] = static_cast<uint8_t>(i);
        f.position_values[0] = 10 + i;
        f.position_values[1] = 20 + i;
        r.pipe.push(&f);
    }
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 6; }));
    const auto shown = r.shown();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].serial_gap, gaps[i]);
        EXPECT_EQ(shown[i].interval_ms, i <= 1 ? 0 : 40);
        EXPECT_EQ(shown[i].title, std::string(255, char('a' + i)));
        EXPECT_EQ(shown[i].channel, 3);
        EXPECT_EQ(shown[i].mode, 1);
        EXPECT_EQ(shown[i].user, &r.user_tag);
        EXPECT_EQ(shown[i].dvr_value[0], 7);
        EXPECT_EQ(shown[i].dvr_value[2], 9);
    }
    EXPECT_FALSE(r.pipe.clock_sync_requested());
    EXPECT_EQ(r.clock.load(), at(40));
    EXPECT_EQ(r.pipe.last_time(), at(200));
    EXPECT_EQ(r.pipe.last_frame_id(), 105);
    uint64_t a = 0, b = 0, c = 0;
    r.pipe.get_frame_position(&a, &b, &c);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(b, 15u);
    EXPECT_EQ(c, 25u);
    r.pipe.stop();
    r.pipe.get_frame_position(&a, &b, &c);
    r.start();
    r.pipe.get_frame_position(&a, &b, &c);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, ~0ull);
    EXPECT_EQ(r.pipe.last_frame_id(), -1);
}

TEST(VideoPipeline, RealStreamsReachTheSinkInOrder) {
    struct real_case {
        const char* encoder;
        AVPixelFormat format;
        uint8_t kind;
        int start_type;
    };
    const real_case cases[] = {
        {"libx264", AV_PIX_FMT_YUV420P, VIDEO_CODEC_H264, VIDEO_DECODER_H264},
        {"mpeg4", AV_PIX_FMT_YUV420P, VIDEO_CODEC_MPEG4, VIDEO_DECODER_MPEG4},
        {"mjpeg", AV_PIX_FMT_YUVJ420P, VIDEO_CODEC_MJPEG, VIDEO_DECODER_MJPEG},
    };
    constexpr int kW = 96, kH = 64, kFrames = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder);
        const auto clip = video_clips::encode({c.encoder, c.format, kW, kH, kFrames, 4});
        rig r(false);
        r.pipe.set_pacing(false);
        r.start(c.start_type);
        for (int i = 0; i < kFrames; ++i)
            r.push(c.kind, at(33 * i), i, kW, kH, false, 1, -1, &clip.packets[i]);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == size_t(kFrames); }));
        const auto shown = r.shown();
        for (int i = 0; i < kFrames; ++i)
            EXPECT_NEAR(shown[i].mean_luma, video_clips::mean_luma(i, kW, kH), 3.0) << i;
    }
}

// The bytes each decode call received, and whether the padding after them was zero. While
// held, a decode call waits inside the decoder, so the test can queue frames behind it.
class copying_decoder : public i_codec_v {
  public:
    struct seen {
        std::vector<uint8_t> bytes;
        bool padding_zero;
    };
    struct shared {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<seen> frames;
        bool hold = false;
        bool inside = false;
    };
    explicit copying_decoder(shared* state) : state_(state) {}
    bool open(int type) override {
        type_ = type;
        return true;
    }
    bool decode(_S_VIDEO_STREAM* s) override {
        seen one{std::vector<uint8_t>(s->data, s->data + s->length), true};
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            if (s->data[s->length + i] != 0) one.padding_zero = false;
        std::unique_lock<std::mutex> hold(state_->lock);
        state_->frames.push_back(std::move(one));
        state_->inside = true;
        state_->changed.notify_all();
        state_->changed.wait(hold, [this] { return !state_->hold; });
        state_->inside = false;
        s->got_picture = 0;
        return false;
    }
    bool close() override { return true; }
    int get_type() override { return type_; }
    void flush() override {}
    bool drain(_S_VIDEO_STREAM*) override { return false; }
    bool next_picture(_S_VIDEO_STREAM*) override { return false; }
    int reorder_depth() override { return 0; }

  private:
    shared* state_;
    int type_ = -1;
};

std::vector<uint8_t> pattern(size_t length, int seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t k = 0; k < length; ++k) bytes[k] = static_cast<uint8_t>(seed * 37 + k * 11 + 1);
    return bytes;
}

// Frames of shrinking and growing sizes through one pipeline, some pushed while the worker is
// busy and some after it went idle, and frames dropped by a clear: every frame reaches the
// decoder whole, with nothing of an earlier frame, and zero padding after it.
TEST(VideoPipeline, ReusedFrameBuffersNeverLeakEarlierBytes) {
    copying_decoder::shared state;
    c_transformV pipe;
    pipe.set_decoder_maker([&] { return new copying_decoder(&state); });
    pipe.start([](_S_VIDEO_STREAM*) {}, drained_callback(), nullptr, 0, VIDEO_DECODER_H264);
    auto wait = [&](const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> hold(state.lock);
        return state.changed.wait_for(hold, std::chrono::seconds(5), pred);
    };
    const frame_time t = at(0);
    std::vector<std::vector<uint8_t>> expected;
    int id = 0;
    auto push = [&](size_t length, bool decoded = true) {
        const std::vector<uint8_t> bytes = pattern(length, id);
        if (decoded) expected.push_back(bytes);
        _S_READ_V_STREAM f;
        f.data = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        f.codec = VIDEO_CODEC_H264;
        f.time = &t;
        f.frame_id = id++;
        f.width = 704;
        f.height = 480;
        pipe.push(&f);
    };
    // Each row: sizes pushed back to back, then wait until all reached the decoder.
    const std::vector<std::vector<size_t>> bursts = {
        {5000}, {100, 3000, 1}, {0}, {70000}, {64, 65, 63}, {200000, 10, 150000}, {7}};
    for (const auto& burst : bursts) {
        for (size_t length : burst) push(length);
        ASSERT_TRUE(wait([&] { return state.frames.size() == expected.size(); }));
    }
    // Two frames queued behind a decode in progress and cleared go back for reuse.
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.hold = true;
    }
    push(9000);
    ASSERT_TRUE(wait([&] { return state.inside; }));
    push(300000, false);
    push(12, false);
    pipe.clear();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.hold = false;
    }
    state.changed.notify_all();
    for (size_t length : {3u, 8999u, 400000u, 11u}) push(length);
    ASSERT_TRUE(wait([&] { return state.frames.size() == expected.size(); }));
    pipe.stop();

    std::lock_guard<std::mutex> hold(state.lock);
    ASSERT_EQ(state.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(state.frames[i].bytes, expected[i]) << "frame " << i;
        EXPECT_TRUE(state.frames[i].padding_zero) << "frame " << i;
    }
}

// ---- The queue's bound ------------------------------------------------------

// A sink that holds each picture until the test lets it go: the frame the worker holds is
// off the queue, the rest stay queued, so the test knows exactly what the queue holds.
class gated_sink {
  public:
    void on_picture(_S_VIDEO_STREAM* s) {
        std::unique_lock<std::mutex> hold(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(5), [this] { return permits_ > 0 || open_; });
        if (permits_ > 0) --permits_;
        shown_.push_back(s->dvr_value[0]);
    }
    // Lets `n` pictures go and waits until the worker holds the next frame.
    bool pass(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        const int target = entered_ + n;
        permits_ += n;
        changed_.notify_all();
        return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return entered_ == target; });
    }
    bool wait_entered(int n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return entered_ == n; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_shown(size_t n) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return shown_.size() == n; });
    }
    std::vector<int> shown() {
        std::lock_guard<std::mutex> hold(lock_);
        return shown_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int permits_ = 0;
    bool open_ = false;
    std::vector<int> shown_;
};

// Scripts of pushes ("K7:300" a key frame, id 7, 300 bytes; "P8:300" a frame that depends on
// earlier ones), "+n" (n pictures shown, so n more frames leave the queue) and "B4/0" (the
// bound becomes 4 frames and no byte bound; "B0/0" lifts it) against a bound.
// The first frame is taken by the worker at once; the rest queue behind it.
TEST(VideoPipeline, BoundDropsWholeGroupsAndTakesFramesAgainAtHalf) {
    struct bound_case {
        const char* name;
        queue_bound bound;
        std::vector<std::string> script;
        std::vector<int> shown;
        int episodes;  // log lines
        queue_bound peak;
    };
    const bound_case cases[] = {
        {"no bound: every frame queues",
         {},
         {"K1:10", "P2:10", "P3:10", "P4:10", "P5:10", "P6:10", "K7:10", "P8:10"},
         {1, 2, 3, 4, 5, 6, 7, 8},
         0,
         {7, 70}},
        {"frames: full at four, a key frame above half waits, one at half is taken",
         {4, 0},
         {"K1:10", "P2:10", "P3:10", "P4:10", "P5:10", "P6:10", "K7:10", "P8:10", "+2", "P9:10",
          "K10:10", "P11:10", "K12:10", "P13:10", "+2", "P14:10", "K15:10"},
         {1, 2, 3, 4, 5, 10, 11, 15},
         2,
         {4, 40}},
        {"bytes: full at 1000, a key frame larger than the bound never fits",
         {0, 1000},
         {"K1:300", "P2:300", "P3:300", "P4:300", "P5:300", "+2", "K6:1200", "P7:300", "K8:300",
          "P9:100", "P10:100"},
         {1, 2, 3, 4, 8, 9, 10},
         1,
         {4, 900}},
        {"both: the nearer one counts; half is half of each",
         {10, 1000},
         {"K1:100", "P2:300", "P3:300", "P4:300", "P5:300", "+1", "K6:100", "+1", "K7:100",
          "P8:100"},
         {1, 2, 3, 4, 7, 8},
         1,
         {3, 900}},
        {"lifted while dropping: the group cut short stays out, its next key frame ends it",
         {4, 0},
         {"K1:10", "P2:10", "P3:10", "P4:10", "P5:10", "P6:10", "B0/0", "P7:10", "K8:10", "P9:10",
          "P10:10", "P11:10", "K12:10", "P13:10"},
         {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13},
         1,
         {10, 100}},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        event_log log;
        gated_sink sink;
        c_transformV pipe;
        pipe.set_decoder_maker([&] { return new fake_decoder(&log); });
        pipe.set_bound(c.bound);
        pipe.start([&](_S_VIDEO_STREAM* s) { sink.on_picture(s); }, drained_callback(), nullptr, 3,
                   VIDEO_DECODER_H264);
        const frame_time t = at(0);
        std::vector<uint8_t> bytes(2000, 0);
        captured_stderr err;
        int pushed = 0;
        for (const std::string& step : c.script) {
            if (step[0] == '+') {
                ASSERT_TRUE(sink.pass(std::stoi(step.substr(1)))) << step;
                continue;
            }
            if (step[0] == 'B') {
                const size_t slash = step.find('/');
                pipe.set_bound(
                    {std::stoi(step.substr(1, slash - 1)), std::stoll(step.substr(slash + 1))});
                continue;
            }
            const size_t colon = step.find(':');
            _S_READ_V_STREAM f;
            f.data = bytes.data();
            f.length = std::stoi(step.substr(colon + 1));
            f.codec = VIDEO_CODEC_H264;
            f.time = &t;
            f.width = 704;
            f.height = 480;
            f.key_frame = step[0] == 'K' ? 1 : 0;
            f.dvr_value[0] = std::stoi(step.substr(1, colon - 1));
            pipe.push(&f);
            // The first frame is in the worker's hands before the next one comes.
            if (++pushed == 1) {
                ASSERT_TRUE(sink.wait_entered(1));
            }
        }
        const queue_bound peak = pipe.queue_peak();
        const uint64_t dropped = pipe.dropped();
        sink.open();
        ASSERT_TRUE(sink.wait_shown(c.shown.size()));
        pipe.stop();
        EXPECT_EQ(sink.shown(), c.shown);
        EXPECT_EQ(dropped, static_cast<uint64_t>(pushed) - c.shown.size());
        EXPECT_EQ(err.lines("video queue full : 3").size(), static_cast<size_t>(c.episodes));
        EXPECT_EQ(peak.frames, c.peak.frames);
        EXPECT_EQ(peak.bytes, c.peak.bytes);
    }
}

// Logs each decode with the frame's id (dvr_value[0]) and the source's key-frame flag.
class decode_log_decoder : public fake_decoder {
  public:
    explicit decode_log_decoder(event_log* log) : fake_decoder(log), log_(log) {}
    bool decode(_S_VIDEO_STREAM* s) override {
        log_->add("decode " + std::to_string(s->dvr_value[0]) + (s->key_frame ? " key" : ""));
        return fake_decoder::decode(s);
    }

  private:
    event_log* log_;
};

// Where the frames a pipeline decodes stop following on from the one before, its decoder is
// flushed first; frames in order never flush it. Steps: "K3" / "P3" a forward key frame /
// other frame with id 3, "BK3" / "BP3" the same backward, "S1500:P3" with serial 1500, "clear"
// and "jump" between frames, "+n" lets n pictures go (gated cases: the worker holds the first
// frame's picture and the rest queue behind it).
TEST(VideoPipeline, TheDecoderStartsCleanWhereFramesStopFollowingOn) {
    struct flush_case {
        const char* name;
        std::vector<std::string> script;
        std::vector<int> flushed_before;  // ids decoded right after a flush
        queue_bound bound = {};
        bool gated = false;
    };
    const flush_case cases[] = {
        {"forward in order, across key frames", {"K1", "P2", "P3", "K4", "P5"}, {}},
        {"a clear: the next frame pushed", {"K1", "P2", "clear", "P3", "P4", "K5"}, {3}},
        {"a jump: the next frame pushed", {"K1", "P2", "jump", "K3", "P4"}, {3}},
        {"a jump while frames wait: they stay, the next one pushed starts afresh",
         {"K1", "P2", "jump", "K3", "P4"},
         {3},
         {},
         true},
        {"direction changes both ways", {"K1", "P2", "BK3", "BK4", "K5", "P6"}, {3, 4, 5}},
        {"backward: every key frame", {"BK1", "BP2", "BP3", "BK4", "BP5"}, {1, 4}},
        {"a serial that steps back",
         {"S1000:K1", "S2000:P2", "S1500:K3", "S2500:P4", "S2500:P5"},
         {3}},
        // K1 held, P2 and P3 fill the bound, P4 and K5 are dropped; once the queue is empty
        // K6 is taken.
        {"the frame where the bound's dropping ends",
         {"K1", "P2", "P3", "P4", "K5", "+2", "K6", "P7"},
         {6},
         {2, 0},
         true},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.name);
        event_log log;
        gated_sink sink;
        if (!c.gated) sink.open();
        c_transformV pipe;
        pipe.set_decoder_maker([&] { return new decode_log_decoder(&log); });
        pipe.set_bound(c.bound);
        pipe.start([&](_S_VIDEO_STREAM* s) { sink.on_picture(s); }, drained_callback(), nullptr, 3,
                   VIDEO_DECODER_H264);
        const frame_time t = at(0);
        const uint8_t bytes[8] = {0, 0, 0, 1, 0x41, 0, 0, 0};
        captured_stderr err;  // the bound's episode line
        std::set<int> keys;
        int pushed = 0;
        for (std::string step : c.script) {
            if (step == "clear") {
                pipe.clear();
                continue;
            }
            if (step == "jump") {
                pipe.mark_jump();
                continue;
            }
            if (step[0] == '+') {
                ASSERT_TRUE(sink.pass(std::stoi(step.substr(1)))) << step;
                continue;
            }
            int64_t serial = -1;
            if (step[0] == 'S') {
                const size_t colon = step.find(':');
                serial = std::stoll(step.substr(1, colon - 1));
                step = step.substr(colon + 1);
            }
            const bool backward = step[0] == 'B';
            if (backward) step = step.substr(1);
            _S_READ_V_STREAM f;
            f.data = bytes;
            f.length = sizeof bytes;
            f.codec = VIDEO_CODEC_H264;
            f.time = &t;
            f.width = 704;
            f.height = 480;
            f.backward = backward ? 1 : 0;
            f.serial = &serial;
            f.key_frame = step[0] == 'K' ? 1 : 0;
            f.frame_id = std::stoi(step.substr(1));
            f.dvr_value[0] = f.frame_id;
            if (f.key_frame) keys.insert(f.frame_id);
            pipe.push(&f);
            if (c.gated) {
                // The first frame is in the worker's hands before the next one comes.
                if (++pushed == 1) {
                    ASSERT_TRUE(sink.wait_entered(1));
                }
                continue;
            }
            // Each frame is taken before the next one comes.
            for (int i = 0; i < 5000 && pipe.last_frame_id() != f.frame_id; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(pipe.last_frame_id(), f.frame_id);
        }
        sink.open();
        for (int i = 0; i < 5000 && !(pipe.is_idle() && pipe.queued() == 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pipe.stop();
        std::vector<int> flushed_before;
        bool flushed = false;
        for (const std::string& e : log.take()) {
            if (e == "flush") flushed = true;
            if (e.rfind("decode ", 0) != 0) continue;
            const int id = std::stoi(e.substr(7));
            // The source's flag reaches the decoder.
            EXPECT_EQ(e.find(" key") != std::string::npos, keys.count(id) == 1) << e;
            if (flushed) flushed_before.push_back(id);
            flushed = false;
        }
        EXPECT_EQ(flushed_before, c.flushed_before);
    }
}

// A decoder that reorders as H.264 with B-frames does: it holds `depth` pictures back and,
// once it holds more, gives the one shown first (the lowest rank, dvr_value[1]); a drain gives
// the rest in that order, a flush drops them, and after either it refuses frames up to a key
// frame. The first byte of a picture is the id (dvr_value[0]) of the frame it was decoded from.
class reordering_decoder : public fake_decoder {
  public:
    reordering_decoder(event_log* log, int depth) : fake_decoder(log), log_(log), depth_(depth) {}
    bool decode(_S_VIDEO_STREAM* s) override {
        log_->add("decode " + std::to_string(s->dvr_value[0]));
        s->got_picture = 0;
        if (awaiting_ && s->key_frame == 0) {
            s->refused = 1;
            return false;
        }
        awaiting_ = false;
        held_.push_back({s->dvr_value[0], s->dvr_value[1]});
        if (int(held_.size()) > depth_) ready_.push_back(take_first());
        return next_picture(s);
    }
    bool drain(_S_VIDEO_STREAM* s) override {
        log_->add("drain");
        while (!held_.empty()) ready_.push_back(take_first());
        awaiting_ = true;
        return next_picture(s);
    }
    void flush() override {
        fake_decoder::flush();
        held_.clear();
        ready_.clear();
        awaiting_ = true;
    }
    bool next_picture(_S_VIDEO_STREAM* s) override {
        if (ready_.empty()) return false;
        picture_[0] = static_cast<uint8_t>(ready_.front().id);
        for (auto& p : s->planes) p = picture_;
        s->got_picture = 1;
        ready_.pop_front();
        return true;
    }
    int reorder_depth() override { return depth_; }

  private:
    struct held {
        int id, rank;
    };
    held take_first() {
        auto first = std::min_element(held_.begin(), held_.end(),
                                      [](const held& a, const held& b) { return a.rank < b.rank; });
        const held h = *first;
        held_.erase(first);
        return h;
    }
    event_log* log_;
    int depth_;
    bool awaiting_ = false;
    std::vector<held> held_;
    std::deque<held> ready_;
    uint8_t picture_[16] = {};
};

// Steps: "K3@1" / "P3@1" a forward key frame / other frame with id 3 whose picture is shown
// second of the script's (rank 1), "BK3@1" / "BP3@1" the same backward, "clear" and "jump"
// between frames.
struct held_step {
    int id = 0, rank = 0;
    bool key = false, backward = false;
};
held_step parse_held_step(std::string step) {
    held_step h;
    h.backward = step[0] == 'B';
    if (h.backward) step = step.substr(1);
    h.key = step[0] == 'K';
    const size_t at = step.find('@');
    h.id = std::stoi(step.substr(1, at - 1));
    h.rank = std::stoi(step.substr(at + 1));
    return h;
}

// A decoder that holds two pictures back, its frames stamped as recorders stamp them: in
// sending order (the ids, backward running down) or by the picture each codes (the ranks).
// Every picture reaches the sink in the order it is shown, each with the held frame the play
// reaches first: stamped by picture, the frame it was decoded from; in sending order, the
// frames in the order they were sent. Where a group ends the pictures still held are drained
// and shown first, but a clear or a jump leaves them with the position before.
TEST(VideoPipeline, HeldPicturesGoWithTheFramesThePlayReachesFirstAndAreDrainedWhereAGroupEnds) {
    struct held_case {
        const char* name;
        std::vector<std::string> script;
        std::vector<int> pictures;  // the frame ids of the pictures shown
        std::vector<int> sent;      // the frames they are shown with when stamped in sending order
        int drains;
    };
    const held_case cases[] = {
        {"forward: in the order shown, across a key frame, none drained",
         {"K1@0", "P2@3", "P3@1", "P4@2", "K5@4", "P6@7", "P7@5", "P8@6"},
         {1, 3, 4, 2, 5, 7},
         {1, 2, 3, 4, 5, 6},
         0},
        {"backward key frames: each one when the next comes",
         {"BK1@0", "BK2@1", "BK3@2", "BK4@3"},
         {1, 2, 3},
         {1, 2, 3},
         3},
        {"backward whole groups: the last pictures of each too",
         {"BK1@0", "BP2@2", "BP3@1", "BK4@3", "BP5@5", "BP6@4", "BK7@6"},
         {1, 3, 2, 4, 6, 5},
         {1, 2, 3, 4, 5, 6},
         2},
        {"a change of direction shows what is held",
         {"K1@0", "P2@2", "P3@1", "BK4@3"},
         {1, 3, 2},
         {1, 2, 3},
         1},
        {"a clear leaves what is held",
         {"K1@0", "P2@2", "P3@1", "clear", "K4@3", "P5@5", "P6@4", "BK7@6"},
         {1, 4, 6, 5},
         {1, 4, 5, 6},
         1},
        {"a jump leaves what is held",
         {"K1@0", "P2@2", "P3@1", "jump", "K4@3", "P5@5", "P6@4", "BK7@6"},
         {1, 4, 6, 5},
         {1, 4, 5, 6},
         1},
    };
    for (const held_case& c : cases) {
        for (bool by_picture : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_picture ? ", stamped by picture" : ""));
            rig r;
            r.pipe.set_decoder_maker([&r] { return new reordering_decoder(&r.log, 2); });
            r.pipe.set_pacing(false);
            r.start();
            auto decoded = [&r](int id) {
                const std::string e = "decode " + std::to_string(id);
                for (int i = 0; i < 5000; ++i) {
                    for (const std::string& l : r.log.take())
                        if (l == e) return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                return false;
            };
            int last = 0;
            for (const std::string& step : c.script) {
                if (step == "clear") {
                    r.pipe.clear();
                    continue;
                }
                if (step == "jump") {
                    r.pipe.mark_jump();
                    continue;
                }
                const held_step h = parse_held_step(step);
                const int place = by_picture ? h.rank : h.id;
                r.push(VIDEO_CODEC_H264, at((h.backward ? -40 : 40) * place), h.id, 704, 480,
                       h.backward, 1, -1, nullptr, h.key, h.rank);
                // Each frame is decoded before the next step.
                ASSERT_TRUE(decoded(h.id)) << step;
                last = h.id;
            }
            // Once the last frame's decode is over, nothing more comes.
            ASSERT_TRUE(decoded(last));
            ASSERT_TRUE(r.wait_idle());
            std::vector<int> pictures, frames;
            for (const shown_picture& p : r.shown()) {
                EXPECT_EQ(p.title, std::to_string(p.dvr_value[0]));
                pictures.push_back(p.picture_byte);
                frames.push_back(p.dvr_value[0]);
            }
            EXPECT_EQ(pictures, c.pictures);
            EXPECT_EQ(frames, by_picture ? c.pictures : c.sent);
            int drains = 0;
            for (const std::string& e : r.log.take()) drains += e == "drain";
            EXPECT_EQ(drains, c.drains);
        }
    }
}

// A held picture drained where its group ends is paced by its own frame's time: backward, the
// first key frame's picture, 400 ms before the clock, waits until the clock comes down to it,
// though the clock is already past the frame that ended the group.
TEST(VideoPipeline, ADrainedPictureIsPacedByItsOwnFramesTime) {
    rig r;
    r.pipe.set_decoder_maker([&r] { return new reordering_decoder(&r.log, 2); });
    r.clock.store(at(1000));
    r.pipe.set_clock(&r.clock);
    r.start();
    r.push(VIDEO_CODEC_H264, at(600), 1, 704, 480, true, 1, -1, nullptr, true, 0);
    r.push(VIDEO_CODEC_H264, at(0), 2, 704, 480, true, 1, -1, nullptr, true, 0);
    ASSERT_TRUE(r.wait([&] { return r.sleeps_ >= 3; }));
    EXPECT_EQ(r.shown_count(), 0u);
    EXPECT_TRUE(r.pipe.is_waiting());
    r.clock.store(at(700));  // frame 1 is 100 ms before the clock, frame 2 still 700 ms
    ASSERT_TRUE(r.wait([&] { return r.shown_.size() == 1; }));
    EXPECT_EQ(r.shown()[0].dvr_value[0], 1);
    EXPECT_EQ(r.shown()[0].picture_byte, 1);
    ASSERT_TRUE(r.wait_idle());
    EXPECT_EQ(r.shown_count(), 1u);  // frame 2's picture is still held
}

// Through the real decoder, H.264 that reorders, stamped in sending order: forward the pictures
// are shown in the order FFmpeg's encoder took them, each with the frames in the order they
// were sent, and the ones held at the end come out at a change of direction; backward over key
// frames only each key frame's picture is shown with it, but the last, still held.
TEST(VideoPipeline, AReorderingStreamShowsItsPicturesInOrderWithItsFramesInSendingOrder) {
    constexpr int kW = 96, kH = 64, kFrames = 18, kGop = 6;
    const auto clip =
        video_clips::encode({"libx264", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kGop, 0, {}, 2});
    ASSERT_EQ(clip.packets.size(), size_t(kFrames));
    for (bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "backward" : "forward");
        rig r(false);
        r.pipe.set_pacing(false);
        r.start(VIDEO_DECODER_H264);
        std::vector<int> sent;
        for (int i = 0; i < kFrames; ++i) {
            const int k = backward ? kFrames - 1 - i : i;
            if (backward && !clip.key[k]) continue;
            r.push(VIDEO_CODEC_H264, at(backward ? -40 * i : 40 * i), k, kW, kH, backward, 1, -1,
                   &clip.packets[k], clip.key[k]);
            sent.push_back(k);
        }
        // Forward, a backward key frame ends the last group.
        if (!backward)
            r.push(VIDEO_CODEC_H264, at(0), 0, kW, kH, true, 1, -1, &clip.packets[0], true);
        const size_t wanted = backward ? sent.size() - 1 : sent.size();
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == wanted; }));
        ASSERT_TRUE(r.wait_idle());
        const std::vector<shown_picture> shown = r.shown();
        ASSERT_EQ(shown.size(), wanted);
        for (size_t n = 0; n < shown.size(); ++n) {
            const int k = shown[n].dvr_value[0];
            EXPECT_EQ(k, sent[n]) << "picture " << n;
            // Backward each key frame's own picture; forward the n-th picture shown.
            const int picture = backward ? int(clip.picture[k]) : int(n);
            EXPECT_NEAR(shown[n].mean_luma, video_clips::mean_luma(picture, kW, kH), 3.0)
                << "picture " << n;
        }
    }
}

// H.264 that reorders (x264's -bf 2) through the real decoder, its frames stamped as recorders
// stamp them: in sending order, or by the picture each codes (FFmpeg's encoder tells which).
// Either way each picture reaches the sink in the order it is shown, with the next time of the
// play, one interval after the picture before by the play clock: none comes with an earlier
// time, none at once after the one before, none two intervals late. Backward the recorder sends
// whole groups in their own order as its times run down, and each group ends at the next.
TEST(VideoPipeline, AReorderingStreamsPicturesGoOneIntervalApartHoweverItsFramesAreStamped) {
    constexpr int kW = 96, kH = 64, kFrames = 18, kGop = 6, kIntervalMs = 100;
    const auto clip =
        video_clips::encode({"libx264", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kGop, 0, {}, 2});
    ASSERT_EQ(clip.packets.size(), size_t(kFrames));
    struct stamp_case {
        const char* name;
        bool backward;
        bool by_picture;  // else in sending order
    };
    const stamp_case cases[] = {
        {"forward, stamped in sending order", false, false},
        {"forward, stamped by picture", false, true},
        {"backward groups, stamped in sending order", true, false},
        {"backward groups, stamped by picture", true, true},
    };
    for (const stamp_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sign = c.backward ? -1 : 1;
        rig r(false);
        r.clock.store(at(-sign * 1000));
        r.pipe.set_clock(&r.clock);
        // Each pacing step moves the play clock one step on: it runs only while a picture waits.
        r.pipe.set_sleep(
            [&r, sign](int ms) { r.clock.store(r.clock.load() + pt::milliseconds(sign * ms)); });
        r.start(VIDEO_DECODER_H264);
        for (int i = 0; i < kFrames; ++i) {
            const int64_t place = c.by_picture ? clip.picture[i] : i;
            r.push(VIDEO_CODEC_H264, at(sign * kIntervalMs * int(place)), i, kW, kH, c.backward, 1,
                   -1, &clip.packets[i], clip.key[i]);
        }
        // A change of direction ends the last group.
        r.push(VIDEO_CODEC_H264, at(0), kFrames, kW, kH, !c.backward, 1, -1, &clip.packets[0],
               true);
        ASSERT_TRUE(r.wait([&] { return r.shown_.size() == size_t(kFrames); }));
        ASSERT_TRUE(r.wait_idle());
        const std::vector<shown_picture> shown = r.shown();
        ASSERT_EQ(shown.size(), size_t(kFrames));
        std::vector<int64_t> times, intervals, steps, wanted_times;
        for (int k = 0; k < kFrames; ++k) {
            const shown_picture& p = shown[size_t(k)];
            EXPECT_NEAR(p.mean_luma, video_clips::mean_luma(k, kW, kH), 3.0) << "picture " << k;
            times.push_back((p.last_time - kT0).total_milliseconds());
            wanted_times.push_back(sign * kIntervalMs * k);
            if (k == 0) continue;
            intervals.push_back(p.interval_ms);
            steps.push_back((p.clock - shown[size_t(k - 1)].clock).total_milliseconds());
        }
        EXPECT_EQ(times, wanted_times) << "the times shown";
        EXPECT_EQ(intervals, std::vector<int64_t>(kFrames - 1, kIntervalMs)) << "the intervals";
        EXPECT_EQ(steps, std::vector<int64_t>(kFrames - 1, sign * kIntervalMs))
            << "the play clock from one picture to the next";
    }
}

TEST(VideoPipeline, FactoryKinds) {
    i_transformV* p = reinterpret_cast<i_transformV*>(0x1);
    EXPECT_TRUE(create_transform_v(&p, 1));
    EXPECT_EQ(p, reinterpret_cast<i_transformV*>(0x1));
    p = nullptr;
    ASSERT_TRUE(create_transform_v(&p, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->is_waiting() == false);
    p->stop();
    EXPECT_TRUE(release_transform_v(&p));
}

}  // namespace
