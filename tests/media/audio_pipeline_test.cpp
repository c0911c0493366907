// The audio pipeline: order, the reserve of three, codec switches, and that the
// pushing thread never waits for the sink.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "media/audio_transform.h"
#include "media/g723_coder.h"
#include "media/g7xxcodec.h"
#include "support/audio_signals.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 10s;  // bound for waits that succeed at once unless something is broken

// Holds copies of the samples and the time rather than the pointers the sink was given, so a test
// can compare them after the callback has returned.
struct delivery {
    uint8_t codec;
    std::vector<int16_t> pcm;
    int32_t length;
    frame_time time;
    int32_t rate_code, format_a, format_b, channel;
    void* user;
};

// Collects what the sink receives; can hold the sink inside its call until opened.
class recorder {
  public:
    // The returned callback captures this, so the recorder must outlive the last call the pipeline
    // makes to it.
    audio_callback sink() {
        return [this](_S_AUDIO_STREAM* s) {
            // Held for the whole call except in the wait below, which releases it. That lets a
            // test call about_to_push, gate and deliveries while the sink is held.
            std::unique_lock<std::mutex> lock(lock_);
            delivery d{s->codec,    {},          s->length,  *s->time, s->rate_code,
                       s->format_a, s->format_b, s->channel, s->user};
            // The length is in bytes and a sample takes two, so 320 bytes become 160 samples.
            d.pcm.assign(reinterpret_cast<const int16_t*>(s->data),
                         reinterpret_cast<const int16_t*>(s->data) + s->length / 2);
            EXPECT_EQ(s->coded_data, nullptr);
            EXPECT_EQ(s->coded_length, 0u);
            // The reserve: block k is handed on only once block k + 3 has been pushed.
            EXPECT_GT(pushed_, deliveries_.size() + 3) << "block " << deliveries_.size();
            // Stored before the gate is looked at, so wait_for(1) succeeds while the sink is still
            // inside its first call.
            deliveries_.push_back(std::move(d));
            changed_.notify_all();
            changed_.wait(lock, [this] { return !gated_; });
        };
    }
    // Must run before the push itself: the worker may deliver before push returns, and a count
    // raised afterwards would fail the reserve check although the pipeline kept to it. Block 0,
    // for example, needs a count of 4.
    void about_to_push() {
        std::lock_guard<std::mutex> guard(lock_);
        ++pushed_;
    }
    // Returns false when the time runs out. It is satisfied by more deliveries than asked for, so
    // a test that needs an exact number checks the size as well.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kPatience, [&] { return deliveries_.size() >= count; });
    }
    // Opening has to notify, or a sink already waiting would stay held. Tests waiting for a count
    // share the same condition variable and simply check their predicate again.
    void gate(bool closed) {
        std::lock_guard<std::mutex> guard(lock_);
        gated_ = closed;
        changed_.notify_all();
    }
    std::vector<delivery> deliveries() {
        std::lock_guard<std::mutex> guard(lock_);
        return deliveries_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<delivery> deliveries_;
    size_t pushed_ = 0;
    bool gated_ = false;
};

struct pipeline {
    pipeline() { create_transform_a(&p, 0); }
    // Stops before releasing. Tests that have already called stop get a second one here, which the
    // pipeline must accept.
    ~pipeline() {
        p->stop();
        release_transform_a(&p);
    }
    i_transformA* operator->() { return p; }
    i_transformA* p = nullptr;
};

struct block {
    std::vector<uint8_t> data;
    uint8_t codec;
    int32_t channel;
    frame_time time;

    // The record points into this block's data and time, so the block must stay alive during the
    // push. The rate and format values are derived from the channel, so a mix-up between fields or
    // blocks shows: channel 2 gives 0x4002, 102 and 202.
    _S_READ_A_STREAM record() const {
        _S_READ_A_STREAM r;
        r.data = data.data();
        r.length = static_cast<int32_t>(data.size());
        r.codec = codec;
        r.channel = channel;
        r.time = time.is_not_a_date_time() ? nullptr : &time;
        r.rate_code = 0x4000 + channel;
        r.format_a = 100 + channel;
        r.format_b = 200 + channel;
        return r;
    }
};

// A G.726-24 block of 60 bytes (160 samples) whose channel field numbers it.
block g723_block(int n) {
    // The seed depends only on n, so a test can build block n again instead of keeping it. The
    // time is n seconds past midnight.
    return {audio_signals::random_bytes(60, 500 + n), 1, n,
            frame_time(boost::gregorian::date(2024, 3, 1), boost::posix_time::seconds(n))};
}

void push(i_transformA* p, recorder& r, const block& b) {
    r.about_to_push();
    const auto record = b.record();
    p->push(&record);
}

// One output byte per sample is more than the coder needs: 480 samples give three frames of 44
// bytes, 132 in all, and the vector is cut to that.
std::vector<uint8_t> framed16(const std::vector<int16_t>& pcm) {
    g7xxcodec codec;
    codec.init(5, false);
    std::vector<uint8_t> out(pcm.size());
    out.resize(codec.encode(pcm.data(), static_cast<int>(pcm.size()), out.data()));
    return out;
}

}  // namespace

// Block n is let go by push n + 3, so ten pushes deliver blocks 0 to 6 and leave 7, 8 and 9
// queued.
TEST(AudioPipeline, HandsBlocksOnInOrderKeepingTheThreeNewest) {
    recorder r;
    pipeline p;
    int user = 0;
    p->start(r.sink(), {}, &user, 1);
    // One coder for all ten blocks, because the decoder adapts to what it has already decoded. A
    // fresh one per block would give other samples from block 1 on.
    CG723Coder reference;
    std::vector<std::vector<int16_t>> expected;
    for (int n = 0; n < 10; ++n) {
        const auto b = g723_block(n);
        std::vector<int16_t> pcm(160);
        reference.Decode(b.data.data(), 60, pcm.data(), 160);
        expected.push_back(pcm);
        push(p.p, r, b);
    }
    ASSERT_TRUE(r.wait_for(7));
    EXPECT_EQ(p->queued(), 3);
    const auto got = r.deliveries();
    ASSERT_EQ(got.size(), 7u);
    for (int n = 0; n < 7; ++n) {
        const auto& d = got[n];
        EXPECT_EQ(d.channel, n);
        EXPECT_EQ(d.codec, 1);
        EXPECT_EQ(d.length, 320);
        EXPECT_EQ(d.pcm, expected[n]) << n;  // one decoder state across the blocks
        EXPECT_EQ(d.time, g723_block(n).time);
        EXPECT_EQ(d.rate_code, 0x4000 + n);
        EXPECT_EQ(d.format_a, 100 + n);
        EXPECT_EQ(d.format_b, 200 + n);
        EXPECT_EQ(d.user, &user);
    }
}

TEST(AudioPipeline, ClearDropsTheReserveAndDeliveryWaitsForFourNewBlocks) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    for (int n = 0; n < 3; ++n) push(p.p, r, g723_block(n));
    EXPECT_EQ(p->queued(), 3);
    p->clear();
    EXPECT_EQ(p->queued(), 0);
    for (int n = 3; n < 7; ++n) push(p.p, r, g723_block(n));  // the sink checks the reserve
    ASSERT_TRUE(r.wait_for(1));
    // Channel 3 in front shows that blocks 0 to 2 were dropped, not merely delayed.
    EXPECT_EQ(r.deliveries().front().channel, 3);
}

// The recorder dereferences the time unconditionally, so the sink must get a valid pointer even
// when the pushed record had a null one. Four pushes are the fewest that deliver a block.
TEST(AudioPipeline, BlockWithoutTimeGetsNotADateTime) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    for (int n = 0; n < 4; ++n) {
        auto b = g723_block(n);
        b.time = frame_time(boost::posix_time::not_a_date_time);
        push(p.p, r, b);
    }
    ASSERT_TRUE(r.wait_for(1));
    EXPECT_TRUE(r.deliveries().front().time.is_not_a_date_time());
}

TEST(AudioPipeline, CodecChangeReopensTheDecoderAndTheSameCodecDoesNot) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    const auto speech = audio_signals::speech_like(480, 61);
    const auto frames = framed16(speech);  // three frames of 44 bytes
    std::vector<block> blocks;
    for (int f = 0; f < 3; ++f) {
        blocks.push_back({{frames.begin() + 44 * f, frames.begin() + 44 * (f + 1)}, 5, f, {}});
    }
    blocks.push_back(g723_block(3));  // back to type 1: a fresh G.726-24 coder
    // Three more blocks move block 3 out of the reserve; seven pushes deliver exactly four.
    for (int n = 4; n < 7; ++n) blocks.push_back(g723_block(n));
    for (const auto& b : blocks) push(p.p, r, b);
    ASSERT_TRUE(r.wait_for(4));
    const auto got = r.deliveries();

    // One decoder runs over all three frames, so the comparison also fails if the pipeline reopens
    // its decoder between blocks of the same type.
    g7xxcodec g7xx;
    g7xx.init(5, true);
    std::vector<int16_t> pcm16(480);
    g7xx.decode(frames.data(), static_cast<int>(frames.size()), pcm16.data(), 960);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(got[f].codec, 5);
        EXPECT_EQ(got[f].pcm,
                  std::vector<int16_t>(pcm16.begin() + 160 * f, pcm16.begin() + 160 * (f + 1)))
            << "frame " << f;
    }
    // Block 3 is the first of its type in this run, so it must match a coder with no history.
    CG723Coder fresh;
    std::vector<int16_t> pcm24(160);
    fresh.Decode(blocks[3].data.data(), 60, pcm24.data(), 160);
    EXPECT_EQ(got[3].pcm, pcm24);
}

TEST(AudioPipeline, TypesWithoutSamplesAreQueuedEmptyAndRefusedBlocksAreNot) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    const std::vector<block> blocks = {
        {std::vector<uint8_t>(72001, 0x11), 1, 0, {}},  // too long for the buffer: refused
        {audio_signals::random_bytes(40, 62), 0, 1, {}},
        {audio_signals::random_bytes(40, 63), 9, 2, {}},
        {audio_signals::random_bytes(40, 64), 200, 3, {}},
    };
    for (const auto& b : blocks) push(p.p, r, b);
    // Four pushes but three queued: the refused block took no place, while the three without
    // samples did.
    EXPECT_EQ(p->queued(), 3);
    // Makes seven queued blocks, of which four go out: channels 1, 2, 3 and then 10. Blocks
    // without samples keep their place in the order.
    for (int n = 0; n < 4; ++n) push(p.p, r, g723_block(10 + n));
    ASSERT_TRUE(r.wait_for(4));
    const auto got = r.deliveries();
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(got[n].channel, n + 1);
        EXPECT_EQ(got[n].length, 0);
    }
    EXPECT_EQ(got[3].channel, 10);
}

TEST(AudioPipeline, PushNeverWaitsForTheSink) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    r.gate(true);  // the sink stays inside its first call
    for (int n = 0; n < 4; ++n) push(p.p, r, g723_block(n));
    ASSERT_TRUE(r.wait_for(1));
    // Pushes from another thread, so a push that blocks shows up as a timeout here instead of
    // hanging the test.
    auto pushes = std::async(std::launch::async, [&] {
        for (int n = 4; n < 24; ++n) push(p.p, r, g723_block(n));
        return p->queued();
    });
    EXPECT_EQ(pushes.wait_for(kPatience), std::future_status::ready) << "push waited for the sink";
    // Opened before get, so that pushes which did wait for the sink can still finish and the test
    // can end.
    r.gate(false);
    // The block inside the sink is no longer counted as queued: 24 pushed less that one leaves 23.
    EXPECT_EQ(pushes.get(), 23);
    ASSERT_TRUE(r.wait_for(20));
}

TEST(AudioPipeline, StopDuringASlowSinkReturnsAndDeliversNothingMore) {
    recorder r;
    pipeline p;
    p->start(r.sink(), {}, nullptr, 1);
    r.gate(true);
    // Block 0 goes into the held sink and seven stay queued. Without the drop in stop, blocks 1 to
    // 4 would follow once the gate opens.
    for (int n = 0; n < 8; ++n) push(p.p, r, g723_block(n));
    ASSERT_TRUE(r.wait_for(1));
    // Needs its own thread: stop joins the worker, and the worker cannot leave the sink until this
    // test opens the gate.
    auto stopped = std::async(std::launch::async, [&] { p->stop(); });
    // stop drops the queue before it joins the worker that is still in the sink.
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         p->queued() != 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
    }
    // Checked while the gate is still closed, so only stop can have emptied the queue.
    EXPECT_EQ(p->queued(), 0);
    r.gate(false);
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(r.deliveries().size(), 1u);
}

TEST(AudioPipeline, StartAndStopAreIdempotentAndPushOutsideARunDoesNothing) {
    recorder first, second;
    pipeline p;
    const auto b = g723_block(0);
    const auto record = b.record();
    // Pushed directly and not through the helper, since a block outside a run must not count as
    // pushed for either recorder.
    p->push(&record);  // before start
    EXPECT_EQ(p->queued(), 0);
    p->stop();  // stop of a stopped pipeline
    p->start(first.sink(), {}, nullptr, 1);
    p->start(second.sink(), {}, nullptr, 1);  // ignored
    for (int n = 0; n < 4; ++n) push(p.p, first, g723_block(n));
    ASSERT_TRUE(first.wait_for(1));
    p->stop();
    p->stop();
    EXPECT_EQ(p->queued(), 0);
    p->push(&record);  // after stop
    EXPECT_EQ(p->queued(), 0);
    EXPECT_TRUE(second.deliveries().empty());

    // It starts again, with a fresh decoder.
    recorder again;
    p->start(again.sink(), {}, nullptr, 1);
    for (int n = 0; n < 4; ++n) push(p.p, again, g723_block(n));
    ASSERT_TRUE(again.wait_for(1));
    // Block 0 decodes to the same samples only if the second run begins without the state the
    // first run left behind.
    EXPECT_EQ(again.deliveries().front().pcm, first.deliveries().front().pcm);
}

TEST(AudioPipeline, ReleasedWhileRunningStopsItsWorker) {
    // Uses a bare pointer because the pipeline helper would call stop before the release.
    recorder r;
    i_transformA* p = nullptr;
    create_transform_a(&p, 0);
    p->start(r.sink(), {}, nullptr, 1);
    for (int n = 0; n < 4; ++n) push(p, r, g723_block(n));
    ASSERT_TRUE(r.wait_for(1));
    release_transform_a(&p);  // no stop first: the worker is joined, not left running
    EXPECT_EQ(r.deliveries().size(), 1u);
}

TEST(AudioPipeline, EmptySinkIsNotCalledAndBlocksAreFreed) {
    pipeline p;
    p->start({}, {}, nullptr, 1);
    for (int n = 0; n < 12; ++n) {
        const auto b = g723_block(n);
        const auto record = b.record();
        p->push(&record);
    }
    // With no sink there is no delivery to wait for, so the test polls the queue until the worker
    // has taken nine of the twelve blocks and left the reserve.
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         p->queued() != 3 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
    }
    EXPECT_EQ(p->queued(), 3);
}

// The result is true although nothing was made, so a caller has to look at the pointer. Releasing
// a null pointer succeeds too.
TEST(AudioPipeline, KindsOtherThanZeroMakeNothing) {
    i_transformA* p = nullptr;
    EXPECT_TRUE(create_transform_a(&p, 2));
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(release_transform_a(&p));
}
