// What the site's receivers hand on: decoded pictures per channel, audio of the
// selected channel only, and status records stamped with the holder's pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/audio_stream.h"
#include "media/codec_a.h"
#include "support/talvex_site_rig.h"
#include "support/video_clips.h"

namespace {

namespace pt = boost::posix_time;
using rig = talvex_site_rig;

const frame_time kT0(boost::gregorian::date(2024, 3, 9), pt::hours(13) + pt::minutes(5));

struct picture {
    int channel, width, height, date, time;
    std::string title;
    double luma;
    void* user;
};

struct picture_log {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<picture> pictures;

    void add(_S_VIDEO_STREAM* s) {
        picture p{s->channel, s->width, s->height, s->date, s->time, s->title, 0, s->user};
        if (s->planes[0] != nullptr)
            p.luma = video_clips::mean_plane(s->planes[0], s->linesize[0], s->width, s->height);
        std::lock_guard<std::mutex> hold(lock);
        pictures.push_back(p);
        changed.notify_all();
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10),
                                [&] { return pictures.size() >= n; });
    }
};

TEST(TalvexSiteReceivers, DecodedPicturesReachTheVideoCallback) {
    constexpr int kW = 64, kH = 48, kFrames = 8;
    struct clip_case {
        const char* name;
        video_clips::clip_spec spec;
        uint8_t codec;
        int channel;
    };
    const clip_case cases[] = {
        {"h264", {"libx264", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kFrames}, VIDEO_CODEC_H264, 1},
        {"mpeg4", {"mpeg4", AV_PIX_FMT_YUV420P, kW, kH, kFrames, kFrames}, VIDEO_CODEC_MPEG4, 2},
        {"mjpeg", {"mjpeg", AV_PIX_FMT_YUVJ420P, kW, kH, kFrames, 1}, VIDEO_CODEC_MJPEG, 3},
    };
    picture_log log;  // outlives the site
    rig r(rig::pipelines::real, rig::ticks::manual);
    r.open(false, 0, [&](_S_VIDEO_STREAM* s) { log.add(s); });
    r.site->open_video(0xf);

    std::vector<video_clips::encoded_clip> clips;
    for (const auto& c : cases) clips.push_back(video_clips::encode(c.spec));
    fake::source* src = r.source.load();
    ASSERT_TRUE(src->run_on_io([&] {
        for (int i = 0; i < kFrames; ++i) {
            for (size_t k = 0; k < clips.size(); ++k) {
                const frame_time t = kT0 + pt::seconds(i);
                auto f =
                    frame_record(clips[k].packets[i], cases[k].codec, cases[k].channel, kW, kH);
                f.time = &t;
                std::snprintf(f.title, sizeof f.title, "CAM %d", cases[k].channel);
                src->video(&f);
            }
        }
    }));
    ASSERT_TRUE(log.wait_for(kFrames * clips.size()));

    std::lock_guard<std::mutex> hold(log.lock);
    std::map<int, int> next;  // per channel: index of the next frame
    for (const picture& p : log.pictures) {
        const int i = next[p.channel]++;
        EXPECT_EQ(p.width, kW);
        EXPECT_EQ(p.height, kH);
        EXPECT_EQ(p.title, "CAM " + std::to_string(p.channel));
        EXPECT_EQ(p.date, 20240309);
        EXPECT_EQ(p.time, 130500 + i);
        EXPECT_EQ(p.user, &r.video_user);
        EXPECT_NEAR(p.luma, video_clips::mean_luma(i, kW, kH), 6.0) << p.channel << " frame " << i;
    }
    for (const auto& c : cases) EXPECT_EQ(next[c.channel], kFrames) << c.name;
}

// Audio blocks of 60 coded bytes decode to 160 samples (320 bytes of PCM); markers of 30
// coded bytes to 80 samples (160 bytes), which tells them apart.
constexpr int32_t kBlockPcm = 320, kMarkerPcm = 160;
const std::vector<uint8_t> kMarker(30, 0x5b);

_S_READ_A_STREAM audio_block(const std::vector<uint8_t>& bytes, uint32_t mask, int channel) {
    _S_READ_A_STREAM b;
    b.data = bytes.data();
    b.length = static_cast<int32_t>(bytes.size());
    b.codec = AUDIO_G726_24;
    b.channel_mask = mask;
    b.channel = channel;
    return b;
}

// Four markers on the I/O thread: with three blocks kept queued, the first comes out.
bool push_markers(fake::source* src, uint32_t mask, int channel) {
    return src->run_on_io([&] {
        for (int i = 0; i < 4; ++i) {
            auto b = audio_block(kMarker, mask, channel);
            src->audio(&b);
        }
    });
}

struct audio_log {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<_S_AUDIO_STREAM> blocks;
    bool block_sink = false;

    void add(_S_AUDIO_STREAM* s) {
        std::unique_lock<std::mutex> hold(lock);
        blocks.push_back(*s);
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return !block_sink; });
    }
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [&] { return blocks.size() >= n; });
    }
    size_t size() {
        std::lock_guard<std::mutex> hold(lock);
        return blocks.size();
    }
    // Waits for a block of `length` bytes of PCM: a marker pushed after the blocks under
    // test, so that every block before it has been handed on or dropped.
    bool wait_for_length(int32_t length) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [&] {
            for (const auto& b : blocks)
                if (b.length == length) return true;
            return false;
        });
    }
    void unblock() {
        std::lock_guard<std::mutex> hold(lock);
        block_sink = false;
        changed.notify_all();
    }
};

TEST(TalvexSiteReceivers, AudioOfTheSelectedChannelOnly) {
    audio_log log;  // outlives the site
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(false, 0, video_callback(), [&](_S_AUDIO_STREAM* s) { log.add(s); });
    r.site->open_audio(0x4);
    r.site->set_audio_channel(2);
    const std::vector<uint8_t> coded(60, 0x5b);
    fake::source* src = r.source.load();
    ASSERT_TRUE(src->run_on_io([&] {
        for (int i = 0; i < 8; ++i) {
            for (auto [mask, channel] : {std::pair<uint32_t, int>{0x4, 2}, {0x2, 1}, {0xc, 3}}) {
                auto b = audio_block(coded, mask, channel);
                src->audio(&b);
            }
        }
    }));
    // The worker keeps the three newest blocks queued: 5 of the 8 come out, and four
    // markers push out the other 3 and the first marker.
    ASSERT_TRUE(log.wait_for(5));
    ASSERT_TRUE(push_markers(src, 0x4, 2));
    ASSERT_TRUE(log.wait_for_length(kMarkerPcm));
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.blocks.size(), 9u);
    for (size_t i = 0; i < log.blocks.size(); ++i) {
        const auto& b = log.blocks[i];
        EXPECT_EQ(b.channel, 2);
        EXPECT_EQ(b.length, i < 8 ? kBlockPcm : kMarkerPcm) << i;
        EXPECT_EQ(b.user, &r.audio_player);
    }
}

TEST(TalvexSiteReceivers, NoAudioWithoutASelectedChannel) {
    audio_log log;  // outlives the site
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(false, 0, video_callback(), [&](_S_AUDIO_STREAM* s) { log.add(s); });
    const std::vector<uint8_t> coded(60, 0x5b);
    fake::source* src = r.source.load();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(src->run_on_io([&] {
        for (int i = 0; i < 8; ++i) {
            auto b = audio_block(coded, 0x1, 0);
            src->audio(&b);
        }
    }));
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "<Recv Audio> -1\n";
    EXPECT_EQ(out, expected);
    // Then channel 0 is chosen and four markers sent: only the first comes out (three
    // stay queued), none of the blocks before it.
    r.site->set_audio_channel(0);
    ASSERT_TRUE(push_markers(src, 0x1, 0));
    ASSERT_TRUE(log.wait_for_length(kMarkerPcm));
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.blocks.size(), 1u);
    EXPECT_EQ(log.blocks[0].length, kMarkerPcm);
}

// With the sink held, the pipeline fills to ten blocks and further blocks are dropped.
TEST(TalvexSiteReceivers, AudioBeyondTenQueuedBlocksIsDropped) {
    audio_log log;  // outlives the site
    rig r(rig::pipelines::fake, rig::ticks::manual);
    log.block_sink = true;
    r.open(false, 0, video_callback(), [&](_S_AUDIO_STREAM* s) { log.add(s); });
    r.site->set_audio_channel(2);
    const std::vector<uint8_t> coded(60, 0x33);
    fake::source* src = r.source.load();
    auto push = [&](int n) {
        ASSERT_TRUE(src->run_on_io([&] {
            for (int i = 0; i < n; ++i) {
                auto b = audio_block(coded, 0x4, 2);
                src->audio(&b);
            }
        }));
    };
    push(4);
    ASSERT_TRUE(log.wait_for(1));  // the worker holds one block in the sink
    push(20);
    log.unblock();
    // 1 held + 10 queued were accepted; the worker hands on all but the three newest, and
    // four markers push out those three and the first marker.
    ASSERT_TRUE(log.wait_for(8));
    ASSERT_TRUE(push_markers(src, 0x4, 2));
    ASSERT_TRUE(log.wait_for_length(kMarkerPcm));
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.blocks.size(), 12u);
    for (size_t i = 0; i < log.blocks.size(); ++i)
        EXPECT_EQ(log.blocks[i].length, i < 11 ? kBlockPcm : kMarkerPcm) << i;
}

TEST(TalvexSiteReceivers, StatusRecordsCarryTheStatusUser) {
    int tag = 0;
    std::mutex lock;
    std::vector<std::pair<_S_RESULT, std::thread::id>> seen;
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(
        false, 0, video_callback(), audio_callback(),
        [&](_S_RESULT* s) {
            std::lock_guard<std::mutex> hold(lock);
            seen.emplace_back(*s, std::this_thread::get_id());
        },
        &tag);
    fake::source* src = r.source.load();
    ASSERT_TRUE(src->run_on_io([&] {
        _S_RESULT result;
        result.type = STATUS_LOGGED_IN;
        result.code = 1;
        src->status(&result);
    }));
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first.type, STATUS_LOGGED_IN);
    EXPECT_EQ(seen[0].first.user, &tag);
    EXPECT_EQ(seen[0].second, src->io_thread_id()) << "on the thread that produced it";
}

}  // namespace
