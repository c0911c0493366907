// File playback across jumps, driven as the front end drives it (every play and seek flushes
// the displays first, and their answer flushes and resumes them): forward and backward, at
// several speeds, across seeks, direction changes and plain flushes. Every picture shown is
// the one a fresh plain FFmpeg decoder makes of its frame's group (from the group's key frame
// to that frame), and FFmpeg reports no error on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/live_harness.h"
#include "core/factories.h"
#include "recordings/recordings_kinds.h"
#include "support/ffmpeg_errors.h"
#include "support/site_sinks.h"
#include "support/txf_fixture.h"

namespace {

using std::chrono::milliseconds;

// Two H.264 channels and an MPEG-4 one of moving test pictures, a key frame a second, two
// segments of 15 s at 10 pictures a second from 10:00:00.
const char* kRecording = R"({"channels": [
    {"channel": 0, "codec": "h264"}, {"channel": 1, "codec": "h264", "size": "176x144"},
    {"channel": 2, "codec": "mpeg4"}],
  "gop": 10, "clip_frames": 20,
  "segments": [
    {"name": "jump_00.TXF", "start": [2024, 2, 29, 10, 0, 0, 0], "frames": 150, "interval_ms": 100},
    {"name": "jump_01.TXF", "start": [2024, 2, 29, 10, 0, 15, 0], "frames": 150,
     "interval_ms": 100}]})";
constexpr int kChannels = 3;
constexpr int kDate = 20240229;
// Pictures each channel shows after a step before the next one comes (the first may be the
// frame its worker had in hand): the next step lands while the reader still fills the queues,
// as a person's quick clicks do.
constexpr size_t kPicturesPerStep = 2;

// The visible planes of a 4:2:0 picture, row by row.
std::string digest(const uint8_t* const planes[3], const int linesize[3], int width, int height) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : (width + 1) / 2;
        const int h = p == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y)
            bytes.insert(bytes.end(), planes[p] + y * linesize[p], planes[p] + y * linesize[p] + w);
    }
    return sha1_hex(bytes.data(), bytes.size());
}

// Each video frame's picture as a fresh decoder makes it of the frame's group: one decoder per
// group, fed from the group's key frame in file order.
std::map<std::string, std::string> fresh_group_pictures(const txf_recording& rec) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& s : rec.segments()) {
        std::ifstream in(s.path, std::ios::binary);
        files[s.file].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::map<std::string, std::string> out;
    std::map<std::pair<std::string, int>, std::unique_ptr<live_harness::plain_decoder>> groups;
    for (const auto& e : rec.video()) {
        auto& decoder = groups[{e.file, e.channel}];
        if (e.key)
            decoder = std::make_unique<live_harness::plain_decoder>(
                e.coding == 1 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
        if (!decoder) continue;  // before the channel's first key frame in its segment
        const auto& file = files[e.file];
        const std::vector<uint8_t> bytes(file.begin() + e.payload_offset,
                                         file.begin() + e.payload_offset + e.length);
        decoder->decode(bytes, [&](AVFrame* f) {
            const uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
            out[e.title] = digest(planes, f->linesize, f->width, f->height);
        });
    }
    return out;
}

struct shown_picture {
    int channel = 0;
    std::string title, digest;
    int step = 0;  // the step it was shown after
};

TEST(FileSiteJumps, EveryPictureIsItsGroupsFreshDecodeAndFFmpegReportsNoError) {
    txf_recording rec(kRecording);
    const std::map<std::string, std::string> fresh = fresh_group_pictures(rec);
    ASSERT_EQ(fresh.size(), rec.video().size());

    ffmpeg_errors errors;
    std::mutex lock;
    std::vector<shown_picture> shown;
    std::atomic<int> step{0};
    site_sinks sinks;
    register_recordings_kinds();
    i_site* site = nullptr;
    create_site(&site, SITE_FILE);
    ASSERT_NE(site, nullptr);
    sinks.video_hook = [&](_S_VIDEO_STREAM* v) {
        const uint8_t* planes[3] = {v->planes[0], v->planes[1], v->planes[2]};
        const int linesize[3] = {int(v->linesize[0]), int(v->linesize[1]), int(v->linesize[2])};
        shown_picture p{v->channel, std::string(v->title, strnlen(v->title, sizeof v->title)),
                        digest(planes, linesize, v->width, v->height), step.load()};
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(p);
    };
    // The front end's answer to a play or a seek.
    sinks.status_hook = [&](_S_RESULT* r) {
        if (r->type != STATUS_PLAY_ACCEPTED && r->type != STATUS_SEEK_DONE) return;
        site->clear_buffer(-1);
        site->pause_display(false, -1, true);
    };
    sinks.open_file(*site, rec.wpath("jump_00.TXF"));
    site->open_video((1u << kChannels) - 1);

    struct jump_step {
        const char* name;
        std::function<void()> run;
    };
    // The front end flushes every open channel's display before each play and seek.
    auto flushed = [&](std::function<void()> request) {
        return [site, request] {
            for (int c = 0; c < kChannels; ++c) site->pause_display(true, c, true);
            request();
        };
    };
    auto play = [&](int type, int speed, int time) {
        return flushed([=] { site->search_play(type, speed, kDate, time, false); });
    };
    auto seek = [&](int time) { return flushed([=] { site->seek(kDate, time, false); }); };
    const jump_step steps[] = {
        {"open", [] {}},
        {"forward", play(0, 1, 100003)},
        {"seek forward", seek(100011)},
        {"seek forward again", seek(100004)},
        {"forward at 4", play(0, 4, 100002)},
        {"flush while playing", [site] { site->clear_buffer(-1); }},
        {"pause with flush, resume",
         [site] {
             site->pause_display(true, -1, true);
             site->pause_display(false, -1, true);
         }},
        {"forward at 2", play(0, 2, 100006)},
        {"to backward", play(1, 4, 100025)},
        {"seek backward", seek(100019)},
        {"to forward", play(0, 1, 100012)},
        {"seek into the second segment", seek(100021)},
        {"backward from the second segment", play(1, 2, 100017)},
        {"forward again", play(0, 1, 100008)},
    };
    auto pictures_since = [&](size_t from, int channel) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (size_t i = from; i < shown.size(); ++i) n += shown[i].channel == channel;
        return n;
    };
    for (const jump_step& s : steps) {
        size_t from = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            from = shown.size();
        }
        step.store(int(&s - steps));
        s.run();
        EXPECT_TRUE(sinks.wait(
            [&] {
                for (int c = 0; c < kChannels; ++c)
                    if (pictures_since(from, c) < kPicturesPerStep) return false;
                return true;
            },
            milliseconds(30000)))
            << "no pictures after " << s.name;
    }
    // The decoders go with the site: every frame they took has been decoded.
    site->close();
    site->release();
    release_site(&site);

    EXPECT_EQ(errors.count(), 0);
    int wrong = 0;
    for (const shown_picture& p : shown) {
        const auto it = fresh.find(p.title);
        ASSERT_NE(it, fresh.end()) << p.title;
        if (it->second == p.digest) continue;
        if (++wrong <= 10)
            ADD_FAILURE() << p.title << " after \"" << steps[p.step].name
                          << "\" is not its group's fresh decode";
    }
    EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
}

}  // namespace
