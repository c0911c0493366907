/*
 * Plays queued buffers through an SDL audio device that pulls samples by callback. The device is
 * unpaused once a start has been requested and two buffers are queued, in whichever order that
 * happens. The callback then copies from the head of a ring of buffer indexes and reports each
 * drained buffer through done_, so that its owner can refill it. A stop pauses the device before
 * the ring is emptied, and the device stays open until the rate changes or the object is
 * destroyed.
 */
#include "app/audio/audio_output_queue.h"

#include <cstring>

namespace {

// Device frames per callback: 32 ms at 16 kHz, well under one buffer's 128 ms.
constexpr Uint16 kDeviceSamples = 512;
// Under real-time arrival a start on one buffer underruns at once.
constexpr int kBuffersBeforeStart = 2;

constexpr int kErrNoDevice = -1;
constexpr int kErrBadBuffer = -2;
constexpr int kErrQueueFull = -3;

}  // namespace

audio_output_queue::audio_output_queue() = default;

audio_output_queue::~audio_output_queue() {
    // Closing the device ends the callback before the buffers and the mutex it uses are destroyed
    // as members.
    if (device_) SDL_CloseAudioDevice(device_);
    if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int audio_output_queue::open(int rate_hz, buffer_done_fn done) {
    if (!sdlStarted_) {
        // The application handles its own signals.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return kErrNoDevice;
        sdlStarted_ = true;
    }
    // SDL fixes the rate when a device is opened, so a new rate needs a new device.
    if (device_ && deviceRate_ != rate_hz) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (!device_) {
        SDL_AudioSpec want{};
        want.freq = rate_hz;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = kDeviceSamples;
        want.callback = &audio_output_queue::fill;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts to whatever the hardware takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) return kErrNoDevice;
        deviceRate_ = rate_hz;
    }
    // The FIFO is emptied before the new callback goes in, so a buffer left from the last play is
    // not reported to it.
    stop();
    SDL_LockAudioDevice(device_);
    done_ = std::move(done);
    SDL_UnlockAudioDevice(device_);
    return 0;
}

int audio_output_queue::allocate_buffer(int index, uint32_t capacity) {
    if (index < 0 || index >= kAudioBufferCount || capacity > kAudioBufferBytes)
        return kErrBadBuffer;
    // Made once and kept between plays; the player zeroes its own counters.
    if (!data_[size_t(index)]) data_[size_t(index)].reset(new uint8_t[kAudioBufferBytes]());
    return 0;
}

uint8_t* audio_output_queue::buffer_data(int index) {
    if (index < 0 || index >= kAudioBufferCount) return nullptr;
    return data_[size_t(index)].get();
}

int audio_output_queue::enqueue(int index, uint32_t bytes, uint32_t) {
    if (!device_) return kErrNoDevice;
    if (index < 0 || index >= kAudioBufferCount || !data_[size_t(index)] ||
        bytes > kAudioBufferBytes)
        return kErrBadBuffer;
    std::unique_lock<std::mutex> fifo(fifoLock_);
    if (count_ == kAudioBufferCount) return kErrQueueFull;
    // The tail slot is counted from the head and wraps: with head_ 8 and count_ 3 the index goes
    // into slot 1.
    ring_[size_t((head_ + count_) % kAudioBufferCount)] = index;
    bytes_[size_t(index)] = bytes;
    ++count_;
    run_if_ready(fifo);
    return 0;
}

int audio_output_queue::start() {
    if (!device_) return kErrNoDevice;
    std::unique_lock<std::mutex> fifo(fifoLock_);
    startRequested_ = true;
    run_if_ready(fifo);
    return 0;
}

void audio_output_queue::run_if_ready(std::unique_lock<std::mutex>& fifo) {
    // Both enqueue and start come through here, so whichever meets the last condition unpauses the
    // device. Setting running_ before the unlock keeps that to once per play.
    if (!startRequested_ || running_ || count_ < kBuffersBeforeStart) return;
    running_ = true;
    fifo.unlock();
    SDL_PauseAudioDevice(device_, 0);
}

void audio_output_queue::stop() {
    if (!device_) return;
    // Once paused, the callback has returned and does not run again until unpaused.
    SDL_PauseAudioDevice(device_, 1);
    // The fields are reset only after the pause, so the callback cannot be partway through the
    // head buffer. Buffers dropped here are not reported through done_.
    std::lock_guard<std::mutex> fifo(fifoLock_);
    head_ = 0;
    count_ = 0;
    readOffset_ = 0;
    startRequested_ = false;
    running_ = false;
}

void audio_output_queue::dispose() {
    stop();
}

int audio_output_queue::pending() const {
    std::lock_guard<std::mutex> fifo(fifoLock_);
    return count_;
}

void SDLCALL audio_output_queue::fill(void* self, Uint8* stream, int len) {
    static_cast<audio_output_queue*>(self)->fill_stream(stream, len);
}

// Copies across buffer boundaries until the request is met or the FIFO is empty. For a request of
// 1024 bytes with 24 left in the head buffer, it takes 24, moves on and takes 1000 from the next.
void audio_output_queue::fill_stream(uint8_t* stream, int len) {
    std::array<int, kAudioBufferCount> finished{};
    int finishedCount = 0;
    {
        std::lock_guard<std::mutex> fifo(fifoLock_);
        while (len > 0 && count_ > 0) {
            const int index = ring_[size_t(head_)];
            const uint32_t n =
                std::min<uint32_t>(bytes_[size_t(index)] - readOffset_, uint32_t(len));
            std::memcpy(stream, data_[size_t(index)].get() + readOffset_, n);
            stream += n;
            len -= int(n);
            readOffset_ += n;
            if (readOffset_ == bytes_[size_t(index)]) {
                finished[size_t(finishedCount++)] = index;
                head_ = (head_ + 1) % kAudioBufferCount;
                --count_;
                readOffset_ = 0;
            }
        }
    }
    // Underrun: silence (zero for signed 16-bit samples).
    if (len > 0) std::memset(stream, 0, size_t(len));
    // done_ is only replaced with the device locked, which SDL holds around this callback.
    for (int i = 0; i < finishedCount; ++i)
        if (done_) done_(finished[size_t(i)]);
}
