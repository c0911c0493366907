// A video pipeline for site tests: no thread; its idle, waiting, last-time and
// queue answers are set by the test, and it counts what the site asks of it.
#pragma once

#include <atomic>
#include <functional>

#include "media/video_pipeline.h"

namespace fake {

class video_pipeline : public i_transformV {
  public:
    void start(video_callback, drained_callback drained, void* user, int channel,
               int decoder_type) override {
        if (started) return;
        started = true;
        ++starts;
        drained_ = std::move(drained);
        this->user = user;
        this->channel = channel;
        this->decoder_type = decoder_type;
        paused = false;
    }
    void stop() override {
        if (!started) return;
        if (on_stop) on_stop();
        started = false;
        ++stops;
    }
    void push(const _S_READ_V_STREAM*) override {
        if (started) ++pushed;
    }
    int queued() override { return queue.load(); }
    void pause(bool p) override { paused = p; }
    void clear() override {
        ++clears;
        queue = 0;
    }
    void mark_jump() override { ++jumps; }
    int last_frame_id() override { return -1; }
    void set_clock(play_clock* c) override { clock = c; }
    bool is_waiting() override { return waiting.load(); }
    frame_time last_time() override { return time.load(); }
    void request_clock_sync() override { ++sync_requests; }
    bool clock_sync_requested() override { return sync_requests > 0; }
    bool is_idle() override { return idle.load(); }
    void set_pacing(bool p) override { pacing = p; }
    void get_frame_position(uint64_t*, uint64_t*, uint64_t*) override {}
    void set_value(int c, int v) override {
        value_channel = c;
        value = v;
    }
    void set_bound(const queue_bound& b) override {
        bound_frames = b.frames;
        bound_bytes = b.bytes;
    }
    // Calls the site's frame-shown receiver as the worker would.
    void shown() {
        if (drained_) drained_(channel);
    }

    // Called by stop before it takes effect: lets a test see what the site did first.
    std::function<void()> on_stop;

    // Answers set by the test.
    std::atomic<bool> idle{true};
    std::atomic<bool> waiting{true};
    std::atomic<frame_time> time{frame_time()};
    std::atomic<int> queue{0};

    // What the site did.
    std::atomic<bool> started{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> pacing{true};
    std::atomic<int> starts{0}, stops{0}, pushed{0}, clears{0}, jumps{0}, sync_requests{0};
    std::atomic<int> channel{-1}, decoder_type{-1}, value_channel{-1}, value{0};
    std::atomic<int> bound_frames{0};
    std::atomic<int64_t> bound_bytes{0};
    std::atomic<void*> user{nullptr};
    std::atomic<play_clock*> clock{nullptr};

  private:
    drained_callback drained_;
};

}  // namespace fake
