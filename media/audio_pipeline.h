// Threads: push runs on the site's receiving thread, start/stop/clear on the
// main or site threads, run on the worker. decoder_lock_ guards the decoder, its
// type and the user pointer; queue_lock_ guards queue_. The sink is called with
// no lock held; order holds because one worker takes blocks oldest first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/audio_transform.h"
#include "media/codec_a.h"

class c_transformA : public i_transformA {
  public:
    // Blocks the worker leaves queued behind the one it hands on.
    static constexpr size_t kReserveBlocks = 3;

    c_transformA() = default;
    // A running worker must not outlive its object.
    ~c_transformA() override { stop(); }
    c_transformA(const c_transformA&) = delete;
    c_transformA& operator=(const c_transformA&) = delete;

    void start(audio_callback sink, audio_callback second, void* user, int audio_type) override;
    void stop() override;
    void push(const _S_READ_A_STREAM* block) override;
    int queued() override;
    void clear() override;

  private:
    struct block {
        _S_AUDIO_STREAM stream;
        std::vector<uint8_t> pcm;
        frame_time time;
    };

    void run();

    std::mutex queue_lock_;
    std::deque<std::unique_ptr<block>> queue_;
    std::condition_variable data_;
    std::unique_ptr<std::thread> worker_;
    std::atomic<bool> running_{false};
    std::mutex decoder_lock_;
    i_codec_a* decoder_ = nullptr;
    audio_callback sink_;
    audio_callback second_;
    void* user_ = nullptr;
    int type_ = 0;
};
