// The segment-file source's life cycle: failed and successful opens and their statuses,
// a second open while playing, stop and restart, pause and resume, destroy while playing,
// and the vendor filter with a pid.dat in a working directory of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/txf_fixture.h"
#include "talvex/talvex_network_source.h"

namespace {

const char* kTwoSegments = R"({"media": "random", "channels": [{"channel": 0}, {"channel": 1}],
    "gop": 3, "segments": [{"name": "s_00.TXF", "frames": 9, "vendor": 7},
                           {"name": "s_01.TXF", "frames": 9, "vendor": 7}]})";

void expect_one_failure(const txf_source_rig& rig, const std::wstring& key) {
    const auto statuses = rig.sink.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].type, 2);
    EXPECT_EQ(statuses[0].code, 0);
    ASSERT_TRUE(statuses[0].has_value);
    EXPECT_EQ(statuses[0].text, key);
    EXPECT_EQ(statuses[0].channel, -1);
}

// A working directory of its own for the pid.dat cases; restored afterwards.
class temp_working_dir {
  public:
    temp_working_dir() {
        char old[4096];
        old_ = getcwd(old, sizeof old);
        EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    }
    ~temp_working_dir() { EXPECT_EQ(chdir(old_.c_str()), 0); }
    void write_code(int code) {
        const std::string chars = encode_client_code(code);
        dir_.write("pid.dat", std::vector<uint8_t>(chars.begin(), chars.end()));
    }

  private:
    temp_folder dir_;
    std::string old_;
};

TEST(SourceLife, FailedOpensReportOneKeyAndStayClosed) {
    txf_recording rec(R"({"media": "random", "segments": [
        {"name": "good_00.TXF", "frames": 3},
        {"name": "nolast_00.TXF", "frames": 1}, {"name": "nolast_01.TXF", "frames": 2},
        {"name": "undated_00.TXF", "frames": 2}],
        "changes": [{"op": "set", "segment": 2, "packet": 0, "field": "packet_length", "value": 0},
                    {"op": "set", "segment": 2, "packet": 1, "field": "magic", "value": "XXXX"},
                    {"op": "set", "segment": 3, "packet": 0, "field": "time", "value": 0},
                    {"op": "set", "segment": 3, "packet": 1, "field": "time", "value": 0}]})");
    temp_folder other;
    const std::string junk = other.write("junk_00.TXF", std::vector<uint8_t>(4096, 0x5A));
    struct row {
        const char* name;
        std::wstring path;
        bool null_record;
        std::wstring key;
    };
    const row rows[] = {
        {"missing path", rec.wpath("none_00.TXF"), false, L"ERR_CANNOTFINDFILE"},
        {"null record", L"", true, L"ERR_CANNOTFINDFILE"},
        {"no header", widen(junk), false, L"ERR_FILEERROR"},
        {"no header with a date", rec.wpath("undated_00.TXF"), false, L"ERR_FILEERROR"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        txf_source_rig rig;
        EXPECT_FALSE(r.null_record ? rig.source->open(nullptr) : rig.open(r.path));
        expect_one_failure(rig, r.key);
        EXPECT_EQ(rig.source->get_state(), 1);
        EXPECT_TRUE(rig.source->is_closed());
        rig.source->open_video(0xF);  // plays nothing
        EXPECT_TRUE(rig.wait_end());
        EXPECT_TRUE(rig.sink.video().empty());
    }
    // A last segment without a readable time leaves the recording to the earlier one.
    for (const char* name : {"good_00.TXF", "nolast_01.TXF"}) {
        SCOPED_TRACE(name);
        txf_source_rig rig;
        EXPECT_TRUE(rig.open(rec.wpath(name)));
        EXPECT_EQ(rig.sink.statuses().size(), 2u);
    }
}

TEST(SourceLife, VendorFilterReadsPidDat) {
    txf_recording rec(kTwoSegments);
    temp_working_dir cwd;
    {
        cwd.write_code(9);  // segments carry 7: every one is rejected
        txf_source_rig rig;
        EXPECT_FALSE(rig.open(rec.wpath("s_00.TXF")));
        expect_one_failure(rig, L"ERR_FILEERROR");
        EXPECT_TRUE(rig.file->segments().empty());
    }
    for (int code : {7, 0}) {  // its own code, and the wildcard
        cwd.write_code(code);
        txf_source_rig rig;
        EXPECT_TRUE(rig.open(rec.wpath("s_01.TXF")));
        EXPECT_EQ(rig.file->segments().size(), 2u);
        EXPECT_EQ(rig.file->current_segment(), 1);
    }
}

TEST(SourceLife, RejectedOpenedPathPlaysTheAcceptedSegments) {
    // The opened segment carries another vendor code: the list holds the others, and
    // play starts at the first of them.
    txf_recording rec(R"({"media": "random", "segments": [
        {"name": "v_00.TXF", "frames": 3, "vendor": 7}, {"name": "v_01.TXF", "frames": 3, "vendor": 7},
        {"name": "v_03.TXF", "frames": 3, "vendor": 8}]})");
    temp_working_dir cwd;
    cwd.write_code(7);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("v_03.TXF")));
    EXPECT_EQ(rig.file->segments(),
              (std::vector<std::wstring>{rec.wpath("v_00.TXF"), rec.wpath("v_01.TXF")}));
    EXPECT_EQ(rig.file->current_segment(), 0);
    rig.source->open_video(1);
    ASSERT_TRUE(rig.wait_end());
    ASSERT_FALSE(rig.sink.video().empty());
    EXPECT_EQ(rig.sink.video().front().position_block, "0");
}

TEST(SourceLife, SecondOpenWhilePlayingStartsOver) {
    txf_recording rec(kTwoSegments);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 4) rig.source->pause_resume(0, 0);
    };
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_until([&] { return rig.sink.video().size() >= 2; }));
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));  // stops the paused reader
    EXPECT_TRUE(rig.wait_end());
    rig.sink.on_frame = nullptr;
    rig.sink.clear();
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_end());

    const auto want = select_video(rec, [](const manifest_entry& e) { return e.forward; });
    ASSERT_EQ(rig.sink.video().size(), want.size());
    EXPECT_EQ(rig.sink.video().front().sha1, want.front().sha1);
}

TEST(SourceLife, CloseAllThenOpenResumesAtTheNextPacket) {
    txf_recording rec(kTwoSegments);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));
    const int stop_after = 5;
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == stop_after) rig.source->pause_resume(0, 0);
    };
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_until([&] { return rig.source->is_channel_active(0); }));
    rig.source->close_video(0x3);  // stops the paused reader before its next packet
    EXPECT_TRUE(rig.wait_end());
    const auto before = rig.sink.video();
    ASSERT_EQ(before.size(), size_t(stop_after));
    rig.sink.on_frame = nullptr;
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_end());

    // After the stop each channel waits for its next key frame, in this segment or later.
    const auto all = select_video(rec, [](const manifest_entry& e) { return e.forward; });
    std::vector<manifest_entry> want;
    std::set<int> keyed;
    for (size_t i = stop_after; i < all.size(); ++i) {
        if (all[i].key) keyed.insert(all[i].channel);
        if (keyed.count(all[i].channel)) want.push_back(all[i]);
    }
    const auto got = rig.sink.video();
    ASSERT_EQ(got.size(), before.size() + want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[before.size() + i].sha1, want[i].sha1);
}

TEST(SourceLife, AStopBetweenAPacketsVideoAndItsAudioShowsTheVideoOnce) {
    txf_recording rec(R"({"media": "random", "gop": 3,
        "audio": {"audio_channel": 0, "host": 0, "every": 1, "bytes": 40},
        "segments": [{"name": "a_00.TXF", "frames": 7}]})");
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("a_00.TXF")));
    ASSERT_TRUE(rig.stop_inside_first_frame_and_restart());
    ASSERT_TRUE(rig.wait_end());

    const auto video = rig.sink.video();
    std::set<std::string> shown;
    for (const auto& v : video) EXPECT_TRUE(shown.insert(v.sha1).second) << "frame " << v.count;
    // Every audio block once, in file order; the first after its packet's video.
    const auto audio = rig.sink.audio();
    const auto blocks = rec.of_kind("audio");
    ASSERT_EQ(audio.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(audio[i].sha1, blocks[i].sha1) << i;
    EXPECT_GT(audio[0].seq, video[0].seq);
}

TEST(SourceLife, PauseHoldsTheReaderAndResumeReleasesIt) {
    txf_recording rec(kTwoSegments);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));
    rig.source->pause_resume(0, 0);  // ignored while stopped
    EXPECT_FALSE(rig.source->is_channel_active(0));
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 3) rig.source->pause_resume(0, 0);
    };
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_until([&] { return rig.source->is_channel_active(5); }));
    EXPECT_FALSE(rig.file->wait_reader_end(std::chrono::milliseconds(50)));
    EXPECT_EQ(rig.sink.video().size(), 3u);
    rig.source->pause_resume(0, 1);
    ASSERT_TRUE(rig.wait_end());
    EXPECT_EQ(rig.sink.video().size(),
              select_video(rec, [](const manifest_entry& e) { return e.forward; }).size());

    // Stop while paused returns; destroying a playing source joins its thread.
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 2) rig.source->pause_resume(0, 0);
    };
    rig.sink.clear();
    const uint8_t first[16] = {'0'};
    rig.source->play_file(0, 1, first, 0);
    ASSERT_TRUE(rig.wait_until([&] { return rig.source->is_channel_active(0); }));
    rig.source->stop();
    EXPECT_TRUE(rig.wait_end());
    {
        txf_source_rig playing;
        ASSERT_TRUE(playing.open(rec.wpath("s_00.TXF")));
        playing.source->open_video(0x3);
    }
}

// A pause sent while the reader stops (flow control re-engaging on the old reader) must
// not survive the stop: the next reader would start held, with nobody left to resume it.
TEST(SourceLife, APauseRacingAStopDoesNotHoldTheNextReader) {
    txf_recording rec(kTwoSegments);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));
    const uint8_t first[16] = {'0'};
    for (int round = 0; round < 300; ++round) {
        rig.source->play_file(0, 1, first, 0);
        std::atomic<bool> stopped{false};
        std::thread pauser([&] {
            // A bounded run past the stop, so the race window is crossed both ways.
            for (int after = 0; after < 200;) {
                rig.source->pause_resume(0, 0);
                if (stopped.load()) ++after;
            }
        });
        ASSERT_TRUE(rig.wait_until([&] { return rig.source->is_channel_active(0); }));
        rig.source->stop();
        stopped.store(true);
        pauser.join();
        ASSERT_FALSE(rig.source->is_channel_active(0)) << "round " << round;
    }
    rig.source->play_file(0, 1, first, 0);
    EXPECT_TRUE(rig.wait_end());
}

}  // namespace

namespace {

TEST(SourceLife, StopFromAReceiverEndsTheThreadWithoutJoiningItself) {
    txf_recording rec(kTwoSegments);
    txf_source_rig rig;
    ASSERT_TRUE(rig.open(rec.wpath("s_00.TXF")));
    rig.sink.on_frame = [&](const received_video& f) {
        if (f.count == 3) rig.source->close_video(0x3);
    };
    rig.source->open_video(0x3);
    ASSERT_TRUE(rig.wait_end());
    EXPECT_EQ(rig.sink.video().size(), 3u);
    rig.sink.on_frame = nullptr;
    rig.source->open_video(0x3);  // joins the ended thread, then goes on
    ASSERT_TRUE(rig.wait_end());
    EXPECT_GT(rig.sink.video().size(), 3u);
}

}  // namespace
