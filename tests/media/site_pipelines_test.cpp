/*
 * Checks the functions that act on a whole array of channel pipelines: pausing, clearing, asking
 * whether all are idle, and releasing. Fake pipelines count the calls that reach them, so a test
 * calls one function on the slot array and then reads the counters, the paused mask or the slots.
 * Channel -1 addresses every filled slot, while an empty slot or a channel outside the array must
 * change nothing.
 */
#include "media/site_pipelines.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/fake_video_pipeline.h"

namespace {
// Slots 0, 1 and 3 hold a pipeline, 2 and the rest are empty.
struct rig {
    rig() {
        for (int i : {0, 1, 3}) {
            pipes[i] = std::make_unique<fake::video_pipeline>();
            pipes_in[i].store(pipes[i].get());
        }
    }
    // Empties the slots while the pipelines still exist; the unique_ptrs in pipes free them only
    // after this body.
    ~rig() {
        for (auto& s : pipes_in) s.store(nullptr);
    }
    // Valid for 0, 1 and 3 only: pipes[2] is null, which is why the loops below skip 2.
    fake::video_pipeline& at(int i) { return *pipes[i]; }
    std::unique_ptr<fake::video_pipeline> pipes[4];
    site_pipelines::pipeline_array pipes_in{};
    std::atomic<uint32_t> paused{0};
};
}  // namespace

TEST(SitePipelines, PauseDisplayOfOneChannelOrOfAll) {
    struct step {
        const char* what;
        bool pause;
        int channel;
        bool flush;
        uint32_t paused_mask;   // afterwards
        uint32_t paused_pipes;  // pipelines 0..3 paused, one bit each
        int clears[4];          // counted from the start
        int sync_requests[4];   // counted from the start
    };
    // The steps run in order on one rig, so each row builds on the state left by the row before.
    // Pausing all gives 0xb, bits 0, 1 and 3, as empty slot 2 gets no bit; resuming 3 then leaves
    // 0x3 and adds one sync request to that pipeline alone.
    const step steps[] = {
        {"pause 1 with flush", true, 1, true, 0x2, 0x2, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"an empty slot", true, 2, true, 0x2, 0x2, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"out of range", true, 16, true, 0x2, 0x2, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"below -1", true, -2, true, 0x2, 0x2, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"pause all", true, -1, false, 0xb, 0xb, {0, 1, 0, 0}, {0, 0, 0, 0}},
        {"resume 3", false, 3, false, 0x3, 0x3, {0, 1, 0, 0}, {0, 0, 0, 1}},
        {"resume all with flush", false, -1, true, 0x0, 0x0, {1, 2, 0, 1}, {1, 1, 0, 2}},
    };
    rig r;
    for (const step& s : steps) {
        site_pipelines::pause_display(r.pipes_in, r.paused, s.pause, s.channel, s.flush);
        EXPECT_EQ(r.paused.load(), s.paused_mask) << s.what;
        for (int i : {0, 1, 3}) {
            // The shift binds before the &: for 0xb and i = 3, 0xb >> 3 & 1 is 1, so pipeline 3
            // must be paused.
            EXPECT_EQ(r.at(i).paused.load(), (s.paused_pipes >> i & 1) != 0) << s.what << " " << i;
            EXPECT_EQ(r.at(i).clears.load(), s.clears[i]) << s.what << " " << i;
            EXPECT_EQ(r.at(i).sync_requests.load(), s.sync_requests[i]) << s.what << " " << i;
        }
    }
}

TEST(SitePipelines, ClearOneChannelOrAll) {
    rig r;
    site_pipelines::clear(r.pipes_in, 3);
    site_pipelines::clear(r.pipes_in, 2);   // empty slot
    site_pipelines::clear(r.pipes_in, 16);  // out of range
    EXPECT_EQ(r.at(0).clears.load(), 0);
    EXPECT_EQ(r.at(1).clears.load(), 0);
    EXPECT_EQ(r.at(3).clears.load(), 1);
    site_pipelines::clear(r.pipes_in, -1);
    EXPECT_EQ(r.at(0).clears.load(), 1);
    EXPECT_EQ(r.at(1).clears.load(), 1);
    EXPECT_EQ(r.at(3).clears.load(), 2);
}

TEST(SitePipelines, OnlyOpenChannelsCountTowardsIdle) {
    struct check {
        const char* what;
        uint32_t open;
        int busy;  // the pipeline that is not idle, or -1
        bool idle;
    };
    // Bit n of open stands for channel n: 0x9 leaves out busy pipeline 1, 0xb includes it.
    const check checks[] = {
        {"no channel open", 0x0, 1, true},
        {"busy pipeline of a closed channel", 0x9, 1, true},
        {"busy pipeline of an open channel", 0xb, 1, false},
        {"open channel without a pipeline", 0x4, -1, true},
        {"every open pipeline idle", 0xf, -1, true},
    };
    for (const check& c : checks) {
        // A fresh rig for each check, since a pipeline marked busy would stay so.
        rig r;
        if (c.busy >= 0) r.at(c.busy).idle = false;
        EXPECT_EQ(site_pipelines::all_idle(r.pipes_in, c.open), c.idle) << c.what;
    }
}

TEST(SitePipelines, ReleaseEmptiesEverySlotStoppingFirstWhenAsked) {
    for (bool stop_first : {false, true}) {
        site_pipelines::pipeline_array pipes_in{};
        int stops = 0;
        for (int i : {0, 5, 15}) {
            // Held by a raw pointer and not deleted here: release_all takes over the pipelines in
            // the slots.
            auto* pipe = new fake::video_pipeline();
            pipe->start({}, {}, nullptr, i, 0);
            pipe->on_stop = [&stops] { ++stops; };
            pipes_in[i].store(pipe);
        }
        site_pipelines::release_all(pipes_in, stop_first);
        for (auto& s : pipes_in) EXPECT_EQ(s.load(), nullptr);
        EXPECT_EQ(stops, stop_first ? 3 : 0);
    }
}
