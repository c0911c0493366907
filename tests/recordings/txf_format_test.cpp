// The segment format: packed local times, trailers, first and last packet times,
// segment names and time-table files, against recordings written by txf_writer.py.
#include "recordings/txf_format.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>
#include <cstring>

#include "recordings/c_talvex_file.h"
#include "support/txf_fixture.h"

namespace {

std::vector<uint8_t> hex_bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(TxfFormat, PackedLocalTimeAndCalendarCheck) {
    struct row {
        const char* bytes;
        bool calendar;
        const char* local;  // as boost prints it; "" for none
    };
    const row rows[] = {
        {"80 24 15 e3 22 eb 82 7e", true, "2024-Feb-29 22:34:56.789000"},
        {"00 ec 15 e3 22 eb 82 7e", true, "2024-Feb-29 07:34:56.789000"},
        {"00 00 00 00 22 eb 82 7e", true, "2024-Feb-29 12:34:00"},
        {"00 00 00 00 22 ea 82 7e", true, "2024-Feb-29 08:34:00"},
        {"00 00 00 00 00 f0 82 7e", false, ""},  // February 30
        {"00 00 00 00 00 08 80 7e", false, ""},  // month 0
        {"00 00 00 00 00 08 71 57", false, ""},  // year 1399
        {"00 00 00 00 00 08 81 57", true, "1400-Jan-01 00:00:00"},
        {"00 00 00 00 00 e8 72 7e", false, ""},  // 2023-02-29
        {"00 00 00 00 00 00 00 00", false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bytes);
        const auto bytes = hex_bytes(r.bytes);
        const PACKED_DATETIME t = PACKED_DATETIME::from_bytes(bytes.data());
        EXPECT_EQ(t.is_calendar_date(), r.calendar);
        const frame_time local = t.to_local_time();
        EXPECT_EQ(local.is_special() ? std::string() : boost::posix_time::to_simple_string(local),
                  r.local);
    }
}

TEST(TxfFormat, ValidLengthFollowsTheTrailerRule) {
    struct row {
        const char* kind;
        bool valid_is_size;
    };
    const row rows[] = {{"none", true},       {"exact", false},  {"smaller", false},
                        {"bad_marker", true}, {"too_big", true}, {"huge", true}};
    std::string segments;
    for (const auto& r : rows) {
        segments += std::string(segments.empty() ? "" : ", ") + R"({"name": ")" + r.kind +
                    R"(_00.TXF", "frames": 4, "trailer": {"kind": ")" + r.kind + R"("}})";
    }
    txf_recording rec(R"({"media": "random", "segments": [)" + segments + "]}");
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].kind);
        const manifest_segment& s = rec.segments()[i];
        i_fileio* io = nullptr;
        create_fileio(&io, 0);
        ASSERT_TRUE(io->open(rec.wpath(s.file), 1, 1, 1, 0));
        io->seek(0, 700);
        EXPECT_EQ(c_talvex_file::data_size(io), s.valid);
        EXPECT_EQ(s.valid == s.size, rows[i].valid_is_size);
        EXPECT_EQ(io->tell(), 700);
        release_fileio(&io);
    }
    // Below 56 bytes there is no trailer, even when the file starts with the marker.
    uint8_t tail[56] = {'S', 'I', 'Z', 'E'};
    EXPECT_EQ(txf::valid_length(40, tail), 40);
    EXPECT_EQ(txf::valid_length(100, nullptr), 100);
    EXPECT_EQ(c_talvex_file::data_size(nullptr), 0);
    tail[8] = 44;
    EXPECT_EQ(txf::valid_length(100, tail), 44);
    tail[8] = 45;
    EXPECT_EQ(txf::valid_length(100, tail), 100);  // above size - 56
}

TEST(TxfFormat, FirstAndLastPacketTimes) {
    // The last packet carries 1 MiB; a false marker inside it and an unaligned trailer.
    txf_recording rec(R"({"media": "random", "random_bytes": [1048576, 1048576], "clip_frames": 1,
        "zone": 36, "dst": 1, "segments": [
        {"name": "a_00.TXF", "frames": 2, "start": [2024, 2, 29, 12, 0, 0, 250]},
        {"name": "a_01.TXF", "frames": 2},
        {"name": "a_02.TXF", "frames": 2},
        {"name": "a_03.TXF", "frames": 2}],
        "changes": [{"op": "plant", "segment": 0, "at": 1572864},
                    {"op": "trailer", "segment": 2, "value": 600000},
                    {"op": "zero", "segment": 3, "block": 0}]})");
    const auto video = rec.video();
    frame_time t;
    ASSERT_TRUE(c_talvex_file::read_first_time(rec.wpath("a_00.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), video[0].local_us);
    ASSERT_TRUE(c_talvex_file::read_first_time(rec.wpath("a_00.TXF"), t, false));
    EXPECT_EQ(micros_since_epoch(t), video[0].local_us - (36 * 15 + 60) * 60000000LL);
    ASSERT_TRUE(c_talvex_file::read_last_time(rec.wpath("a_00.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), video[1].local_us);
    // The trailer cuts segment 2 inside its first payload: that header is the last.
    ASSERT_TRUE(c_talvex_file::read_last_time(rec.wpath("a_02.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), video[4].local_us);
    // No magic at the start: the first time is the next header's, as the last is found.
    ASSERT_TRUE(c_talvex_file::read_first_time(rec.wpath("a_03.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), video[7].local_us);
    EXPECT_TRUE(c_talvex_file::read_last_time(rec.wpath("a_03.TXF"), t, true));
    EXPECT_FALSE(c_talvex_file::read_first_time(rec.wpath("missing.TXF"), t, true));
    EXPECT_FALSE(c_talvex_file::read_last_time(rec.wpath("missing.TXF"), t, true));

    // Bad dates: the first time passes over a first packet without a calendar date, and
    // the last time over a last packet without one.
    txf_recording bad(R"({"media": "random", "segments": [{"name": "b_00.TXF", "frames": 3}],
        "changes": [{"op": "set", "segment": 0, "packet": 0, "field": "time", "value": 0},
                    {"op": "set", "segment": 0, "packet": 2, "field": "time",
                     "value": 9110049396009205760}]})");
    ASSERT_TRUE(c_talvex_file::read_first_time(bad.wpath("b_00.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), bad.video()[1].local_us);
    ASSERT_TRUE(c_talvex_file::read_last_time(bad.wpath("b_00.TXF"), t, true));
    EXPECT_EQ(micros_since_epoch(t), bad.video()[1].local_us);

    // A file shorter than one block has no last time.
    temp_folder dir;
    EXPECT_FALSE(c_talvex_file::read_last_time(widen(dir.write("short.TXF", {'W', 'E', 'X', 'L'})),
                                               t, true));
}

TEST(TxfFormat, SegmentNames) {
    struct row {
        const wchar_t* path;
        const wchar_t* first;
        const wchar_t* last;
        size_t count;
        const wchar_t* table_base;
    };
    const row rows[] = {
        {L"/rec/cam_03.TXF", L"/rec/cam_00.TXF", L"/rec/cam_99.TXF", 100, L"/rec/cam"},
        {L"/rec/clip.TXF", L"/rec/cl00.TXF", L"/rec/clip.TXF", 101, L"/rec/c"},
        {L"/rec/ab.TXF", L"/rec/00.TXF", L"/rec/ab.TXF", 101, L""},
        {L"/rec/a.TXF", L"/rec/a.TXF", L"/rec/a.TXF", 1, L""},
        {L"/rec.d/cam03", L"/rec.d/cam03", L"/rec.d/cam03", 1, L""},
        {L"/rec/cam_03.TXFXY", L"/rec/cam_00.TXF", L"/rec/cam_03.TXFXY", 101, L"/rec/cam"},
    };
    for (const auto& r : rows) {
        const txf::segment_names n = txf::name_segments(r.path);
        ASSERT_EQ(n.candidates.size(), r.count);
        EXPECT_EQ(n.candidates.front(), r.first);
        EXPECT_EQ(n.candidates.back(), r.last);
        EXPECT_EQ(n.table_base, r.table_base);
    }
}

TEST(TxfFormat, TimeTableRecordsAndLimits) {
    std::vector<uint8_t> header(84, 0xA5);
    std::memcpy(header.data() + 8, "SIZE", 4);
    auto set_length = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) header[16 + i] = uint8_t(v >> (8 * i));
    };
    set_length(84 + 3 * 128);
    EXPECT_EQ(txf::table_record_limit(header.data(), 84 + 3 * 128, 0), 3);
    EXPECT_EQ(txf::table_record_limit(header.data(), 84 + 128, 0), 1);  // clamped to the file
    set_length(83);
    EXPECT_EQ(txf::table_record_limit(header.data(), 1000, 1000), 0);
    set_length(uint64_t(1) << 63);  // negative as a signed length
    EXPECT_EQ(txf::table_record_limit(header.data(), 1000, 1000), 0);
    // A short block counts its whole records only; year 0 ends the table.
    std::vector<uint8_t> records(3 * 128 + 64, 0xA5);
    EXPECT_EQ(txf::count_table_records(records.data(), records.size()), 3u);
    EXPECT_EQ(txf::count_table_records(records.data(), 2 * 128 + 127), 2u);
    std::memset(records.data() + 128, 0, 8);
    EXPECT_EQ(txf::count_table_records(records.data(), records.size()), 1u);
    header[8] = 'X';  // no marker: the file's own valid data length
    EXPECT_EQ(txf::table_record_limit(header.data(), 1000, 84 + 2 * 128 + 5), 2);
}

TEST(TxfFormat, PayloadUsability) {
    auto put = [](uint8_t* b, int at, int32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
    };
    struct row {
        int32_t length, start, end, base;
        bool usable;
    };
    const row rows[] = {
        {1024, 0, 512, 0, true},
        {1024, 0, 513, 0, false},  // past the packet
        {1024, 10, 10, 0, false},
        {1024, 20, 10, 0, false},
        {1024, -1, 10, 0, false},
        {1024, 0, 10, -1, false},
        {1024, 0, 0, 0, false},           // no payload
        {6 << 20, 0, 5 << 20, 0, false},  // inside its packet, but beyond the 4 MiB buffer
        {6 << 20, 0, 4 << 20, 1000, true},
        {INT32_MAX, 0, 100, INT32_MAX - 100, false},  // the sum is taken in 64 bits
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " " + std::to_string(r.start) + " " +
                     std::to_string(r.end) + " " + std::to_string(r.base));
        uint8_t block[512] = {'W', 'E', 'X', 'L'};
        put(block, 60, r.length);
        put(block, 68, r.start);  // video: start, end, base
        put(block, 72, r.end);
        put(block, 76, r.base);
        put(block, 124, r.start);  // audio: end, base, start
        put(block, 116, r.end);
        put(block, 120, r.base);
        const txf::packet_header h = txf::decode_header(block);
        EXPECT_EQ(h.video.usable, r.usable);
        EXPECT_EQ(h.audio.usable, r.usable);
    }
}

}  // namespace
