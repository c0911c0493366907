// A raw area whose laps deliver nothing ends its reader instead of reading the ring for
// ever: undated packets forwards and backwards, fast play over a ring shorter than the
// speed, an open channel without key frames, and only a channel that was not recorded
// open. Each is judged by the CPU the process spends until the reader ends, within a
// window of 5 s; the cases are separate tests so that they run side by side. The areas
// are short: a lap over a full-sized one costs one to three CPU seconds of reading holes,
// too close to the window to tell one lap from many.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <string>

#include "support/raw_area_fixture.h"

namespace {

// The window a reader gets to end in; a spinning reader burns the whole of it.
constexpr auto kWindow = std::chrono::seconds(5);
// One lap over a short area costs milliseconds; a reader that goes on lapping spends the
// window, on a core of its own.
constexpr double kMaxCpuSeconds = 2.0;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Starts play, waits for the reader to end and measures the CPU spent meanwhile.
template <typename Play>
void expect_reader_ends(area_rig& rig, Play play) {
    const double cpu0 = process_cpu_seconds();
    play();
    const bool ended = rig.file->wait_reader_end(kWindow);
    const double cpu = process_cpu_seconds() - cpu0;
    rig.source->stop();
    EXPECT_TRUE(ended) << "the reader still reads after " << kWindow.count() << " s";
    EXPECT_LT(cpu, kMaxCpuSeconds);
}

// Four key frames of channel 0 without a calendar date: year 0 and month 13.
const std::string kUndated = "{" + kShort + R"("packets": [
    {"time": [0, 0, 0, 0, 0, 0, 0]}, {"time": [2024, 13, 1, 0, 0, 1, 0]},
    {"time": [0, 0, 0, 0, 0, 2, 0]}, {"time": [2024, 13, 1, 0, 0, 3, 0]}]})";

TEST(RawAreaIdleLap, UndatedPacketsForwards) {
    raw_area a(kUndated);
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    expect_reader_ends(rig, [&] { rig.source->open_video(0xFFFF); });
    EXPECT_TRUE(rig.sink.video().empty());
}

TEST(RawAreaIdleLap, UndatedPacketsBackwards) {
    raw_area a(kUndated);
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    rig.source->open_video(0xFFFF);
    expect_reader_ends(rig, [&] { rig.source->search_play(1, 1, 0, 120000, false); });
    EXPECT_TRUE(rig.sink.video_after_status(5).empty());
}

TEST(RawAreaIdleLap, FastPlayOverARingShorterThanTheSpeed) {
    // Key frames 0 to 3 s: at speed 4 the first lap shows the first one, and no later lap
    // finds one 4 s after it.
    raw_area a("{" + kShort + R"("packets": [{}, {}, {}, {}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    rig.source->open_video(1);
    expect_reader_ends(rig, [&] { rig.source->search_play(0, 4, 0, 0, false); });
    const auto v = rig.sink.video_after_status(5);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].sha1, a.packets[0].sha1);
}

TEST(RawAreaIdleLap, AnOpenChannelWithoutKeyFrames) {
    raw_area a("{" + kShort + R"("packets": [
        {"channel": 0, "key": false}, {"channel": 1}, {"channel": 0, "key": false},
        {"channel": 1}, {"channel": 0, "key": false}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    expect_reader_ends(rig, [&] { rig.source->open_video(1); });
    EXPECT_TRUE(rig.sink.video().empty());
}

TEST(RawAreaIdleLap, OnlyAChannelThatWasNotRecordedIsOpen) {
    raw_area a("{" + kShort +
               R"("packets": [{"channel": 0}, {"channel": 0, "key": false}, {"channel": 0}]})");
    area_rig rig;
    ASSERT_TRUE(rig.open(a.path()));
    expect_reader_ends(rig, [&] { rig.source->open_video(1u << 5); });
    EXPECT_TRUE(rig.sink.video().empty());
}

}  // namespace
