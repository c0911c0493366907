// What the sites do over their sixteen video pipelines, one slot per channel (empty
// until the site makes the channel's pipeline).
// Threads: any; the slots are atomics and each pipeline guards itself, so the
// caller's own locks decide what may overlap (the release runs under the site's
// channel lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/records.h"
#include "media/video_pipeline.h"

namespace site_pipelines {

using pipeline_array = std::array<std::atomic<i_transformV*>, kMaxChannels>;

// The real pipeline (create_transform_v kind 0); null when it cannot be made.
i_transformV* make_pipeline();

// Empties one channel's queue, or every pipeline's for -1; other channels do nothing.
void clear(const pipeline_array& pipelines, int channel);

// Pauses or resumes the display of one channel, or of every pipeline for -1 (other
// channels do nothing), emptying the queue first with `flush`. The paused mask
// follows; a resumed pipeline resynchronises the clock with its next frame.
void pause_display(const pipeline_array& pipelines, std::atomic<uint32_t>& paused_mask, bool pause,
                   int channel, bool flush);

// No open channel's pipeline is busy. Only open channels count: a stopped pipeline
// keeps the idle flag it had.
bool all_idle(const pipeline_array& pipelines, uint32_t open_mask);

void stop_all(const pipeline_array& pipelines);

// Empties every slot and releases its pipeline; with `stop_first` every pipeline is
// stopped before the first is released.
void release_all(pipeline_array& pipelines, bool stop_first);

// A clock tick's writes to the play clock, each made against what the tick last read or
// wrote: a writer on another thread meanwhile (a jump, a picture's resync) wins, and the
// tick writes nothing more.
class tick_writer {
  public:
    explicit tick_writer(play_clock& clock) : clock_(clock), seen_(clock.load()) {}
    const frame_time& seen() const { return seen_; }
    // False when another writer came first.
    bool write(const frame_time& t) {
        if (!clock_.compare_exchange(seen_, t)) return false;
        seen_ = t;
        return true;
    }

  private:
    play_clock& clock_;
    frame_time seen_;
};

// A jump (first, last, a seek) shows where it lands at once, so that a command made
// before the first new picture carries the new position; that picture's time replaces it.
// `undo` puts back the clock it replaced when the source refused the request, unless
// another writer has set the clock since.
class jump_write {
  public:
    // An unset target writes nothing.
    jump_write(play_clock& clock, const frame_time& target) : clock_(clock), target_(target) {
        if (!target_.is_special()) replaced_ = clock_.exchange(target_);
    }
    void undo() {
        if (target_.is_special()) return;
        frame_time expected = target_;
        clock_.compare_exchange(expected, replaced_);
    }

  private:
    play_clock& clock_;
    const frame_time target_;
    frame_time replaced_;
};

}  // namespace site_pipelines
