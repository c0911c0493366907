// The raw-area source on sparse areas written at test time: the data start, the ring's
// wrap forwards and backwards, times of day, fast play past the write point, payload
// extents, the vendor filter, degenerate areas and the empty calendar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recordings/c_talvex_direct_file.h"
#include "support/raw_area_fixture.h"
#include "support/txf_fixture.h"
#include "talvex/talvex_network_source.h"

namespace {

// Frames are compared by payload hash: the tests here write a small area from a JSON spec, play it
// through the source, and match the hashes the sink received against those of the packets written.
// This overload takes n received frames from a position on and stops at the end of the list, so
// too few frames give a failed comparison and not a read out of range. The other picks packets by
// index, in the order play should show them. The ring repeats, so a pick may occur twice.
std::vector<std::string> shas(const std::vector<received_video>& v, size_t from, size_t n) {
    std::vector<std::string> out;
    for (size_t i = from; i < from + n && i < v.size(); ++i) out.push_back(v[i].sha1);
    return out;
}
// An index may be repeated to describe a second lap, as in {0, 1, 3, 0}. The picks are not
// range-checked and must exist in the spec.
std::vector<std::string> shas(const std::vector<area_packet>& p, std::vector<int> picks) {
    std::vector<std::string> out;
    for (int i : picks) out.push_back(p[size_t(i)].sha1);
    return out;
}

// Compares the complete list in order, so a status sent in addition, for instance at a wrap, fails
// too.
void expect_types(const txf_sink& sink, std::vector<int> types) {
    std::vector<int> got;
    for (const auto& s : sink.statuses()) got.push_back(s.type);
    EXPECT_EQ(got, types);
}

// Looks at the sink at once, without waiting, so the failure has to be reported before the refused
// call returns. The sink must hold nothing older: use a new rig or clear it first.
void expect_one_failure(const txf_sink& sink, const std::wstring& key) {
    const auto statuses = sink.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].type, 2);
    EXPECT_EQ(statuses[0].text, key);
}

// A raw-area source that reads its client code from `code_file`, opened on `area`.
struct coded_source {
    // The settings are needed when the source is constructed, hence the lambda called in the
    // initialiser. The sink is bound before open so that the statuses of opening reach it.
    coded_source(const std::string& code_file, const std::wstring& area)
        : source([&] {
              recorded_file_settings settings;
              settings.client_code_file = code_file;
              return settings;
          }()) {
        sink.bind(source);
        _S_CONNECT_INFO info;
        info.address = area;
        opened = source.open(&info);
    }
    c_talvex_direct_file source;
    txf_sink sink;
    bool opened = false;
};

// The scan past 4 GiB to the area's end is shown by PayloadsAtTheEdges: the wrap here
// needs no full-sized area.
const std::string kFivePackets = "{" + kShort + R"("packets": [
    {"channel": 0, "key": false}, {"channel": 0}, {"channel": 1},
    {"channel": 0, "key": false, "video_base": 64, "video_start": 32},
    {"channel": 1, "key": false}]})";

// Packet 0 is no key frame and comes before channel 0's first key, so the first lap shows packets
// 1 to 4. By the second lap both channels are running and all five appear, which makes 4 + 5
// frames.
TEST(RawArea, OpensAtTheDataStartAndWrapsWithoutAStatus) {
    raw_area a(kFivePackets);
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    expect_types(rig.sink, {0, 1});
    EXPECT_FALSE(rig.source->is_closed());
    rig.source->open_video(0xFFFF);
    // The first lap starts at each channel's first key frame; the next lap carries all.
    ASSERT_TRUE(rig.wait_frames(4 + 5));
    // The lap wait returns at the next lap while the reader goes on.
    const int laps = rig.area->laps();
    EXPECT_TRUE(rig.area->wait_next_lap(std::chrono::seconds(30)));
    EXPECT_GT(rig.area->laps(), laps);
    // A zero timeout only asks whether the reader has ended, and it must still be running here.
    EXPECT_FALSE(rig.area->wait_reader_end(std::chrono::milliseconds(0)));
    rig.source->stop();
    const auto v = rig.sink.video();
    EXPECT_EQ(shas(v, 0, 4), shas(a.packets, {1, 2, 3, 4}));
    EXPECT_EQ(shas(v, 4, 5), shas(a.packets, {0, 1, 2, 3, 4}));
    // Packet 0 takes up two blocks of 512 bytes, so the next header lies 1024 bytes after the data
    // start.
    EXPECT_EQ(v[0].position_values[0], uint64_t(kStart + 1024));  // packet 1's header
    EXPECT_EQ(v[0].position_block, "0");
    EXPECT_EQ(v[0].time_us, a.packets[1].local_us);
    EXPECT_GE(rig.area->laps(), 1);
    // Neither the wraps nor the stop may have added a status to the two from opening.
    expect_types(rig.sink, {0, 1});
}

TEST(RawArea, TimesOfDayLandInsideTheArea) {
    struct row {
        int time;
        int64_t offset;  // the data start plus the time's share of what follows it
    };
    // The time's share of the bytes after the data start, rounded up to a whole block: 1000 bytes
    // become (1000 + 511) / 512 * 512 = 1024. Rounding happens before kStart is added, so blocks
    // are counted from the data start.
    auto share = [](int seconds) {
        const int64_t bytes = int64_t(double(kArea - kStart) * seconds / 86400.0);
        return kStart + (bytes + 511) / 512 * 512;
    };
    const row rows[] = {{0, kStart},
                        {120000, kStart + ((kArea - kStart) / 2 + 511) / 512 * 512},
                        {235959, share(86399)}};
    for (const auto& r : rows) {
        EXPECT_EQ(c_talvex_direct_file::time_of_day_offset(kArea, r.time), r.offset) << r.time;
        // Even one second before midnight there must be room for a whole header block.
        EXPECT_LE(r.offset + 512, kArea);
    }
    // One key frame at each of the three offsets, each on a channel of its own.
    std::string spec = R"({"packets": [)";
    for (int i = 0; i < 3; ++i)
        spec += std::string(i ? "," : "") + R"({"channel": )" + std::to_string(i) + R"(, "at": )" +
                std::to_string(rows[i].offset) + "}";
    // This spec leaves out kShort, because the offsets were computed for an area of kArea bytes.
    raw_area a(spec + "]}");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    rig.source->open_video(0xFFFF);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].time);
        // Clearing and then taking only frames after status 6 keeps those of the previous position
        // out. The channel number then tells which of the three offsets the seek landed on.
        rig.sink.clear();
        rig.source->seek(20240301, rows[i].time, 0, false);
        ASSERT_TRUE(rig.wait_until([&] { return !rig.sink.video_after_status(6).empty(); }));
        const auto v = rig.sink.video_after_status(6);
        EXPECT_EQ(v[0].channel, i);
        EXPECT_EQ(v[0].position_values[0], uint64_t(rows[i].offset));
    }
    rig.sink.clear();
    // 24:60:00 is outside the day, and the call must be refused although play is running.
    rig.source->seek(0, 246000, 0, false);  // no time of day
    expect_one_failure(rig.sink, L"ERR_WRONGPRAMETER");
}

TEST(RawArea, FastPlayTakesOneKeyFrameInSpeedSecondsPastTheWritePoint) {
    // Newest recording first (100-119 s), then the oldest after the write point (40-59 s).
    std::string spec = R"({"packets": [)";
    bool first = true;
    // The order in the ring is the reverse of the order in time: 100 to 119 s first, then 40 to 59
    // s, so the clock jumps back between the two runs. Each second holds a key frame and, 500 ms
    // later, a frame that is none. Second 105 is written as minute 1, second 45.
    for (int base : {100, 40}) {
        for (int s = 0; s < 20; ++s) {
            for (int half = 0; half < 2; ++half) {
                spec += std::string(first ? "" : ",") + R"({"time": [2024, 3, 1, 10, )" +
                        std::to_string((base + s) / 60) + ", " + std::to_string((base + s) % 60) +
                        ", " + std::to_string(half * 500) + R"(], "key": )" +
                        (half ? "false" : "true") + ", \"bytes\": 40}";
                first = false;
            }
        }
    }
    // substr(1) drops the opening brace of the spec so that kShort can be put in front of the
    // packets.
    raw_area a("{" + kShort + spec.substr(1) + "]}");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    // The first run has room for at most five key frames 4 s apart, 100, 104, 108, 112 and 116 s,
    // so 14 frames cannot come from it alone.
    const auto v = rig.search(0, 4, 0, 14);
    ASSERT_GE(v.size(), 14u);
    bool past_write_point = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const auto it = std::find_if(a.packets.begin(), a.packets.end(),
                                     [&](const area_packet& p) { return p.sha1 == v[i].sha1; });
        ASSERT_NE(it, a.packets.end());
        EXPECT_TRUE(it->key);
        // Packet 0 is the oldest of the newer run, so an earlier time proves that play went on
        // into the older one.
        if (it->local_us < a.packets[0].local_us) past_write_point = true;
        if (i == 0) continue;
        const int64_t gap = v[i].time_us - v[i - 1].time_us;
        // A negative gap is the jump back in time, from the newer run to the older one. Every
        // other step must be at least 4 s.
        EXPECT_TRUE(gap >= 4000000 || gap < 0) << i << ": " << gap;
    }
    EXPECT_TRUE(past_write_point);
    EXPECT_EQ(v[0].speed, 4);
}

TEST(RawArea, PayloadsAtTheEdges) {
    // 4194304 - 812 = 4193492. Channel 2's base is 1024 higher, 4194516, and so already lies 212
    // bytes past 4 MiB before any payload.
    const int64_t near_buffer = 4194304 - 512 - 300;  // base + end just under 4 MiB
    raw_area a(R"({"packets": [{"channel": 0},
        {"channel": 1, "video_base": )" +
               std::to_string(near_buffer) + R"(},
        {"channel": 2, "video_base": )" +
               std::to_string(near_buffer + 1024) + R"(},
        {"channel": 3, "at": )" +
               std::to_string(kArea - 1024) + R"(, "video_start": 16, "to_end": true}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    rig.source->open_video(0xFFFF);
    // Too long for the one buffer: channel 2 is skipped; channel 3 ends at the area's end
    // and play wraps to the data start.
    ASSERT_TRUE(rig.wait_frames(4));
    rig.source->stop();
    const auto v = rig.sink.video();
    // The fourth frame is packet 0 again, from the next lap. The skipped packet leaves no gap in
    // the order and, as the next check shows, no status.
    EXPECT_EQ(shas(v, 0, 4), shas(a.packets, {0, 1, 3, 0}));
    expect_types(rig.sink, {0, 1});
}

TEST(RawArea, VendorFilter) {
    temp_folder dir;
    // Every call overwrites the same pid.dat, so a source has to be done with one code before the
    // next is written.
    auto code_file = [&](int code) {
        const std::string chars = encode_client_code(code);
        return dir.write("pid.dat", std::vector<uint8_t>(chars.begin(), chars.end()));
    };
    raw_area a("{" + kShort +
               R"("packets": [{"channel": 0, "vendor": 7}, {"channel": 1, "vendor": 9},
                               {"channel": 2, "vendor": 7}]})");
    struct row {
        const char* name;
        int code;  // -1: no pid.dat
        std::vector<int> lap;
    };
    const row rows[] = {{"match", 7, {0, 2}}, {"other code", 9, {1}}, {"no file", -1, {0, 1, 2}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // For code -1 the path names a file that is never written. In that case the filter lets
        // packets of every vendor through.
        coded_source c(r.code < 0 ? dir.path() + "/none.dat" : code_file(r.code), a.path());
        ASSERT_TRUE(c.opened);
        auto& source = c.source;
        auto& sink = c.sink;
        source.open_video(0xFFFF);
        const size_t want = r.lap.size() * 2;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Running out of time is not reported here; the comparison below then fails for lack of
        // frames.
        while (sink.video().size() < want && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        source.stop();
        // Two laps are compared, so the filter has to hold after the wrap as well.
        std::vector<int> twice = r.lap;
        twice.insert(twice.end(), r.lap.begin(), r.lap.end());
        EXPECT_EQ(shas(sink.video(), 0, want), shas(a.packets, twice));
    }
}

TEST(RawArea, DegenerateAreasFailOrEndTheReader) {
    temp_folder dir;
    {
        area_rig rig;
        EXPECT_FALSE(rig.open(widen(dir.path() + "/none.raw")));
        expect_one_failure(rig.sink, L"ERR_CANNOTFINDFILE");
        EXPECT_EQ(rig.source->get_state(), 1);
    }
    // Empty sparse areas need no writer: one file, cut to each size.
    const std::string empty = dir.write("empty.raw", {});
    // The sizes grow, so each resize only extends the file with zeros. Even one whole block after
    // the data start is too little for an area to open.
    for (int64_t size : {int64_t(0), kStart, kStart + 512}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(empty, uintmax_t(size));
        area_rig rig;
        EXPECT_FALSE(rig.open(widen(empty)));
        expect_one_failure(rig.sink, L"ERR_FILEERROR");
        EXPECT_EQ(rig.source->get_state(), 1);
    }
    // Nothing to accept in a whole lap: no header, or every packet from another maker.
    temp_folder codes;
    const std::string chars = encode_client_code(5);
    const std::string code_file =
        codes.write("pid.dat", std::vector<uint8_t>(chars.begin(), chars.end()));
    // The code file says 5, so vendors 7 and 8 are both rejected and the second area offers as
    // little as the empty one.
    const char* specs[] = {R"({"size": 2090000000})",
                           R"({"size": 2090000000, "packets": [{"vendor": 7}, {"vendor": 8}]})"};
    for (const char* spec : specs) {
        raw_area a(spec);
        for (int backward = 0; backward < 2; ++backward) {
            SCOPED_TRACE(std::string(spec) + (backward ? " backward" : " forward"));
            coded_source c(code_file, a.path());
            ASSERT_TRUE(c.opened);
            auto& source = c.source;
            auto& sink = c.sink;
            source.open_video(0xFFFF);
            // The forward reader started by open_video is replaced by one going backwards from
            // 12:00:00. Both directions must notice a lap without a single accepted packet.
            if (backward) source.search_play(1, 1, 0, 120000, false);
            EXPECT_TRUE(source.wait_reader_end(std::chrono::seconds(30)));
            EXPECT_TRUE(sink.video().empty());
        }
    }
}

TEST(RawArea, CloseAllThenOpenResumesAtTheNextPacket) {
    std::string spec = R"({"packets": [)";
    for (int i = 0; i < 12; ++i) spec += std::string(i ? "," : "") + R"({"bytes": 50})";
    raw_area a("{" + kShort + spec.substr(1) + "]}");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    size_t got = 0;
    rig.sink.on_frame = [&](const received_video& r) {
        // Closes all channels from inside the delivery of the third frame, which leaves the reader
        // nothing to play and lets it end.
        if (r.count == 3) rig.source->close_video(0xFFFF);
    };
    rig.source->open_video(1);
    ASSERT_TRUE(rig.wait_end());
    // Changed only after the reader has ended, so no frame can be calling the hook meanwhile.
    rig.sink.on_frame = nullptr;
    got = rig.sink.video().size();
    // Exactly three: the close must take effect before a fourth frame is delivered.
    ASSERT_EQ(got, 3u);
    rig.source->open_video(1);
    ASSERT_TRUE(rig.wait_frames(5));
    rig.source->stop();
    // Play goes on with packet 3. A restart at the data start would show packet 0 again in fourth
    // place.
    EXPECT_EQ(shas(rig.sink.video(), 0, 5), shas(a.packets, {0, 1, 2, 3, 4}));
}

// Packets 0 and 3 are the key frames, and every packet carries audio. After the restart video has
// to wait for a key, so packets 1 and 2 lose their video but not their audio.
TEST(RawArea, AStopBetweenAPacketsVideoAndItsAudioShowsTheVideoOnce) {
    std::string spec = R"({"packets": [)";
    for (int i = 0; i < 6; ++i)
        spec += std::string(i ? "," : "") + R"({"bytes": 50, "audio": 40, "key": )" +
                (i % 3 == 0 ? "true" : "false") + "}";
    raw_area a("{" + kShort + spec.substr(1) + "]}");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    ASSERT_TRUE(rig.stop_inside_first_frame_and_restart());
    ASSERT_TRUE(rig.wait_until([&] { return rig.sink.audio().size() >= a.audio.size(); }));
    rig.source->stop();

    // Within the lap: packet 0's video once, then the next key frame; every audio block
    // once, in order, the first after its packet's video.
    const auto video = rig.sink.video();
    ASSERT_GE(video.size(), 2u);
    EXPECT_EQ(shas(video, 0, 2), shas(a.packets, {0, 3}));
    const auto audio = rig.sink.audio();
    for (size_t i = 0; i < a.audio.size(); ++i) EXPECT_EQ(audio[i].sha1, a.audio[i].sha1) << i;
    // The sequence numbers run across video and audio, so they show that the interrupted packet's
    // audio still followed its picture.
    EXPECT_GT(audio[0].seq, video[0].seq);
}

TEST(RawArea, BackwardPlayWrapsToTheLastHeader) {
    raw_area a("{" + kShort + R"("packets": [{}, {"key": false}, {}, {}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    // 12:00:00 lies beyond the four packets, so going back reaches packet 3 first. Packet 1 is no
    // key frame and is left out, and after packet 0 play continues from the last header: 3, 2, 0,
    // 3, 2, 0.
    const auto v = rig.search(1, 1, 120000, 6);
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(shas(v, 0, 6), shas(a.packets, {3, 2, 0, 3, 2, 0}));
    EXPECT_EQ(v[0].backward, 1);
}

TEST(RawArea, PlaysFromPositionsAndKeepsNoCalendar) {
    raw_area a("{" + kShort + R"("packets": [{}, {}, {}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    const uint8_t index0[16] = {'0'}, index1[16] = {'1'};
    rig.source->open_video(1);
    // The index and the offset are in the form frames report their position: block "0" and the
    // offset of the packet's header.
    rig.source->play_file(0, 1, index0, a.packets[2].offset);
    ASSERT_TRUE(rig.wait_until([&] { return rig.sink.video_after_status(5).size() >= 2; }));
    // Without a running reader, no frame or status can mix with the refusals checked next.
    rig.source->stop();
    EXPECT_EQ(shas(rig.sink.video_after_status(5), 0, 2), shas(a.packets, {2, 0}));
    struct row {
        const char* name;
        int type;
        const uint8_t* index;
        int64_t offset;
    };
    // Each row breaks one condition: the play type, the file index, an offset below the data
    // start, and an offset one block behind a header.
    const row refused[] = {{"last recording", 3, index0, 0},
                           {"index 1", 0, index1, a.packets[0].offset},
                           {"before the data start", 0, index0, 0},
                           {"not on a header", 0, index0, a.packets[0].offset + 512}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Each refusal must be the only status, so the one from the row before has to go.
        rig.sink.clear();
        rig.source->play_file(r.type, 1, r.index, r.offset);
        expect_one_failure(rig.sink, L"ERR_WRONGPRAMETER");
    }
    rig.sink.clear();
    rig.source->search_play(3, 1, 0, 0, false);
    expect_one_failure(rig.sink, L"ERR_WRONGPRAMETER");

    rig.source->request_month_records(20240301);
    EXPECT_EQ(rig.source->get_month_records(20240301), 0u);
    rig.source->request_day_timetable(20240301);
    // The pattern is neither zero nor a likely table, so the check below can tell an untouched
    // buffer from one filled with an empty timetable.
    std::vector<uint8_t> table(kDayTableBytes, 0xAB);
    rig.source->get_day_timetable(20240301, table.data());
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](uint8_t b) { return b == 0xAB; }));
}

}  // namespace
