// The video pipeline of one channel: a queue of frame copies, a worker that
// decodes them in order, paces them against the play clock and hands each
// picture to the sink.
// A decoder starts each group fed out of order from a clean state: it is flushed before the
// first frame pushed after a clear or a jump, at a change of direction, at a serial that steps
// back, before each key frame of backward play and where the bound's dropping ends. A decoder
// that reorders pictures holds some back until later frames come: each picture is shown with
// the record of the held frame the play reaches first (its time, pacing and position), so the
// times shown follow on whether the frames are stamped in coding or in showing order, and the
// pictures still held where a group ends are drained and shown first, but for those of the
// position a jump left.
// Threads: push from the source's thread; pause, clear, mark_jump, set_* and the getters
// from any thread; start and stop from the owner (serialised by control_lock_);
// the worker runs the decoder, the pacing and both callbacks, holding no lock.
// Locks: queue_lock_ guards queue_, spare_, worker_waits_, jump_pending_ and the bound's
// fields (bound_, queued_bytes_, dropping_, peak_, dropped_), and orders the worker's
// check-and-store of last_time_ against clear; data_ready_ signals queue_;
// pause_lock_ with resumed_ orders pause(false) and stop against the worker's pause wait;
// hold_lock_ with hold_wake_ orders the wakes of a held frame against its wait;
// position_lock_ guards the position copies. The flags, both frame times and
// the play clock's value are single atomics.
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/i_site.h"
#include "core/records.h"
#include "media/video_stream.h"

class i_codec_v;

class c_transformV;

// The site's play clock: written by its clock tick and by workers that
// resynchronise it, read everywhere. A worker holding a frame that is not yet due
// sleeps until the store that releases it, so every writer wakes the holders it
// releases; a store costs one extra atomic load while nothing is held.
// Locks: holders_lock_ guards holders_ and is taken before a pipeline's hold_lock_.
class play_clock {
  public:
    explicit play_clock(frame_time t = frame_time()) : now_(t) {}
    play_clock(const play_clock&) = delete;
    play_clock& operator=(const play_clock&) = delete;

    frame_time load() const { return now_.load(); }
    void store(const frame_time& t);
    // Stores `t` and returns the clock it replaced.
    frame_time exchange(const frame_time& t);
    // Stores `t` only while the clock still reads `expected`; otherwise false, with
    // `expected` the clock as another writer left it.
    bool compare_exchange(frame_time& expected, const frame_time& t);

  private:
    // Wakes the holders that `t` releases.
    void wake_released(const frame_time& t);
    friend class c_transformV;
    struct holder {
        c_transformV* pipe;
        frame_time time;  // of the held frame
        bool backward;
    };
    void add_holder(c_transformV* pipe, const frame_time& t, bool backward);
    void remove_holder(c_transformV* pipe);

    std::atomic<frame_time> now_;
    static_assert(std::atomic<frame_time>::is_always_lock_free,
                  "the play clock is one 64-bit atomic");
    std::atomic<int> holder_count_{0};
    std::mutex holders_lock_;
    std::vector<holder> holders_;
};

using drained_callback = boost::function<void(int channel)>;

// How far a pipeline's queue may grow, in frames and in bytes of frame data; 0 leaves that
// measure unbounded (both 0: the unbounded queue a pipeline is made with). Past the bound
// the pipeline drops incoming frames up to a key frame and takes frames again from the
// first key frame that arrives once the queue is at or below half the bound in both
// measures, so its decoder never sees a group without its start.
struct queue_bound {
    int frames = 0;
    int64_t bytes = 0;
};

class i_transformV {
  public:
    virtual ~i_transformV() = default;
    virtual void start(video_callback sink, drained_callback drained, void* user, int channel,
                       int decoder_type) = 0;
    virtual void stop() = 0;
    // Copies the frame into the queue; a stopped pipeline refuses it.
    virtual void push(const _S_READ_V_STREAM* frame) = 0;
    virtual int queued() = 0;
    // While paused no picture is shown, not even of the frame the worker has in hand: the
    // resume goes on with the frames queued after it. A picture already on its way to the
    // sink when the pause comes is not waited for.
    virtual void pause(bool pause) = 0;
    // Empties the queue; the next frame pushed starts afresh, as after mark_jump.
    virtual void clear() = 0;
    // The source jumped (a play or a seek landed): the decoder starts clean at the next frame
    // pushed. Frames queued already stay.
    virtual void mark_jump() = 0;
    virtual int last_frame_id() = 0;
    virtual void set_clock(play_clock* clock) = 0;
    virtual bool is_waiting() = 0;
    virtual frame_time last_time() = 0;
    virtual void request_clock_sync() = 0;
    virtual bool clock_sync_requested() = 0;
    virtual bool is_idle() = 0;
    virtual void set_pacing(bool pacing) = 0;
    virtual void get_frame_position(uint64_t* a, uint64_t* b, uint64_t* c) = 0;
    virtual void set_value(int channel, int value) = 0;
    // Any thread; frames queued already stay, the bound applies to the next pushes. Lifted
    // while dropping, the dropping ends at the next key frame.
    virtual void set_bound(const queue_bound& bound) = 0;
};

// Pacing a frame at time t against clock c (both valid points).
// Frames at least this far ahead of the clock are held.
constexpr int64_t kPaceAheadMs = 240;
// Late frames inside this window (times the speed) leave the clock alone.
constexpr int64_t kPaceWindowMs = 960;
// A clock pulled to a late frame lands this far before it, at speeds below 2.
constexpr int64_t kPaceResyncMs = 480;
constexpr int kPaceStepMs = 10;
// A held frame looks at the clock at least this often; the clock store that
// releases it, and clear, pause, resume, stop and set_clock, wake it at once.
constexpr int kPaceHoldCheckMs = 500;

struct pace_step {
    bool hold = false;        // wait one step and ask again
    bool move_clock = false;  // store `clock` into the play clock
    frame_time clock;
};
pace_step pace_frame(frame_time t, frame_time c, bool backward, int speed);
// Whether a frame at t is held at clock c (pace_frame's `hold`, which the speed does not change).
bool pace_holds(frame_time t, frame_time c, bool backward);

class c_transformV : public i_transformV {
  public:
    using sleep_function = boost::function<void(int ms)>;
    using decoder_maker = boost::function<i_codec_v*()>;
    // Where a frame writes the play clock: its resync, or the move of its pacing.
    enum class clock_write { resync, pace };
    using clock_write_hook = boost::function<void(clock_write)>;

    c_transformV();
    ~c_transformV() override;
    c_transformV(const c_transformV&) = delete;
    c_transformV& operator=(const c_transformV&) = delete;

    void start(video_callback sink, drained_callback drained, void* user, int channel,
               int decoder_type) override;
    void stop() override;
    void push(const _S_READ_V_STREAM* frame) override;
    int queued() override;
    void pause(bool pause) override;
    void clear() override;
    void mark_jump() override;
    int last_frame_id() override { return last_frame_id_.load(std::memory_order_relaxed); }
    void set_clock(play_clock* clock) override;
    bool is_waiting() override { return waiting_.load(std::memory_order_relaxed); }
    frame_time last_time() override { return last_time_.load(); }
    void request_clock_sync() override { sync_requested_.store(true); }
    bool clock_sync_requested() override { return sync_requested_.load(); }
    bool is_idle() override { return idle_.load(); }
    void set_pacing(bool pacing) override { pacing_.store(pacing); }
    void get_frame_position(uint64_t* a, uint64_t* b, uint64_t* c) override;
    void set_value(int channel, int value) override;
    void set_bound(const queue_bound& bound) override;

    // The most the queue held since start (frames and bytes, each its own peak), and the
    // frames the bound refused.
    queue_bound queue_peak();
    uint64_t dropped();

    // Test seam: how a pacing step waits (default: until the clock releases the frame or
    // something else ends the hold, see kPaceHoldCheckMs). Set while stopped.
    void set_sleep(sleep_function sleep) { sleep_ = std::move(sleep); }
    // Test seam: makes each decoder (default: create_codec_v kind 0). Set while stopped.
    void set_decoder_maker(decoder_maker maker) { make_decoder_ = std::move(maker); }
    // Test seam: runs on the worker after a frame was found not flushed and before it writes
    // the play clock, where a clear and a jump may come. Set while stopped.
    void set_clock_write_hook(clock_write_hook hook) { before_clock_write_ = std::move(hook); }

  private:
    struct queued_frame;

    // Where a group ends before a frame: its held pictures are shown (drain), or left with
    // the position a jump left (drop).
    enum class group_end : uint8_t { none, drain, drop };

    void run();
    void recycle(std::unique_ptr<queued_frame> frame);
    void show(std::unique_ptr<queued_frame> frame);
    void fill_record(const queued_frame& frame, _S_VIDEO_STREAM* record) const;
    void decode(std::unique_ptr<queued_frame> frame);
    void end_group(group_end end);
    // Finishes the held frame the play reaches first, with the picture the decoder gave next
    // or, null, as one that gives none any more.
    void finish_first(const _S_VIDEO_STREAM* picture);
    // What follows a frame's decode: its times, pacing, position and, with `picture`, the sink.
    void finish(queued_frame& frame, const _S_VIDEO_STREAM* picture);
    // Whether the frame needs another decoder (a new size is stored); remake_decoder makes it.
    bool needs_new_decoder(const queued_frame& frame);
    void remake_decoder(const queued_frame& frame);
    void pace(frame_time t, bool backward, int speed);
    void wait_for_clock(play_clock* clock, frame_time t, bool backward, uint64_t seen);
    void wake_hold();
    void reset_previous_time();
    // Whether a pushed frame joins the queue under the bound (call under queue_lock_);
    // `began` tells that it opened a dropping episode.
    bool admit(int32_t length, bool key, bool* began);
    friend class play_clock;  // calls wake_hold

    std::mutex control_lock_;
    i_codec_v* decoder_ = nullptr;
    video_callback sink_;
    drained_callback drained_;
    void* user_ = nullptr;
    std::atomic<int> channel_{0};  // also read by push, for its log line
    sleep_function sleep_;
    decoder_maker make_decoder_;
    clock_write_hook before_clock_write_;

    std::mutex queue_lock_;
    std::condition_variable data_ready_;
    std::deque<std::unique_ptr<queued_frame>> queue_;
    // queue_'s size, set under queue_lock_ with every change: queued() takes no lock, as the
    // site's flow check asks every channel for it on every frame.
    std::atomic<int> queue_size_{0};
    // Frames shown or cleared, kept for reuse so the steady path allocates nothing.
    static constexpr size_t kSpareFrames = 8;
    std::vector<std::unique_ptr<queued_frame>> spare_;
    bool worker_waits_ = false;  // the worker sleeps on data_ready_
    queue_bound bound_;
    int64_t queued_bytes_ = 0;   // frame data in queue_
    bool dropping_ = false;      // in an episode: waiting for a key frame at or below half
    bool jump_pending_ = false;  // the next frame pushed starts afresh
    queue_bound peak_;
    uint64_t dropped_ = 0;

    std::mutex pause_lock_;
    std::condition_variable resumed_;

    // A held frame's wait: wakes_ counts the events that end it (changed under hold_lock_).
    std::mutex hold_lock_;
    std::condition_variable hold_wake_;
    std::atomic<uint64_t> wakes_{0};

    std::atomic<bool> paused_{false};
    // Counts pause(true) of a display that was showing: a frame taken before one is not shown.
    std::atomic<uint64_t> pauses_{0};
    static constexpr uint64_t kTakenPaused = ~uint64_t{0};  // a frame taken while paused
    std::atomic<bool> started_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> sync_requested_{false};
    std::atomic<bool> idle_{false};
    std::atomic<bool> pacing_{true};
    std::thread worker_;

    std::atomic<int> last_frame_id_{-1};
    std::atomic<play_clock*> clock_{nullptr};
    std::atomic<frame_time> last_time_;
    std::atomic<frame_time> previous_time_;
    // Counts clear and pause(false): each resets previous_time_, and a frame taken before one
    // sets neither the clock nor last_time_. clear counts and resets last_time_ under
    // queue_lock_; the worker writes the clock by compare-exchange against what it read
    // before its check, so a jump's write in between wins.
    std::atomic<uint64_t> resets_{0};
    int64_t last_serial_ = -1;   // worker's: of the frame finished last
    int64_t taken_serial_ = -1;  // worker's: of the frame taken last
    int last_backward_ = -1;     // worker's: the direction of the frame before, -1 at start
    group_end pending_end_ = group_end::none;  // worker's: before the next frame decoded
    // Worker's: frames decoded whose pictures the decoder may still give, in decoding order.
    std::deque<std::unique_ptr<queued_frame>> held_;

    std::mutex position_lock_;
    uint8_t position_block_[16] = {};
    uint64_t positions_[2] = {~0ull, ~0ull};

    int32_t stored_width_ = -1;  // size the current decoder was made for (worker's)
    int32_t stored_height_ = -1;
    std::atomic<int> stored_value_{0};
};

// Kind 0 makes a stopped c_transformV into *out; other kinds leave *out. Always true.
bool create_transform_v(i_transformV** out, int kind);
// Deletes *p when not null (stop it first); does not clear *p. Always true.
bool release_transform_v(i_transformV** p);
