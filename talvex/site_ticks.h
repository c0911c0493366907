// The play-clock step and the flow-control tests that the talvex site and the
// file site share; each site passes its own catch-up threshold and state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/records.h"
#include "media/site_pipelines.h"
#include "media/video_pipeline.h"

namespace site_ticks {

using pipeline_array = site_pipelines::pipeline_array;

// Flow control: pause at this many queued frames per open channel, continue at `kResume`.
constexpr int kFlowPausePerChannel = 60;
constexpr int kFlowResumePerChannel = 30;
// With no channel open nothing is held back (0 queued would otherwise always engage).
inline bool flow_full(int queued, int open_channels) {
    return open_channels > 0 && queued >= kFlowPausePerChannel * open_channels;
}
inline bool flow_drained(int queued, int open_channels) {
    return queued <= kFlowResumePerChannel * open_channels;
}

struct clock_inputs {
    const pipeline_array& pipelines;
    play_clock& clock;
    std::atomic<bool>& resync;  // set while an answer was pending; consumed here
    uint32_t open_mask;
    uint32_t display_paused_mask;
    int mode;
    int speed;
    bool free_run;
    // A gap to the pipelines' frames beyond this (times speed + 1 at speed 2 and
    // above) moves the clock.
    int64_t catch_up_ms;
    int period_ms;  // of the clock timer: bounds one tick's move
};

// One clock tick after the site's own checks (a source, nothing pending, not all empty);
// `elapsed_ms` is the time since the tick before.
void clock_step(const clock_inputs& in, float elapsed_ms);

}  // namespace site_ticks
