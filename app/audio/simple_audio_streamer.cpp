/*
 * Turns decoded audio blocks into filled output buffers and keeps ten of them circulating.
 * Starting to play makes a parser and feeds it a header, which opens the output; each received
 * block then goes through the parser, whose packets are copied into the current record's buffer. A
 * full buffer is enqueued and the feeder takes the next record, waiting if the output still has
 * it. The output's report frees a record and wakes the feeder. Clearing isPlaying_ ends a wait
 * early, so a stop does that before it asks for the player lock.
 */
#include "app/audio/simple_audio_streamer.h"

#include <syslog.h>

#include <cstring>
#include <iterator>

#include "app/audio/audio_output_queue.h"
#include "media/audio_stream.h"

namespace {

// Several lines per block: debug priority keeps them out of the journal's default view.
void traceLine(const char* function, int line, const char* message) {
    // The line numbers passed in are literals, so they do not follow edits to this file.
    syslog(LOG_DEBUG, "%s [%d] :%s\n", function, line, message);
}

constexpr char kEnqueueFunction[] = "void enqueueCurrentBuffer(SimpleAudioStreamer *)";
constexpr char kPacketsFunction[] =
    "void audioDataCallback(void *, UInt32, UInt32, const void *, AudioStreamPacketDescription *)";
constexpr char kStopFunction[] = "-[SimpleAudioStreamer stop]";
constexpr char kReceiveFunction[] = "-[SimpleAudioStreamer receiveData:]";

// Where the header is cut when it is fed: file header, "desc" header, "desc" body, "data"
// header with the edit count.
constexpr size_t kHeaderPieces[] = {0, 8, 20, 52, kCafHeaderSize};

}  // namespace

SimpleAudioStreamer::SimpleAudioStreamer()
    : SimpleAudioStreamer(std::make_unique<audio_output_queue>()) {}

SimpleAudioStreamer::SimpleAudioStreamer(std::unique_ptr<i_audio_output> output,
                                         std::chrono::milliseconds waitBound)
    : output_(std::move(output)),
      waitBound_(waitBound),
      recs_(new PlayQueueData[kAudioBufferCount]()) {}

SimpleAudioStreamer::~SimpleAudioStreamer() {
    // This returns at once when the player is not playing, so stopLocked is called again below to
    // cover that case.
    stop();
    std::lock_guard<std::mutex> lock(mPlayLock_);
    stopLocked();
    // The output's thread is joined here, before the records it reports to go.
    output_.reset();
}

void SimpleAudioStreamer::play() {
    // Checked before the lock so that a repeated play does not wait behind a feeder, and again
    // under it in case another play got in first.
    if (isPlaying_) return;
    std::lock_guard<std::mutex> lock(mPlayLock_);
    if (isPlaying_) return;
    playLocked();
    isPlaying_ = true;
}

void SimpleAudioStreamer::playLocked() {
    myAudioStream_.emplace([this](const caf_format& format) { audioPropertyListener(format); },
                           [this](const uint8_t* data, uint32_t bytes, uint32_t packets) {
                               audioDataCallback(data, bytes, packets);
                           });
    const auto header = caf_stream_header(mSamplingRate_);
    // The last piece completes the edit count, so audioPropertyListener has run by the end of this
    // loop and the output is open, or has been refused, before the first block.
    for (size_t i = 0; i + 1 < std::size(kHeaderPieces); ++i)
        myAudioStream_->parse(header.data() + kHeaderPieces[i],
                              kHeaderPieces[i + 1] - kHeaderPieces[i]);
}

void SimpleAudioStreamer::stop() {
    // The exchange lets one caller through; a second stop finds false and returns.
    if (!isPlaying_.exchange(false)) return;
    // A feeder waiting for a buffer holds the player lock: wake it first, it gives up.
    for (int i = 0; i < kAudioBufferCount; ++i) {
        // Taking the mutex closes the gap between the feeder's check of isPlaying_ and its wait. A
        // notify falling in that gap would be lost, and the stop would then sit out the feeder's
        // full wait.
        std::lock_guard<std::mutex> g(recs_[i].mutex);
        recs_[i].condition.notify_all();
    }
    std::lock_guard<std::mutex> lock(mPlayLock_);
    stopLocked();
}

// Destroys the parser, so it must not be reached from one of the parser's own callbacks.
void SimpleAudioStreamer::stopLocked() {
    traceLine(kStopFunction, 347, "BF STOP");
    // Also when the queue never started: a short play must not leave its output behind.
    if (outputOpen_ && output_) {
        output_->stop();
        output_->dispose();
    }
    myAudioStream_.reset();
    outputOpen_ = false;
    haveCurrent_ = false;
    traceLine(kStopFunction, 355, "AF STOP");
    queueStarted_ = false;
}

void SimpleAudioStreamer::receiveData(const _S_AUDIO_STREAM* block) {
    if (!block || !block->data || block->length <= 0 || !isPlaying_) return;
    std::lock_guard<std::mutex> lock(mPlayLock_);
    // Checked again because a stop may have finished while this thread waited for the lock.
    if (!isPlaying_) return;
    // Codes of one rate share a header; only a different rate needs a new stream.
    if (caf_rate_hz(block->rate_code) != caf_rate_hz(mSamplingRate_)) {
        // Stored before the check below, so even if a stop cuts the restart short, the next play
        // starts at the new rate.
        mSamplingRate_ = block->rate_code;
        stopLocked();
        // A stop from the main thread meanwhile stays a stop.
        if (!isPlaying_) return;
        playLocked();
    }
    // Dropping lasts for one block; the next one tries again.
    dropBlock_ = false;
    if (!myAudioStream_) return;
    traceLine(kReceiveFunction, 408, "BF AudioFileStreamParseBytes");
    myAudioStream_->parse(block->data, size_t(block->length));
    traceLine(kReceiveFunction, 410, "AF AudioFileStreamParseBytes");
}

// Runs inside the parse of the header, with the player lock held. If the output cannot be opened,
// outputOpen_ stays false and audioDataCallback discards the packets; the warning is logged once
// per player.
void SimpleAudioStreamer::audioPropertyListener(const caf_format& format) {
    constexpr int kNoOutput = -1;
    const int error = output_
                          ? output_->open(int(format.sample_rate),
                                          [this](int index) { audioQueueOutputCallback(index); })
                          : kNoOutput;
    if (error != 0) {
        if (!noOutputLogged_)
            syslog(LOG_WARNING, "No audio output (%d): audio blocks are dropped\n", error);
        noOutputLogged_ = true;
        return;
    }
    outputOpen_ = true;
    for (int i = 0; i < kAudioBufferCount; ++i) {
        PlayQueueData& rec = recs_[i];
        const int allocated = output_->allocate_buffer(i, kAudioBufferBytes);
        if (allocated != 0) syslog(LOG_DEBUG, "Failed to allocate buffer: %d\n", allocated);
        std::lock_guard<std::mutex> g(rec.mutex);
        // A record whose allocation failed keeps a null buffer, which audioDataCallback tests
        // before it copies.
        rec.buffer = allocated == 0 ? output_->buffer_data(i) : nullptr;
        rec.packetCount = 0;
        rec.bytesFilled = 0;
        rec.inUse = false;
        rec.enqueued = false;
    }
    currentBufferIndex_ = 0;
    syslog(LOG_DEBUG, "Locking condition 2\n");
    {
        std::lock_guard<std::mutex> g(recs_[0].mutex);
        // The first record is claimed directly, with no wait, because the loop above has just
        // freed them all.
        recs_[0].inUse = true;
    }
    syslog(LOG_DEBUG, "Unocking condition\n");
    haveCurrent_ = true;
    // Our stream carries no magic cookie, so there is none to hand the output.
}

// Fills the current buffer and enqueues it when the next packet no longer fits. From an empty
// buffer, 5000 bytes are 2500 packets: 2048 fill the first buffer, it is enqueued, and the other
// 452 leave 904 bytes in the next one, which waits for more samples.
void SimpleAudioStreamer::audioDataCallback(const uint8_t* data, uint32_t bytes, uint32_t packets) {
    traceLine(kPacketsFunction, 156, "START");
    // Without a current buffer, because an earlier wait gave up, the same record is tried again
    // here.
    if (outputOpen_ && !dropBlock_ && packets > 0 && (haveCurrent_ || takeCurrentBuffer())) {
        const uint32_t size = bytes / packets;
        uint32_t k = 0;
        while (k < packets && isPlaying_ && !dropBlock_) {
            PlayQueueData& rec = recs_[currentBufferIndex_];
            const uint64_t room = kAudioBufferBytes - rec.bytesFilled;
            if (room < size || rec.packetCount == kMaxPacketDescriptions) {
                enqueueCurrentBuffer();
                if (!haveCurrent_) break;
                continue;  // the new current buffer starts empty
            }
            if (!rec.buffer) {
                dropBlock_ = true;  // this record never got a buffer
                break;
            }
            // A run of packets in one copy; the buffer is ours until it is enqueued.
            const uint32_t n = std::min<uint32_t>(
                {packets - k, uint32_t(room / size), kMaxPacketDescriptions - rec.packetCount});
            std::memcpy(rec.buffer + rec.bytesFilled, data + size_t(k) * size, size_t(n) * size);
            for (uint32_t j = 0; j < n; ++j)
                rec.packetDescs[rec.packetCount + j] = {int64_t(rec.bytesFilled + j * size), 0,
                                                        size};
            rec.bytesFilled += uint64_t(n) * size;
            rec.packetCount += n;
            k += n;
        }
        if (!haveCurrent_) dropBlock_ = true;
    }
    traceLine(kPacketsFunction, 204, "STOP");
}

void SimpleAudioStreamer::enqueueCurrentBuffer() {
    traceLine(kEnqueueFunction, 100, "START");
    PlayQueueData& rec = recs_[currentBufferIndex_];
    syslog(LOG_DEBUG, "Enqueueing %d bytes\n", int(rec.bytesFilled));
    {
        std::lock_guard<std::mutex> g(rec.mutex);
        rec.inUse = true;
        // Set before the output gets the buffer, because its thread may report the buffer before
        // enqueue returns, and a report without this flag is ignored.
        rec.enqueued = true;
    }
    // Not under the record's mutex: the output takes its own lock here.
    const int error =
        output_->enqueue(int(currentBufferIndex_), uint32_t(rec.bytesFilled), rec.packetCount);
    // On failure the samples are discarded but the record stays current and in use, so the caller
    // goes on filling the same buffer from the start.
    if (error != 0) {
        syslog(LOG_DEBUG, "Could not enqueue buffer\n");
        std::lock_guard<std::mutex> g(rec.mutex);
        rec.enqueued = false;
        rec.bytesFilled = 0;
        rec.packetCount = 0;
        traceLine(kEnqueueFunction, 118, "STOP");
        return;
    }
    startQueue();
    // Records are used in a ring, 9 being followed by 0, so the next one is the one handed over
    // longest ago.
    currentBufferIndex_ = (currentBufferIndex_ + 1) % kAudioBufferCount;
    syslog(LOG_DEBUG, "Locking condition 1\n");
    // Cleared first, so it stays false if the wait fails, and the caller then drops the rest of
    // the block.
    haveCurrent_ = false;
    takeCurrentBuffer();
    traceLine(kEnqueueFunction, 149, "STOP");
}

bool SimpleAudioStreamer::takeCurrentBuffer() {
    PlayQueueData& rec = recs_[currentBufferIndex_];
    std::unique_lock<std::mutex> g(rec.mutex);
    if (!isPlaying_) {
        syslog(LOG_DEBUG, "bailing out of enqueueCurrentBuffer (2)\n");
        return false;
    }
    // One fixed deadline for the whole loop: a wake-up that finds the record still in use does not
    // extend the wait.
    const Clock::time_point deadline = Clock::now() + waitBound_;
    while (rec.inUse && isPlaying_) {
        syslog(LOG_DEBUG, "Waiting on in-use buffer\n");
        // A timeout counts only if the record is still in use; one freed at the last moment is
        // taken.
        if (rec.condition.wait_until(g, deadline) == std::cv_status::timeout && rec.inUse) {
            syslog(LOG_DEBUG, "No buffer came free: the rest of the block is dropped\n");
            return false;
        }
    }
    if (!isPlaying_) return false;
    rec.inUse = true;
    rec.bytesFilled = 0;
    rec.packetCount = 0;
    haveCurrent_ = true;
    return true;
}

// Runs on the output's thread and takes only the record's mutex. It must not take the player lock,
// which the feeder holds while it waits for this very report.
void SimpleAudioStreamer::audioQueueOutputCallback(int index) {
    if (index < 0 || index >= kAudioBufferCount) return;
    PlayQueueData& rec = recs_[index];
    std::lock_guard<std::mutex> g(rec.mutex);
    // A late report for a record that has been reset since must not free it while the feeder is
    // filling it.
    if (!rec.enqueued) return;
    rec.enqueued = false;
    rec.inUse = false;
    rec.bytesFilled = 0;
    rec.packetCount = 0;
    rec.condition.notify_all();
}

// Called after each successful enqueue; queueStarted_ lets only the first through to the output
// until stopLocked clears it.
void SimpleAudioStreamer::startQueue() {
    if (queueStarted_) return;
    output_->start();
    queueStarted_ = true;
}

void SimpleAudioStreamer::setPlayQueue(std::unique_ptr<i_audio_output> output) {
    stop();
    std::lock_guard<std::mutex> lock(mPlayLock_);
    stopLocked();
    // The old output is destroyed here with the player lock held. Its thread can still finish a
    // report, since that needs only a record's mutex. A null output is allowed: the next play then
    // reports that there is none.
    output_ = std::move(output);
}

// Like the other getters that take the player lock, this can block while the feeder waits for a
// buffer.
bool SimpleAudioStreamer::queueStarted() const {
    std::lock_guard<std::mutex> lock(mPlayLock_);
    return queueStarted_;
}

void SimpleAudioStreamer::setQueueStarted(bool started) {
    std::lock_guard<std::mutex> lock(mPlayLock_);
    if (!outputOpen_) queueStarted_ = started;
}

uint32_t SimpleAudioStreamer::currentBufferIndex() const {
    std::lock_guard<std::mutex> lock(mPlayLock_);
    return currentBufferIndex_;
}

void SimpleAudioStreamer::setCurrentBufferIndex(uint32_t index) {
    std::lock_guard<std::mutex> lock(mPlayLock_);
    // The modulo keeps the index within the ten records: 12 becomes 2.
    if (!outputOpen_) currentBufferIndex_ = index % kAudioBufferCount;
}

int32_t SimpleAudioStreamer::samplingRate() const {
    std::lock_guard<std::mutex> lock(mPlayLock_);
    return mSamplingRate_;
}
