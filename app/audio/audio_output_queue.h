// The player's output queue over an SDL2 audio device: ten buffers of 16-bit mono PCM in a
// FIFO that SDL's callback drains, playing silence when it runs dry.
// Threads: the player calls in under its own lock (main thread or audio worker); SDL's
// callback runs on the device's thread. fifoLock_ guards the FIFO and the start state;
// done_ changes only with the device locked. The callback reports finished buffers after
// releasing fifoLock_, and nothing here calls into SDL with fifoLock_ held, so a buffer
// report that takes the player's record locks cannot close a cycle.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <memory>
#include <mutex>

#include "app/audio/audio_output.h"

class audio_output_queue : public i_audio_output {
  public:
    audio_output_queue();
    // Closes the device; SDL's audio is shut down when this queue started it.
    ~audio_output_queue() override;
    audio_output_queue(const audio_output_queue&) = delete;
    audio_output_queue& operator=(const audio_output_queue&) = delete;

    // SDL is set up at the first open; the device stays open between plays at one rate.
    int open(int rate_hz, buffer_done_fn done) override;
    int allocate_buffer(int index, uint32_t capacity) override;
    uint8_t* buffer_data(int index) override;
    int enqueue(int index, uint32_t bytes, uint32_t packets) override;
    int start() override;
    void stop() override;
    void dispose() override;

    // Buffers enqueued and not yet played through.
    int pending() const;

  private:
    static void SDLCALL fill(void* self, Uint8* stream, int len);
    void fill_stream(uint8_t* stream, int len);
    // Called with fifoLock_ released: SDL takes the device lock, which its callback holds.
    void run_if_ready(std::unique_lock<std::mutex>& fifo);

    bool sdlStarted_ = false;
    SDL_AudioDeviceID device_ = 0;
    int deviceRate_ = 0;
    std::array<std::unique_ptr<uint8_t[]>, kAudioBufferCount> data_;
    buffer_done_fn done_;

    mutable std::mutex fifoLock_;
    std::array<int, kAudioBufferCount> ring_{};
    std::array<uint32_t, kAudioBufferCount> bytes_{};
    int head_ = 0;
    int count_ = 0;
    uint32_t readOffset_ = 0;  // into the buffer at the head
    bool startRequested_ = false;
    bool running_ = false;
};
