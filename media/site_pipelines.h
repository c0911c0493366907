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

}  // namespace site_pipelines
