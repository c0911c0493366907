// The talvex site's queue bound on a playback connection against the fake talvex recorder:
// one that ignores the pause is cut at the bound and the channel plays on from a key frame,
// memory stays bounded, and one that obeys the pause loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/bounded_pipeline_probe.h"
#include "support/peer_process.h"
#include "support/site_sinks.h"
#include "support/talvex_source_harness.h"
#include "talvex/c_talvex_network_site.h"
#include "talvex/talvex_kinds.h"

namespace {

// 30 frames a second of kIgnoredPauseFrameBytes: 2 MiB frames fill the 128 MiB in 64 frames,
// two seconds of stream.
const std::string kIgnoringRecorder = R"({"rate": 30, "ignore_pause": true, "frame_bytes": )" +
                                      std::to_string(kIgnoredPauseFrameBytes) + "}";
const char* kObeyingRecorder = R"({"rate": 30, "frame_bytes": 524288})";
constexpr int kDate = 20240229;  // the recorder's recording starts at 12:00:00 that day
constexpr int kTime = 120000;

using bounded = bounded_site<c_talvex_network_site>;

// A playback connection playing channel 0 forward at speed 1 as the front end starts it: the
// login, the channel, the play request and the answer to its confirmation (the pipelines
// flushed and resumed).
void play(bounded& s, int port) {
    register_talvex_kinds();
    s.sinks.open(*s.site, port, kDate, kTime);
    ASSERT_TRUE(s.sinks.wait_status(STATUS_LOGGED_IN, 1));
    s.site->open_video(0x1);
    ASSERT_TRUE(s.sinks.wait_status(STATUS_VIDEO_OPENED, 1));
    s.site->search_play(0, 1, kDate, kTime, false);
    ASSERT_TRUE(s.sinks.wait_status(STATUS_PLAYBACK_CONFIRMED, 1));
    s.site->pause_display(false, -1, true);
}

TEST(TalvexSiteBoundedQueue, APlaybackIgnoringThePauseIsCutAtTheBoundAndPlaysOnFromAKeyFrame) {
    auto recorder = start_recorder(kIgnoringRecorder);
    ffmpeg_errors errors;
    bounded s;
    ASSERT_NO_FATAL_FAILURE(play(s, recorder->port()));
    expect_bound_then_key_frame(s.made, s.slow, *recorder, errors);
}

TEST(TalvexSiteBoundedQueue, MemoryStaysBoundedFor20sOfAnIgnoredPause) {
#ifdef RC_TEST_THREAD_SANITIZED
    GTEST_SKIP() << "the thread checker's stream of small frames is too slow to show the bound";
#endif
    auto recorder = start_recorder(kIgnoringRecorder);
    reset_peak_memory();
    bounded s;
    ASSERT_NO_FATAL_FAILURE(play(s, recorder->port()));
    expect_memory_bounded(s.made, *recorder);
}

TEST(TalvexSiteBoundedQueue, APlaybackObeyingThePauseWith512KiBFramesLosesNothing) {
    auto recorder = start_recorder(kObeyingRecorder);
    ffmpeg_errors errors;
    bounded s;
    ASSERT_NO_FATAL_FAILURE(play(s, recorder->port()));
    expect_nothing_refused(s.made, s.slow, *recorder, errors, kMissingFramesMs);
}

}  // namespace
