// What the sites do over their sixteen video pipelines, one slot per channel (empty
// until the site makes the channel's pipeline).
// Threads: any; the slots are atomics and each pipeline guards itself, so the
// caller's own locks decide what may overlap (the release runs under the site's
// channel lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/i_source.h"
#include "core/records.h"
#include "media/video_pipeline.h"

namespace site_pipelines {

using pipeline_array = std::array<std::atomic<i_transformV*>, kMaxChannels>;

// The real pipeline (create_transform_v kind 0); null when it cannot be made.
i_transformV* make_pipeline();

// A network site's pipelines are bounded (the qev site's always, the talvex site's on
// playback connections, where its source drops nothing while paused) so that a recorder
// that ignores the pause costs a bounded amount of memory, not all of it:
// - twice the queue length at which the site's flow control pauses: a recorder that obeys
//   still sends what it had in flight when the request reaches it, and as much again as the
//   pause point leaves ample room for that;
// - kNetworkQueueBytes, whichever comes first: what one channel may cost at worst (2 GiB
//   with all sixteen open), where the frame count alone would let large frames take
//   gigabytes.
// 128 MiB holds 120 frames of about 1 MiB, so a recorder sending frames larger than about
// 1 MiB meets the byte bound before twice the pause point and can lose frames even when it
// obeys the pause. The file site's pipelines have no bound: its reader waits for its flow
// control instead.
constexpr int64_t kNetworkQueueBytes = int64_t{128} << 20;
inline queue_bound network_bound(int pause_frames) {
    return {2 * pause_frames, kNetworkQueueBytes};
}

// Empties one channel's queue, or every pipeline's for -1; other channels do nothing.
void clear(const pipeline_array& pipelines, int channel);

// The source jumped: every pipeline's decoder starts clean at its next frame.
void mark_jump(const pipeline_array& pipelines);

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
        replaced_ = target_.is_special() ? clock_.load() : clock_.exchange(target_);
    }
    void undo() {
        if (target_.is_special()) return;
        frame_time expected = target_;
        clock_.compare_exchange(expected, replaced_);
    }
    // Once the request has returned: a place the source reports it put its reading
    // replaces what the jump showed, unless another writer has set the clock since.
    void land(const frame_time& at) {
        if (at.is_special()) return;
        frame_time expected = target_.is_special() ? replaced_ : target_;
        clock_.compare_exchange(expected, at);
    }

  private:
    play_clock& clock_;
    const frame_time target_;
    frame_time replaced_;
};

// The jump of every site: `request` sends it to `source`. A `target` the site knows
// beforehand (unset: none) is shown while the request runs and put back when the source
// refused it (not logged in, or closed); a source that put its reading somewhere by the
// time the request returns shows that (see i_source::playback_start_time).
template <class Request>
void jump(play_clock& clock, i_source& source, const frame_time& target, Request&& request) {
    jump_write shown(clock, target);
    request();
    if (source.get_state() != SOURCE_LOGGED_IN || source.is_closed())
        shown.undo();
    else
        shown.land(source.playback_start_time());
}

}  // namespace site_pipelines
