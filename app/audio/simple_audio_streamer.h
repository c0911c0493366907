// The audio player: plays the one audio channel the user switched on. Each decoded block
// becomes part of a CAF stream whose parser hands the samples back as packets, which are
// copied into ten 4096-byte output buffers.
// Threads: play and stop come from the main thread; receiveData (with the parser's
// callbacks and the enqueueing) from the site's audio worker, which also restarts the
// player on a rate change; the output reports played buffers from its own thread.
// Locks: mPlayLock_ serialises play, stop and the parse of each block, and guards every
// field but isPlaying_ (atomic) and the records' counters, which each record's mutex
// guards between the feeder and the output. The feeder waits for a buffer with the player
// lock held; stop first clears isPlaying_ and wakes it, and only then takes the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/audio/audio_output.h"
#include "app/audio/caf_stream.h"
#include "app/record/site_targets.h"

constexpr int kMaxPacketDescriptions = 2048;  // a 4096-byte buffer of 2-byte packets

struct AudioStreamPacketDescription {
    int64_t mStartOffset = 0;
    uint32_t mVariableFramesInPacket = 0;
    uint32_t mDataByteSize = 0;
};

struct PlayQueueData {
    uint8_t* buffer = nullptr;  // the output's buffer; none when allocation failed
    std::mutex mutex;
    std::condition_variable condition;
    uint32_t packetCount = 0;
    AudioStreamPacketDescription packetDescs[kMaxPacketDescriptions];
    uint64_t bytesFilled = 0;
    bool inUse = false;  // being filled or waiting in the output
    // Handed to the output and not yet given back; a report for any other buffer is stale.
    bool enqueued = false;
};

class SimpleAudioStreamer : public AudioPlayerHook {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultWaitBound{1000};

    // On the SDL output queue.
    SimpleAudioStreamer();
    // `waitBound`: the longest the feeder waits for a free buffer before it drops the rest
    // of the block.
    explicit SimpleAudioStreamer(std::unique_ptr<i_audio_output> output,
                                 std::chrono::milliseconds waitBound = kDefaultWaitBound);
    ~SimpleAudioStreamer() override;
    SimpleAudioStreamer(const SimpleAudioStreamer&) = delete;
    SimpleAudioStreamer& operator=(const SimpleAudioStreamer&) = delete;

    void play() override;
    void stop() override;
    bool isPlaying() const override { return isPlaying_.load(); }
    void setIsPlaying(bool playing) { playing ? play() : stop(); }
    void receiveData(const _S_AUDIO_STREAM* block) override;
    void startQueue();

    i_audio_output* playQueue() const { return output_.get(); }
    // A new output; the player stops first.
    void setPlayQueue(std::unique_ptr<i_audio_output> output);
    // The two setters are ignored while a stream plays: the feeder owns both then.
    bool queueStarted() const;
    void setQueueStarted(bool started);
    uint32_t currentBufferIndex() const;
    void setCurrentBufferIndex(uint32_t index);
    // The ten records; they live as long as the player. Their counters are read under each
    // record's mutex.
    PlayQueueData* playQueueDataRecs() const { return recs_.get(); }
    uint32_t fileTypeHint() const { return fileTypeHint_.load(); }
    void setFileTypeHint(uint32_t hint) { fileTypeHint_ = hint; }
    int32_t samplingRate() const;

  private:
    // Both with mPlayLock_ held; neither takes it.
    void playLocked();
    void stopLocked();

    void audioPropertyListener(const caf_format& format);
    void audioDataCallback(const uint8_t* data, uint32_t bytes, uint32_t packets);
    void enqueueCurrentBuffer();
    void audioQueueOutputCallback(int index);
    // Waits (bounded) until the current buffer is free and takes it for filling.
    bool takeCurrentBuffer();

    std::unique_ptr<i_audio_output> output_;
    const std::chrono::milliseconds waitBound_;
    std::unique_ptr<PlayQueueData[]> recs_;
    std::atomic<uint32_t> fileTypeHint_{0};
    std::atomic<bool> isPlaying_{false};

    mutable std::mutex mPlayLock_;
    std::optional<caf_stream_parser> myAudioStream_;
    bool outputOpen_ = false;
    bool noOutputLogged_ = false;
    bool queueStarted_ = false;
    uint32_t currentBufferIndex_ = 0;
    bool haveCurrent_ = false;  // the current buffer is ours to fill
    bool dropBlock_ = false;    // the rest of this block is dropped
    int32_t mSamplingRate_ = 0;
};
