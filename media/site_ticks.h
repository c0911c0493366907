// The play clock's tick rules that every site uses (the talvex network site, the file
// site and the qev network site), with what the recorder kinds do differently named in
// tick_rules, and the talvex sites' flow-control thresholds.
#pragma once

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

// How the pipelines' frames move the clock. A gap to the frames beyond `catch_up_ms`
// moves it; at speed 2 and above the gap must pass speed × catch_up_ms + catch_up_ms.
struct tick_rules {
    int64_t catch_up_ms;
    // An idle pipeline's frame time and waiting flag count too (qev recorders).
    bool idle_pipelines_count = false;
    // Frames behind the clock (before it forward, after it backward) are passed over, so
    // the clock never steps back to a late channel (qev recorders).
    bool frames_ahead_only = false;
    // A resynchronisation sets the clock in fast forward play too (qev recorders).
    bool resync_in_fast_forward = false;
    // Backward play (mode 1) at speed 1 needs the fast play's gap (qev recorders).
    bool backward_needs_fast_gap = false;
    // At speed 2 and above a catch-up puts the clock as far past the frames as it was
    // behind them (talvex recorders); otherwise on the frames.
    bool fast_catch_up_leads = false;
};

// The talvex recorders' rules, for the network site and the file site.
constexpr tick_rules talvex_rules(int64_t catch_up_ms) {
    tick_rules rules{catch_up_ms};
    rules.fast_catch_up_leads = true;
    return rules;
}

constexpr tick_rules qev_rules(int64_t catch_up_ms) {
    tick_rules rules{catch_up_ms};
    rules.idle_pipelines_count = true;
    rules.frames_ahead_only = true;
    rules.resync_in_fast_forward = true;
    rules.backward_needs_fast_gap = true;
    return rules;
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
    const tick_rules& rules;
    int period_ms;  // of the clock timer: bounds one tick's move
};

// One clock tick after the site's own checks (a source, nothing pending, not all empty);
// `elapsed_ms` is the time since the tick before.
void clock_step(const clock_inputs& in, float elapsed_ms);

}  // namespace site_ticks
