// File playback across jumps, driven as the front end drives it (every play and seek flushes
// the displays first, and their answer flushes and resumes them): forward and backward, at
// several speeds, across seeks, direction changes and plain flushes. Every picture shown is
// the one a fresh plain FFmpeg decoder makes of its frame's group (from the group's key frame,
// drained at the group's end), the group's pictures in their order told by its frames in the
// order of their times, FFmpeg reports no error on the way, and after each jump the
// pictures follow on from one another: forward every frame in the order a decoder shows them,
// backward one picture per key frame.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/factories.h"
#include "media/codec_v.h"
#include "media/video_pipeline.h"
#include "recordings/c_talvex_file_site.h"
#include "recordings/recordings_kinds.h"
#include "support/decode_hold.h"
#include "support/ffmpeg_errors.h"
#include "support/fresh_groups.h"
#include "support/site_sinks.h"
#include "support/txf_fixture.h"

namespace {

using std::chrono::milliseconds;

// Two H.264 channels and an MPEG-4 one of moving test pictures, a key frame a second, and an
// H.264 channel that reorders pictures (two B-frames between references, as main profile
// encoders make them), a key frame every 12 pictures; two segments of 15 s at 10 pictures a
// second from 10:00:00.
const char* kRecording = R"({"channels": [
    {"channel": 0, "codec": "h264"}, {"channel": 1, "codec": "h264", "size": "176x144"},
    {"channel": 2, "codec": "mpeg4"},
    {"channel": 3, "codec": "h264", "bframes": 2, "gop": 12, "clip_frames": 24}],
  "gop": 10, "clip_frames": 20,
  "segments": [
    {"name": "jump_00.TXF", "start": [2024, 2, 29, 10, 0, 0, 0], "frames": 150, "interval_ms": 100},
    {"name": "jump_01.TXF", "start": [2024, 2, 29, 10, 0, 15, 0], "frames": 150,
     "interval_ms": 100}]})";
constexpr int kChannels = 4;
constexpr int kDate = 20240229;
// Pictures each channel shows of the position a step lands on before the next step comes: the
// next step lands while the reader still fills the queues, as a person's quick clicks do.
constexpr size_t kPicturesPerStep = 2;

// What fresh decoders make of a channel's groups, each segment on its own.
struct channel_oracle {
    std::map<std::string, std::string> digest;  // frame title -> its picture
    std::map<std::string, size_t> place;        // frame title -> its place in `order`
    std::map<std::string, size_t> key_place;    // key frame title -> its place among them
    std::vector<std::string> order;             // the pictures in the order decoders give them
    bool holds_back = false;                    // a decoder holds pictures back to reorder them

    // Whether picture b follows on from a: forward the next one a decoder gives, backward the
    // key frame before a's.
    bool follows(const std::string& a, const std::string& b, bool backward) const {
        if (!backward) return place.count(a) && place.count(b) && place.at(b) == place.at(a) + 1;
        return key_place.count(a) && key_place.count(b) && key_place.at(b) + 1 == key_place.at(a);
    }
};

std::map<int, channel_oracle> fresh_group_pictures(const txf_recording& rec) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& s : rec.segments()) {
        std::ifstream in(s.path, std::ios::binary);
        files[s.file].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::map<int, channel_oracle> out;
    for (const auto& s : rec.segments()) {
        for (int c = 0; c < kChannels; ++c) {
            std::vector<std::vector<uint8_t>> frames;
            std::vector<bool> keys;
            std::vector<int64_t> times;
            std::vector<std::string> titles;
            AVCodecID id = AV_CODEC_ID_H264;
            for (const auto& e : rec.video()) {
                if (e.file != s.file || e.channel != c) continue;
                const auto& file = files[e.file];
                frames.emplace_back(file.begin() + e.payload_offset,
                                    file.begin() + e.payload_offset + e.length);
                keys.push_back(e.key);
                times.push_back(e.local_us);
                titles.push_back(e.title);
                id = e.coding == 1 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
                channel_oracle& o = out[c];
                if (e.key) {
                    const size_t place = o.key_place.size();
                    o.key_place[e.title] = place;
                }
            }
            channel_oracle& o = out[c];
            // What a decoder holds back comes out at the end of the stream.
            live_harness::plain_decoder probe(id);
            bool started = false;
            for (size_t i = 0; i < frames.size(); ++i) {
                started = started || keys[i];
                if (started) probe.decode(frames[i]);
            }
            o.holds_back = o.holds_back || probe.drain([](AVFrame*) {}) > 0;
            for (const fresh_picture& p : fresh_groups(frames, keys, times, id)) {
                o.digest[titles[p.frame]] = p.digest;
                o.place[titles[p.frame]] = o.order.size();
                o.order.push_back(titles[p.frame]);
            }
        }
    }
    return out;
}

struct shown_picture {
    int channel = 0;
    std::string title, digest;
    int step = 0;  // the step it was shown after
};

// A channel's pictures split where they stop following on from one another.
struct run_tracker {
    const channel_oracle* oracle = nullptr;
    std::string last;
    int direction = -1;  // of the run: 0 forward, 1 backward, -1 not known yet
    size_t length = 0;
    int began = -1;           // the step the run began after
    std::map<int, int> runs;  // step -> runs begun after it

    void add(const shown_picture& p) {
        bool on = false;
        if (length > 0) {
            for (int d = 0; d < 2 && !on; ++d)
                if ((direction == -1 || direction == d) && oracle->follows(last, p.title, d == 1)) {
                    on = true;
                    direction = d;
                }
        }
        if (!on) {
            direction = -1;
            length = 0;
            began = p.step;
            ++runs[p.step];
        }
        last = p.title;
        ++length;
    }
};

TEST(FileSiteJumps, EveryPictureIsItsGroupsFreshDecodeAndFFmpegReportsNoError) {
    txf_recording rec(kRecording);
    const std::map<int, channel_oracle> fresh = fresh_group_pictures(rec);
    size_t pictures = 0;
    for (const auto& o : fresh) pictures += o.second.digest.size();
    ASSERT_EQ(pictures, rec.video().size());
    // Channel 3 reorders, the others do not.
    for (int c = 0; c < kChannels; ++c) ASSERT_EQ(fresh.at(c).holds_back, c == 3) << c;

    ffmpeg_errors errors;
    std::mutex lock;
    std::vector<shown_picture> shown;
    std::map<int, run_tracker> trackers;
    for (int c = 0; c < kChannels; ++c) trackers[c].oracle = &fresh.at(c);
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
                        picture_digest(planes, linesize, v->width, v->height), step.load()};
        std::lock_guard<std::mutex> hold(lock);
        shown.push_back(p);
        if (trackers.count(p.channel)) trackers[p.channel].add(p);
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
    // Each channel shows pictures of the position the step landed on: a run begun after it.
    auto landed = [&](int at, int channel) {
        std::lock_guard<std::mutex> hold(lock);
        const run_tracker& r = trackers[channel];
        return r.began == at && r.length >= kPicturesPerStep;
    };
    for (const jump_step& s : steps) {
        const int at = int(&s - steps);
        step.store(at);
        s.run();
        const bool shows = sinks.wait(
            [&] {
                for (int c = 0; c < kChannels; ++c)
                    if (!landed(at, c)) return false;
                return true;
            },
            milliseconds(30000));
        std::string seen;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (int c = 0; c < kChannels; ++c) {
                size_t n = 0;
                for (const shown_picture& p : shown) n += p.channel == c && p.step == at;
                seen += " channel " + std::to_string(c) + ": " + std::to_string(n) + " shown, " +
                        std::to_string(trackers[c].began == at ? trackers[c].length : 0) +
                        " landed;";
            }
        }
        EXPECT_TRUE(shows) << "no pictures after " << s.name << ":" << seen;
    }
    // The decoders go with the site: every frame they took has been decoded.
    site->close();
    site->release();
    release_site(&site);

    EXPECT_EQ(errors.count(), 0);
    // Past the pictures of the position before, each step's follow on from one another: a
    // picture lost, shown twice or out of its place starts another run.
    for (int c = 0; c < kChannels; ++c)
        for (const jump_step& s : steps)
            EXPECT_EQ(trackers[c].runs[int(&s - steps)], 1)
                << "runs of channel " << c << " after \"" << s.name << "\"";
    int wrong = 0;
    for (const shown_picture& p : shown) {
        const auto& digests = fresh.at(p.channel).digest;
        const auto it = digests.find(p.title);
        ASSERT_NE(it, digests.end()) << p.title;
        if (it->second == p.digest) continue;
        if (++wrong <= 10)
            ADD_FAILURE() << p.title << " after \"" << steps[p.step].name
                          << "\" is not its group's fresh decode";
    }
    EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
}

// The worker of channel 0 is held inside the decode of a frame of the position being played
// (the first segment, from its start) while the front end flushes and pauses the display, asks
// for a play or seek into the second segment and, at its answer, flushes and resumes: once let
// go, it shows none of the position left, only pictures of the second segment.
TEST(FileSiteJumps, AFrameOfThePositionLeftInTheWorkersHandsIsNotShownAfterTheAnswer) {
    struct request_case {
        const char* name;
        std::function<void(i_site&)> request;
    };
    const request_case cases[] = {
        {"seek", [](i_site& s) { s.seek(kDate, 100021, false); }},
        {"play forward", [](i_site& s) { s.search_play(0, 1, kDate, 100021, false); }},
        {"play backward", [](i_site& s) { s.search_play(1, 1, kDate, 100025, false); }},
    };
    auto in_segment = [](const std::string& title, int segment) {
        return title.rfind("CH00-S0" + std::to_string(segment) + "-", 0) == 0;
    };
    txf_recording rec(kRecording);
    register_recordings_kinds();
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        decode_hold hold;
        site_sinks sinks;
        c_talvex_file_site::seams seams;
        seams.make_pipeline = [&hold]() -> i_transformV* {
            auto* pipe = new c_transformV();
            pipe->set_decoder_maker([&hold] {
                i_codec_v* real = nullptr;
                create_codec_v(&real, 0);
                return new held_decoder(&hold, real);
            });
            return pipe;
        };
        c_talvex_file_site site(seams);
        const hold_opener opener{hold};
        std::atomic<size_t> answered{0};
        sinks.status_hook = [&](_S_RESULT* r) {
            if (r->type != STATUS_PLAY_ACCEPTED && r->type != STATUS_SEEK_DONE) return;
            answered = sinks.pictures().size();
            site.clear_buffer(-1);
            site.pause_display(false, -1, true);
        };
        sinks.open_file(site, rec.wpath("jump_00.TXF"));
        site.open_video(1);
        ASSERT_TRUE(sinks.wait([&] { return sinks.pictures_of(0) >= 2; }, milliseconds(20000)));
        hold.arm();
        const std::string held = hold.wait_held();
        ASSERT_TRUE(in_segment(held, 0)) << held;

        site.pause_display(true, 0, true);
        c.request(site);
        ASSERT_EQ(sinks.count_status(STATUS_PLAY_ACCEPTED) + sinks.count_status(STATUS_SEEK_DONE),
                  1);
        hold.open();
        // Two pictures of the new position: whatever the held frame gives came before them.
        auto after = [&] {
            const auto all = sinks.pictures();
            return std::vector<site_picture>(all.begin() + long(answered.load()), all.end());
        };
        EXPECT_TRUE(sinks.wait(
            [&] {
                size_t n = 0;
                for (const site_picture& p : after()) n += in_segment(p.title, 1);
                return n >= 2;
            },
            milliseconds(20000)));
        for (const site_picture& p : after())
            EXPECT_TRUE(in_segment(p.title, 1)) << p.title << " shown (held: " << held << ")";
        site.close();
        site.release();
    }
}

}  // namespace
