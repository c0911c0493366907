// Damaged, hostile and truncated segment files: forward play, backward play and a time
// search end within the deadline, deliver only bytes of the manifest on channels 0-15,
// and still deliver the good frames around the damage.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <set>

#include "support/txf_fixture.h"

namespace {

// Each row of the table becomes one segment file with at most one kind of damage, all written
// through a single recording whose manifest says which payloads may come out. hostile_spec builds
// the files from the table, and the first test reads the table again to sort the manifest into
// frames that must arrive and frames that may be lost. The row's index ties the two together, as
// file name and as segment number. The second test leaves the table alone and cuts one undamaged
// file at many lengths.
struct hostile_row {
    const char* name;
    const char* change;  // applied to packet 3 of its own file; empty for none
    bool whole_forward;  // every good frame before and after the damage plays forwards
    int damaged = 3;     // the packet whose frame may be lost or changed
    // A frame whose payload ends past this file offset is not expected to arrive. The trailer row
    // sets it to 5000, the same value hostile_spec writes into that file, so the two must change
    // together.
    int64_t valid = INT64_MAX;
};

// Packet 3 is channel 1's video of slot 1; keys every third frame.
const hostile_row kRows[] = {
    {"packet length 0", R"("field": "packet_length", "value": 0)", true},
    {"packet length 100", R"("field": "packet_length", "value": 100)", true},
    {"packet length 513", R"("field": "packet_length", "value": 513)", true},
    {"packet length -512", R"("field": "packet_length", "value": -512)", true},
    {"packet length 2^31-512", R"("field": "packet_length", "value": 2147483136)", true},
    {"previous length 0", R"("field": "previous_length", "value": 0)", true},
    {"previous length -512", R"("field": "previous_length", "value": -512)", true},
    {"previous length past H", R"("field": "previous_length", "value": 1073741824)", true},
    {"video end below start", R"("field": "video_start", "value": 100000)", true},
    {"base and end past the packet", R"("field": "video_base", "value": 100000)", true},
    {"a 5 MiB payload", R"("field": "video_end", "value": 5242880)", true},
    {"channel 16", R"("field": "channel", "value": 16)", true},
    {"channel 255", R"("field": "channel", "value": 255)", true},
    {"audio channel 40", R"("field": "audio_channel", "value": 40)", true},
    {"no calendar date", R"("field": "time", "value": 0)", true},
    {"start of a negative video", R"("field": "video_start", "value": -2147483648)", true},
    {"a block that is no header", "zero", true},
    {"a false marker in a payload", "plant", true, 2},
    {"an unaligned valid length", "trailer", false, 3, 5000},
    {"one key frame only", "", true},
};

// Row i becomes segment i, so row 3 is file h3_00.TXF and its change says "segment": 3. A row
// inserted in the middle shifts names and indices together, but the row for a single key frame has
// to stay last, because its extra setting is given by position.
std::string hostile_spec() {
    std::string segments, changes;
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const std::string name = "h" + std::to_string(i) + "_00.TXF";
        const std::string extra = i + 1 == std::size(kRows) ? R"(, "only_first_key": true)" : "";
        segments += std::string(i ? ", " : "") + R"({"name": ")" + name +
                    R"(", "frames": 6, "start": [2024, 2, 29, 10, 0, 0, 0], "interval_ms": 1000)" +
                    extra + "}";
        const std::string change = kRows[i].change;
        const std::string seg = std::to_string(i);
        std::string c;
        if (change == "zero") {
            c = R"({"op": "zero", "segment": )" + seg + R"(, "block": 0, "packet": 3})";
        } else if (change == "plant") {
            // The planted marker goes into packet 2, not 3, which is why that row sets damaged to
            // 2.
            c = R"({"op": "plant", "segment": )" + seg + R"(, "packet": 2, "block": 1})";
        } else if (change == "trailer") {
            c = R"({"op": "trailer", "segment": )" + seg + R"(, "value": 5000})";
        } else if (!change.empty()) {
            c = R"({"op": "set", "segment": )" + seg + R"(, "packet": 3, )" + change + "}";
        }
        // The comma depends on what was already written and not on i, because a row without a
        // change adds nothing here.
        if (!c.empty()) changes += std::string(changes.empty() ? "" : ", ") + c;
    }
    return R"({"media": "random", "random_bytes": [300, 1500], "gop": 3, "seed": 5,
        "channels": [{"channel": 0}, {"channel": 1}],
        "audio": {"audio_channel": 1, "host": 0, "every": 1, "bytes": 40},
        "segments": [)" +
           segments + R"(], "changes": [)" + changes + "]}";
}

// Hashes the bytes as they lie on disk, after the damage. The buffer starts zeroed, so a range
// that runs past the end of the file is hashed with zeros for the missing tail.
std::string sha1_of_file(const std::string& path, int64_t at, int64_t length) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(length), 0);
    in.seekg(at);
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    return sha1_hex(bytes.data(), bytes.size());
}

// Checks only what may come out, not what must: a run that delivers no frame passes, so callers
// test for the expected frames themselves.
void expect_sane(const txf_source_rig& rig, const std::set<std::string>& known) {
    for (const auto& f : rig.sink.video()) {
        EXPECT_LE(f.channel, 15);
        EXPECT_GE(f.channel, 0);
        EXPECT_TRUE(known.count(f.sha1)) << "bytes outside the manifest";
    }
}

TEST(HostileFile, EveryDamageEndsAndGoodFramesPlay) {
    txf_recording rec(hostile_spec());
    std::set<std::string> known;
    for (const auto& e : rec.video()) known.insert(e.sha1);
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].name);
        const std::string file = "h" + std::to_string(i) + "_00.TXF";
        std::vector<manifest_entry> good;
        // The damaged packet is never demanded, but a reader may still deliver it, so the hash of
        // its bytes on disk joins the known ones. Without that, a frame with a planted marker
        // would count as bytes outside the manifest.
        for (const auto& e : rec.video())
            if (e.file == file && e.forward && e.packet != kRows[i].damaged &&
                e.payload_offset + e.length <= kRows[i].valid)
                good.push_back(e);
            else if (e.file == file && e.packet == kRows[i].damaged)
                known.insert(sha1_of_file(rec.path(file), e.payload_offset, e.length));
        {
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath(file)));
            rig.source->open_audio(0xFFFF);
            rig.source->open_video(0xFFFF);
            ASSERT_TRUE(rig.wait_end());
            expect_sane(rig, known);
            std::set<std::string> got;
            for (const auto& f : rig.sink.video()) got.insert(f.sha1);
            for (const auto& e : good) {
                // Frames before the damage must arrive in every row. Those after it are demanded
                // only where the reader can find its way back to the next header.
                if (e.packet < kRows[i].damaged || kRows[i].whole_forward) {
                    EXPECT_TRUE(got.count(e.sha1)) << "packet " << e.packet;
                }
            }
            for (const auto& a : rig.sink.audio()) {
                // The spec records audio on channel 1 alone, which is mask 1 << 1 = 2, in blocks
                // of 40 bytes. The block whose channel was changed to 40 must not show up under
                // another mask.
                EXPECT_EQ(a.channel_mask, 2u);
                EXPECT_LE(a.length, 40);
            }
        }
        {
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath(file)));
            rig.source->open_video(0xFFFF);
            // Play type 3 is used for the run backwards. Channels are opened first, so some frames
            // may come from forward play; video_after_status(5) below leaves those out.
            rig.source->search_play(3, 1, 0, 0, false);
            ASSERT_TRUE(rig.wait_end());
            expect_sane(rig, known);
            std::set<std::string> got;
            for (const auto& f : rig.sink.video_after_status(5)) got.insert(f.sha1);
            if (kRows[i].whole_forward) {
                for (const auto& e : good) {
                    // Only key frames ahead of the damage are demanded. With two channels and a
                    // key every third frame these are packets 0 and 1, both of slot 0; the next
                    // keys are packets 6 and 7, behind the damage.
                    if (e.key && e.packet < kRows[i].damaged) {
                        EXPECT_TRUE(got.count(e.sha1)) << "packet " << e.packet;
                    }
                }
            }
        }
        // Six frames one second apart cover 10:00:00 to 10:00:05. The times hit the first frame,
        // points just after the damaged second, and 10:00:30, past the last frame. No particular
        // frame is demanded, only an end and known bytes.
        for (int time : {100000, 100002, 100003, 100004, 100030}) {
            txf_source_rig rig;
            ASSERT_TRUE(rig.open(rec.wpath(file)));
            rig.source->open_video(0xFFFF);
            rig.source->search_play(0, 1, 20240229, time, false);
            ASSERT_TRUE(rig.wait_end());
            expect_sane(rig, known);
        }
    }
}

TEST(HostileFile, TruncationPlaysAPrefix) {
    txf_recording rec(R"({"media": "random", "random_bytes": [300, 1500], "gop": 3,
        "channels": [{"channel": 0}, {"channel": 1}],
        "audio": {"audio_channel": 0, "host": 0, "every": 2, "bytes": 40},
        "segments": [{"name": "t_00.TXF", "frames": 5, "interval_ms": 1000,
                      "trailer": {"kind": "exact"}}]})");
    std::ifstream in(rec.path("t_00.TXF"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const auto forward = select_video(rec, [](const manifest_entry& e) { return e.forward; });
    // The set drops duplicate lengths. These three cut into the tail of the file, the loops below
    // into block boundaries, headers and the middle of payloads.
    std::set<size_t> cuts = {bytes.size() - 20, bytes.size() - 56, bytes.size() - 1};
    for (size_t at = 0; at < bytes.size(); at += 512) {
        cuts.insert(at);
        cuts.insert(at + 100);  // inside a header
    }
    for (const auto& e : rec.video()) cuts.insert(size_t(e.payload_offset + e.length / 2));
    temp_folder dir;
    for (size_t cut : cuts) {
        // A cut 100 bytes into the last block can lie past the end: in a file of 4650 bytes the
        // block at 4608 gives 4708. Slicing the vector there would be undefined.
        if (cut > bytes.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The same file is rewritten for each cut; the rig of the previous round is already gone
        // by then.
        const std::string path =
            dir.write("t_00.TXF", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        txf_source_rig rig;
        if (!rig.open(widen(path))) {
            // A shorter file may open or fail, but from 1024 bytes on a failure to open is an
            // error.
            EXPECT_LT(cut, 1024u);  // no last time without one whole packet
            continue;
        }
        rig.source->open_video(0x3);
        ASSERT_TRUE(rig.wait_end());
        const auto got = rig.sink.video();
        // Has to be an assertion that stops the test, since the loop below indexes forward by the
        // positions of got.
        ASSERT_LE(got.size(), forward.size());
        // Comparing by position demands a prefix: a frame skipped before the cut shifts all later
        // ones and fails.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sha1, forward[i].sha1);
        // The two searches have to end on the cut file as well; what they deliver is not compared.
        rig.source->search_play(3, 1, 0, 0, false);
        ASSERT_TRUE(rig.wait_end());
        rig.source->search_play(0, 1, 20240229, 100002, false);
        ASSERT_TRUE(rig.wait_end());
    }
}

}  // namespace
