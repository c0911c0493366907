// An output queue for the audio player's tests: it records what the player asks of it and
// plays only when told, from the test thread (playOne) or from a thread of its own (autoPlay).
// Threads: any; `state` is shared with the test and guarded by its mutex. Buffer reports go
// to the player with no lock of the fake held, as a real output's thread would.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/audio/audio_output.h"

struct FakeAudioState {
    struct Enqueued {
        int index;
        uint32_t bytes;
        uint32_t packets;
        std::vector<uint8_t> data;
    };
    std::mutex m;
    std::condition_variable changed;
    std::vector<int> rates;  // one per open
    int disposes = 0;
    int stops = 0;
    int starts = 0;
    bool open = false;
    int openError = 0;
    int failEnqueues = 0;  // the next n enqueues fail
    std::vector<Enqueued> enqueued;
    std::deque<int> queue;  // enqueued, not yet played
    i_audio_output::buffer_done_fn done;

    // Waits (bounded, against a hang) until `ready` holds under the lock.
    bool waitFor(const std::function<bool()>& ready,
                 std::chrono::seconds bound = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> g(m);
        return changed.wait_for(g, bound, ready);
    }
    // Plays the oldest queued buffer; false when none is queued.
    bool playOne() {
        std::unique_lock<std::mutex> g(m);
        if (queue.empty()) return false;
        const int index = queue.front();
        queue.pop_front();
        auto report = done;
        g.unlock();
        if (report) report(index);
        return true;
    }
};

class FakeAudioOutput : public i_audio_output {
  public:
    explicit FakeAudioOutput(std::shared_ptr<FakeAudioState> state, bool autoPlay = false)
        : state_(std::move(state)) {
        if (autoPlay)
            player_ = std::thread([this] {
                while (!quit_) {
                    if (state_->playOne()) continue;
                    std::unique_lock<std::mutex> g(state_->m);
                    state_->changed.wait_for(g, std::chrono::milliseconds(5),
                                             [this] { return !state_->queue.empty(); });
                }
            });
    }
    ~FakeAudioOutput() override {
        quit_ = true;
        if (player_.joinable()) player_.join();
    }

    int open(int rate_hz, buffer_done_fn done) override {
        std::lock_guard<std::mutex> g(state_->m);
        state_->rates.push_back(rate_hz);
        if (state_->openError) return state_->openError;
        state_->open = true;
        state_->queue.clear();
        state_->done = std::move(done);
        state_->changed.notify_all();
        return 0;
    }
    int allocate_buffer(int index, uint32_t capacity) override {
        if (index < 0 || index >= kAudioBufferCount || capacity > kAudioBufferBytes) return -2;
        return 0;
    }
    uint8_t* buffer_data(int index) override { return buffers_[size_t(index)].data(); }
    int enqueue(int index, uint32_t bytes, uint32_t packets) override {
        std::lock_guard<std::mutex> g(state_->m);
        if (state_->failEnqueues > 0) {
            --state_->failEnqueues;
            return -3;
        }
        const uint8_t* data = buffers_[size_t(index)].data();
        state_->enqueued.push_back(
            {index, bytes, packets, std::vector<uint8_t>(data, data + bytes)});
        state_->queue.push_back(index);
        state_->changed.notify_all();
        return 0;
    }
    int start() override {
        std::lock_guard<std::mutex> g(state_->m);
        ++state_->starts;
        return 0;
    }
    void stop() override {
        std::lock_guard<std::mutex> g(state_->m);
        ++state_->stops;
        state_->queue.clear();
        state_->changed.notify_all();
    }
    void dispose() override {
        std::lock_guard<std::mutex> g(state_->m);
        ++state_->disposes;
        state_->open = false;
        state_->changed.notify_all();
    }

  private:
    std::shared_ptr<FakeAudioState> state_;
    std::array<std::array<uint8_t, kAudioBufferBytes>, kAudioBufferCount> buffers_{};
    std::atomic<bool> quit_{false};
    std::thread player_;
};
