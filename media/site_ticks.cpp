/*
 * Advances the play clock by one tick, then corrects it from the pipelines' frame times. The
 * elapsed step comes first; unless the clock runs free, the counted pipelines are then reduced to
 * one frame time, which either answers a pending resync or closes a large gap. All writes go
 * through one tick_writer, so the tick ends once another thread has set the clock.
 */
#include "media/site_ticks.h"

#include "core/site_clock.h"

namespace site_ticks {

using site_clock::channel_bit;
using site_clock::clock_advance_us;
using site_clock::keep_frame_time;
using site_clock::moved;
using site_clock::moved_us;
using site_clock::whole_ms;

void clock_step(const clock_inputs& in, float elapsed_ms) {
    const tick_rules& rules = in.rules;
    // A display the user paused everywhere stops the time it shows.
    uint32_t with_pipeline = 0;
    for (int i = 0; i < kMaxChannels; ++i)
        if ((in.open_mask & channel_bit(i)) != 0 && in.pipelines[i].load() != nullptr)
            with_pipeline |= channel_bit(i);
    // One unpaused pipeline keeps the clock running, and so does having no pipeline at all.
    if (with_pipeline != 0 && (with_pipeline & ~in.display_paused_mask) == 0) return;

    const bool forward = in.mode == 0;
    const int speed = in.speed;
    site_pipelines::tick_writer clock(in.clock);
    const int64_t step_us = clock_advance_us(speed, elapsed_ms, in.period_ms);
    if (step_us != 0 && !clock.write(moved_us(clock.seen(), step_us, forward))) return;
    if (in.free_run) return;

    const frame_time stepped = clock.seen();
    bool all_waiting = true;
    frame_time kept;
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((with_pipeline & channel_bit(i)) == 0) continue;
        i_transformV* pipe = in.pipelines[i].load();
        if (pipe == nullptr || (!rules.idle_pipelines_count && pipe->is_idle())) continue;
        if (!pipe->is_waiting()) all_waiting = false;
        const frame_time t = pipe->last_time();
        if (t.is_special()) continue;
        if (rules.frames_ahead_only && !stepped.is_special() &&
            (forward ? t < stepped : t > stepped))
            continue;
        keep_frame_time(kept, t, forward);
    }
    // Returning before the exchange below leaves a pending resync set for a later tick that has a
    // frame time.
    if (kept.is_special()) return;

    if (in.resync.exchange(false)) {
        const bool sets = rules.resync_in_fast_forward || !forward || speed <= 1;
        if (sets && !clock.write(kept)) return;
    }
    if (!all_waiting) return;

    // After a resync write this reads the frame time itself, so the gap is zero and no catch-up
    // follows.
    const frame_time now = clock.seen();
    if (now.is_special()) return;
    const int64_t gap = whole_ms(forward ? kept - now : now - kept);
    if (gap <= 0) return;
    const bool fast = speed >= 2 || (rules.backward_needs_fast_gap && in.mode == 1 && speed == 1);
    // With catch_up_ms 1000, speed 2 gives 3000: a gap of 3000 ms stays, 3001 moves the clock.
    const int64_t threshold =
        fast ? speed * rules.catch_up_ms + rules.catch_up_ms : rules.catch_up_ms;
    if (gap <= threshold) return;
    // Leading forward, a clock at 10 s with frames at 14 s lands on 18 s; otherwise on 14 s.
    clock.write(fast && rules.fast_catch_up_leads ? moved(kept, gap, forward) : kept);
}

}  // namespace site_ticks
