/*
 * Fans the site's commands out over the pipeline slots. The functions that walk the slots take
 * each pointer out of its atomic once, skip a null one and work on that local copy, so the pointer
 * tested is the pointer called even if the slot changes meanwhile. Only release_all changes the
 * slots; the paused mask is the caller's and is updated alongside the pipelines.
 */
#include "media/site_pipelines.h"

#include "core/site_clock.h"

namespace site_pipelines {

using site_clock::channel_bit;
using site_clock::valid_channel;

i_transformV* make_pipeline() {
    i_transformV* pipe = nullptr;
    create_transform_v(&pipe, 0);
    return pipe;
}

void clear(const pipeline_array& pipelines, int channel) {
    if (channel == -1) {
        for (auto& p : pipelines)
            if (i_transformV* pipe = p.load()) pipe->clear();
    } else if (valid_channel(channel)) {
        if (i_transformV* pipe = pipelines[channel].load()) pipe->clear();
    }
}

void mark_jump(const pipeline_array& pipelines) {
    for (auto& p : pipelines)
        if (i_transformV* pipe = p.load()) pipe->mark_jump();
}

void pause_display(const pipeline_array& pipelines, std::atomic<uint32_t>& paused_mask, bool pause,
                   int channel, bool flush) {
    auto apply = [&](int i) {
        i_transformV* pipe = pipelines[i].load();
        // An empty slot leaves its mask bit as it was: pausing a channel without a pipeline
        // records nothing.
        if (pipe == nullptr) return;
        if (flush) pipe->clear();
        pipe->pause(pause);
        if (pause) {
            paused_mask.fetch_or(channel_bit(i));
        } else {
            paused_mask.fetch_and(~channel_bit(i));
            pipe->request_clock_sync();
        }
    };
    if (channel == -1) {
        for (int i = 0; i < kMaxChannels; ++i) apply(i);
    } else if (valid_channel(channel)) {
        apply(channel);
    }
}

bool all_idle(const pipeline_array& pipelines, uint32_t open_mask) {
    if (open_mask == 0) return true;
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((open_mask & channel_bit(i)) == 0) continue;
        i_transformV* pipe = pipelines[i].load();
        // An open channel whose slot is still empty counts as idle, so it cannot hold the answer
        // at false.
        if (pipe != nullptr && !pipe->is_idle()) return false;
    }
    return true;
}

void stop_all(const pipeline_array& pipelines) {
    for (auto& p : pipelines)
        if (i_transformV* pipe = p.load()) pipe->stop();
}

void release_all(pipeline_array& pipelines, bool stop_first) {
    // Every worker ends before any pipeline goes: a running one may still read its
    // neighbours through the slots (the site's queue count after a shown frame).
    if (stop_first) stop_all(pipelines);
    for (auto& p : pipelines) {
        // The exchange empties the slot before the release, so a later load gets null instead of a
        // pointer being released.
        i_transformV* pipe = p.exchange(nullptr);
        if (pipe != nullptr) release_transform_v(&pipe);
    }
}

}  // namespace site_pipelines
