// Header and data units alone against the independent Python decoder: the scan, its
// termination, the bounds of every object, and the data-unit layouts.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "support/qev_decode.h"
#include "support/qev_golden.h"

namespace qo = NAMESPACE_QEV_OBJECTS;

namespace {
// Binds the lookup to the "unit" group, so the tests below name an item by its own name alone.
const qev_golden_item& unit(const std::string& name) {
    return qev_golden_named("unit", name);
}

// Exactly the unit's bytes on the heap, so a read past them is a sanitizer finding.
std::vector<uint8_t> exact(const qev_golden_item& g) {
    return std::vector<uint8_t>(g.bytes.begin(), g.bytes.end());
}
}  // namespace

TEST(QevContainer, EveryUnitDecodesAsTheIndependentDecoderSays) {
    const auto units = qev_golden_of("unit");
    // An empty or badly loaded golden set would let the loop pass without comparing anything, so
    // the test stops here unless there are at least 31 units.
    ASSERT_GT(units.size(), 30u);
    for (const qev_golden_item* g : units) {
        SCOPED_TRACE(g->name);
        const std::vector<uint8_t> bytes = exact(*g);
        field_list decoded;
        const int used =
            qev_decode_detail::decode_unit(g->unit_kind, bytes.data(), bytes.size(), decoded);
        // The return value joins the decoded fields under "consumed", so the single comparison
        // below also covers how many bytes the decoder took.
        decoded.num("consumed", used);
        EXPECT_EQ(decoded.values, g->fields);
    }
}

TEST(QevContainer, ScanResults) {
    struct row {
        const char* name;
        int consumed;
    };
    // A successful scan returns the bytes it consumed, which can be fewer than it was given; a
    // refused one returns -1.
    const row rows[] = {
        {"exact_32", 32}, {"end_marker_then_bytes", 32},  // stops at the marker
        {"unit_0", -1},   {"unit_8", -1},
        {"unit_31", -1},
    };
    for (const row& r : rows) {
        const std::vector<uint8_t> bytes = exact(unit(r.name));
        // Declared inside the loop so that the flags checked below come from this row's parse
        // alone.
        qo::HEADERUNIT u;
        EXPECT_EQ(u.parse(bytes.data(), bytes.size()), r.consumed) << r.name;
        EXPECT_FALSE(u.has_video || u.has_audio || u.has_file) << r.name;
    }
}

TEST(QevContainer, GlobalContainerAndReplacedObjects) {
    // One object serves all four parses on purpose: anything left over from an earlier unit would
    // show up in the later checks.
    qo::HEADERUNIT u;
    std::vector<uint8_t> bytes = exact(unit("global_100"));
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_TRUE(u.has_global);
    EXPECT_EQ(u.global.size, 100u);
    EXPECT_EQ(u.video.stream_number, 4);

    bytes = exact(unit("second_audio_replaces"));
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(u.audio.stream_number, 3);
    EXPECT_EQ(u.audio.sample_rate_hz(), 16000);

    // An object whose own fields overrun its size is absent; the earlier one stays.
    bytes = exact(unit("object_overruns_its_size"));
    // The result must still be positive: one bad object is skipped without failing the whole unit.
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(u.video.stream_number, 1);

    // A fresh parse forgets what the last unit held: absence is explicit.
    bytes = exact(unit("no_audio"));
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(u.has_audio);
    EXPECT_TRUE(u.has_video && u.has_file);
}

TEST(QevContainer, FileObjectTimeNameAndZone) {
    qo::HEADERUNIT u;
    std::vector<uint8_t> bytes = exact(unit("zone_minus_90"));
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    // The zone is a signed count of minutes, so -90 is an hour and a half behind; read as unsigned
    // 16-bit it would come out as 65446.
    EXPECT_EQ(u.file.date.zone_minutes, -90);
    EXPECT_EQ(u.file.date.year, 2011);
    EXPECT_EQ(u.file.stream_name, "Front door");
    bytes = exact(unit("name_255"));
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(u.file.stream_name.size(), 255u);
}

TEST(QevContainer, DataUnitPayloadOffsets) {
    struct row {
        const char* name;
        // Counted from the first byte of the unit.
        int payload_offset;  // -1: dropped
    };
    const row rows[] = {
        {"key_0x81", 11},      {"extra_0xC1", 16},    {"parameter_l1_5_l2_3", 29},
        {"empty_payload", 11}, {"text_overruns", -1}, {"l1_ffff_in_40", -1},
        {"under_fixed", -1},   {"extra_cut", -1},     {"no_text_length", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> bytes = exact(unit(r.name));
        qo::DATAUNIT u;
        const int used = u.parse(bytes.data(), bytes.size());
        // A dropped unit has to leave the payload null. The continue also keeps -1 out of the
        // pointer and length sums below.
        if (r.payload_offset < 0) {
            EXPECT_EQ(used, -1);
            EXPECT_EQ(u.payload, nullptr);
            continue;
        }
        ASSERT_EQ(used, static_cast<int>(bytes.size()));
        // The payload points into the caller's buffer and is not a copy, so the bytes must outlive
        // the unit.
        EXPECT_EQ(u.payload, bytes.data() + r.payload_offset);
        // The payload runs to the end of the unit. With offset 11, an 11-byte unit gives length 0
        // and a pointer just past the last byte, which is not null and so differs from a dropped
        // unit.
        EXPECT_EQ(u.payload_length, bytes.size() - r.payload_offset);
    }
    // The loop checks only where this unit's payload starts; here the two variable blocks before
    // it are measured as well.
    const std::vector<uint8_t> bytes = exact(unit("parameter_l1_5_l2_3"));
    qo::DATAUNIT u;
    ASSERT_GT(u.parse(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(u.parameter.block_1.size(), 5u);
    EXPECT_EQ(u.parameter.word_2, 3u);
    EXPECT_EQ(u.parameter.block_2.size(), 3u);
}

TEST(QevContainer, StreamStartTimeFromTheDateLibrary) {
    namespace pt = boost::posix_time;
    struct row {
        // The zone is in minutes and is added to the clock time: 10:00 with -90 gives 08:30.
        int year, month, day, hour, minute, second, zone;
        const char* expected;  // null: refused
    };
    // The shift must carry through day, month and year: 23:59:59 on 31 December plus one minute
    // lands in 2012, and 00:10 on 1 March 2011 minus 20 falls on 28 February. The 29th of February
    // passes in 2012 but not in 2011. Year 1399 is refused because the date library's calendar
    // begins at 1400.
    const row rows[] = {
        {2011, 3, 2, 10, 0, 0, 0, "2011-03-02 10:00:00"},
        {2011, 3, 2, 10, 0, 0, -90, "2011-03-02 08:30:00"},
        {2011, 3, 2, 23, 50, 5, 20, "2011-03-03 00:10:05"},
        {2011, 12, 31, 23, 59, 59, 1, "2012-01-01 00:00:59"},
        {2011, 3, 1, 0, 10, 0, -20, "2011-02-28 23:50:00"},
        {2012, 2, 29, 1, 2, 3, 0, "2012-02-29 01:02:03"},
        {2011, 2, 30, 0, 0, 0, 0, nullptr},
        {2011, 2, 29, 0, 0, 0, 0, nullptr},
        {2011, 13, 1, 0, 0, 0, 0, nullptr},
        {2011, 0, 1, 0, 0, 0, 0, nullptr},
        {2011, 4, 31, 0, 0, 0, 0, nullptr},
        {1399, 12, 31, 0, 0, 0, 0, nullptr},
    };
    for (const row& r : rows) {
        qo::STREAMDATE d;
        d.year = static_cast<uint16_t>(r.year);
        d.month = static_cast<uint8_t>(r.month);
        d.day = static_cast<uint8_t>(r.day);
        d.hour = static_cast<uint8_t>(r.hour);
        d.minute = static_cast<uint8_t>(r.minute);
        d.second = static_cast<uint8_t>(r.second);
        d.zone_minutes = static_cast<int16_t>(r.zone);
        frame_time t;
        const bool ok = qo::stream_start_time(d, t);
        SCOPED_TRACE(std::to_string(r.year) + "-" + std::to_string(r.month) + "-" +
                     std::to_string(r.day));
        // A mismatch ends the test at this row, and the time is compared only after success, so
        // nothing is required of it on refusal.
        ASSERT_EQ(ok, r.expected != nullptr);
        if (ok) {
            EXPECT_EQ(t, pt::time_from_string(r.expected));
        }
    }
}
