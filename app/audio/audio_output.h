// The output side of the audio player: a queue of ten fixed buffers that plays what is
// enqueued at one rate and gives each buffer back when it has been played.
// Threads: the player calls every operation under its player lock (its main thread or
// its audio worker), so an implementation sees them one at a time; `buffer_done` runs on
// the output's own thread, never while the output holds a lock the player could want.
#pragma once

#include <cstdint>
#include <functional>

constexpr int kAudioBufferCount = 10;
constexpr uint32_t kAudioBufferBytes = 4096;

class i_audio_output {
  public:
    using buffer_done_fn = std::function<void(int index)>;

    virtual ~i_audio_output() = default;

    // 16-bit little-endian mono at `rate_hz`; 0 or an error code. `done` is kept until
    // the next open.
    virtual int open(int rate_hz, buffer_done_fn done) = 0;
    // Makes buffer `index` (0 to 9) of `capacity` bytes; 0 or an error code.
    virtual int allocate_buffer(int index, uint32_t capacity) = 0;
    // The buffer's bytes; null when it was not allocated.
    virtual uint8_t* buffer_data(int index) = 0;
    // Queues the first `bytes` of buffer `index` (`packets` packets); 0 or an error code.
    virtual int enqueue(int index, uint32_t bytes, uint32_t packets) = 0;
    virtual int start() = 0;
    // Immediate: silence at once, drop what is queued; every buffer is free again.
    virtual void stop() = 0;
    // Lets the buffers go; the next play opens again.
    virtual void dispose() = 0;
};
