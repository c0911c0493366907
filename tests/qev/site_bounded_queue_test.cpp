// The qev site's queue bound against the fake qev recorder: one that ignores the pause is cut
// at the bound and the channel plays on from a key frame, memory stays bounded, and one that
// obeys the pause loses nothing to the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qev/c_qev_network_site.h"
#include "qev/qev_kinds.h"
#include "support/bounded_pipeline_probe.h"
#include "support/peer_process.h"
#include "support/qev_source_harness.h"
#include "support/site_sinks.h"

namespace {

// 30 frames a second of kIgnoredPauseFrameBytes: 2 MiB frames fill the 128 MiB in 64 frames,
// two seconds of stream.
const std::string kIgnoringRecorder =
    R"({"rate": 30, "audio": false, "ignore_pause": true, "frame_bytes": )" +
    std::to_string(kIgnoredPauseFrameBytes) + "}";
const char* kObeyingRecorder = R"({"rate": 30, "audio": false, "frame_bytes": 524288})";
// The source restarts a continued channel at a key frame, dropping at most a group of five.
constexpr int64_t kContinueGapMs = 200;

using bounded = bounded_site<c_qev_network_site>;

// Live, with its only channel, 0, opened on the login as the front end does.
void open_live(bounded& s, int port) {
    register_qev_kinds();
    s.sinks.status_hook = [&s](_S_RESULT* r) {
        if (r->type == STATUS_LOGGED_IN) s.site->open_video(0x1);
    };
    s.sinks.open(*s.site, port);
}

TEST(QevSiteBoundedQueue, ARecorderIgnoringThePauseIsCutAtTheBoundAndPlaysOnFromAKeyFrame) {
    auto recorder = start_qev_recorder(kIgnoringRecorder);
    ffmpeg_errors errors;
    bounded s;
    open_live(s, recorder->port());
    expect_bound_then_key_frame(s.made, s.slow, *recorder, errors);
}

TEST(QevSiteBoundedQueue, MemoryStaysBoundedFor20sOfAnIgnoredPause) {
#ifdef RC_TEST_THREAD_SANITIZED
    GTEST_SKIP() << "the thread checker's stream of small frames is too slow to show the bound";
#endif
    auto recorder = start_qev_recorder(kIgnoringRecorder);
    reset_peak_memory();
    bounded s;
    open_live(s, recorder->port());
    expect_memory_bounded(s.made, *recorder);
}

TEST(QevSiteBoundedQueue, ARecorderObeyingThePauseWith512KiBFramesLosesNothing) {
    auto recorder = start_qev_recorder(kObeyingRecorder);
    ffmpeg_errors errors;
    bounded s;
    open_live(s, recorder->port());
    expect_nothing_refused(s.made, s.slow, *recorder, errors, kContinueGapMs);
}

}  // namespace
