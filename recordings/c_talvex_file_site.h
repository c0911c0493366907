// The site that plays recorded files from disk (site kind 1): one recorded-file
// source, sixteen video pipelines made at initialize, one audio pipeline, the
// play clock and two timers (30 ms clock tick, 500 ms housekeeping tick).
// Threads: the main thread calls every operation, also from inside its status
// callback (on the reader thread); the source's reader thread runs the video,
// audio and status receivers; each pipeline worker runs frame_shown, the audio
// worker audio_shown; the clock tick and the housekeeping tick (flow check,
// keep-alive step, lag report to the status sink) run on their timer threads.
// Locks: flow_lock_ guards flow_controlled_ and the audio stall count (pause and
// continue are sent under it, but never the source's seek, search or play, which
// join the reader whose receivers take it); timer_lock_ orders closing_ with every
// stop and restart of the clock timer; play_lock_ makes each reposition one change
// of mode, speed and clock timer with its request (timer_lock_ nests inside it);
// channel_lock_ serialises starting, stopping and releasing the pipelines (release
// and a second initialize close first, so no timer, reader or worker outlives the source);
// status_lock_ guards the status sink. Masks, modes, flags and the play clock
// are single atomics; the accumulators belong to the housekeeping tick. The play clock
// is written by the clock tick (each write against the value it read, so another writer
// wins), the pipelines' pacing and resynchronisation, open, set_clock, and each jump
// ("first", "last", seek), which shows where the reader was put until its first picture.
#pragma once

#include <array>
#include <atomic>
#include <boost/function.hpp>
#include <cstdint>
#include <mutex>

#include "core/i_site.h"
#include "core/i_source.h"
#include "core/site_timer.h"
#include "media/site_pipelines.h"
#include "media/site_ticks.h"
#include "media/video_pipeline.h"

class i_transformA;

class c_talvex_file_site : public i_site {
  public:
    static constexpr int kFrameIntervalMs = 30;
    static constexpr int kHousekeepingMs = 500;
    // Clock tick: a gap to the pipelines' frames beyond this moves the clock.
    static constexpr int64_t kCatchUpMs = 2000;
    // The audio receiver refuses blocks while the audio pipeline holds more than this,
    // and engages flow control once it holds this many.
    static constexpr int kAudioQueueLimit = 49;
    // Flow control releases only once the audio queue is down to this.
    static constexpr int kAudioResumeBlocks = 24;
    // Housekeeping ticks in a row in which the audio sink took no block while more than
    // kAudioResumeBlocks waited, after which it counts as stalled and stops holding
    // video back until it drains.
    static constexpr int kAudioStallTicks = 2;

    // Test seams. Empty makers mean the real ones (create_source of the type given
    // to initialize, 4 for 0; create_transform_v kind 0); site_timer_seams adds the
    // timers' own.
    struct seams : site_timer_seams {
        boost::function<i_source*(int source_type)> make_source;
        boost::function<i_transformV*()> make_pipeline;
    };

    c_talvex_file_site();
    explicit c_talvex_file_site(seams s);
    ~c_talvex_file_site() override;
    c_talvex_file_site(const c_talvex_file_site&) = delete;
    c_talvex_file_site& operator=(const c_talvex_file_site&) = delete;

    bool initialize(void* user, int source_type) override;
    void set_video_callback(video_callback callback, void* user) override;
    void set_audio_callback(audio_callback callback, void* player) override;
    void set_status_callback(result_callback callback, void* user) override;
    void reserved6() override {}
    bool open(const _S_CONNECT_INFO* info) override;
    bool close() override;
    void release() override;
    void open_video(uint32_t mask) override;
    void close_video(uint32_t mask) override;
    void open_audio(uint32_t mask) override;
    void close_audio(uint32_t mask) override;
    void search_play(int type, int speed, int date, int time, bool dst) override;
    void play_from_frame(int type, int speed) override;
    void get_frame_position(uint8_t* position, int64_t* offset) override;
    void pause_display(bool pause, int channel, bool flush) override;
    void clear_buffer(int channel) override;
    int get_play_mode() override;
    int get_speed() override;
    void seek(int date, int time, bool dst) override;
    void get_play_date_time(int* date, int* time) override;
    void request_month_records(int date) override;
    uint32_t get_month_records(int date) override;
    void request_month_pos(int) override {}
    uint32_t get_month_pos(int) override { return 0; }
    bool is_search() override;
    void request_day_timetable(int date) override;
    void get_day_timetable(int date, void* out) override;
    void ptz_command(int channel, int operation, int phase) override;
    void relay_command(int) override {}
    void reboot() override {}
    void get_camera_info(void*) override {}
    void set_channels(uint8_t) override {}
    void ptz_preset(int channel, int mode, int preset) override;
    void get_current_day_timetable(void* out) override;
    bool is_waiting_packet() override;
    bool is_channel_closed(int channel) override;
    void set_channel_value(int, int) override {}
    bool is_ptz_enabled(int) override { return false; }
    bool is_closed() override;
    void request_dvr_info() override {}
    void get_dvr_info(_S_DVR_INFO* out) override;
    int get_state() override;
    uint8_t get_user_flag() override { return user_flag_.load(); }
    void set_user_flag(int) override {}
    void send_talk_audio(int, int, int, void*, uint32_t) override {}
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int) override { return false; }
    void request_record_range() override {}
    void get_record_range(_S_REC_TIME_RANGE*) override {}
    int get_site_option() override { return -1; }
    void remote_backup(const _S_BACKUP_REQUEST*) override {}
    void pos_backup(const _S_BACKUP_REQUEST*) override {}
    int reserved54() override { return 0; }
    void set_audio_channel(int channel) override;
    void event_search(const _S_BACKUP_REQUEST*) override {}
    void two_way_audio(uint8_t) override {}
    void request_record_status() override {}
    void get_record_status(void*) override {}
    void panic(uint8_t) override {}
    frame_time get_clock() override { return clock_.load(); }
    void set_clock(const frame_time& clock) override { clock_.store(clock); }
    bool is_all_empty() override;
    void set_free_run() override {}
    void clear_free_run() override {}

    // The timer ticks, public so that tests can drive them.
    void clock_tick(float elapsed_ms);
    void housekeeping_tick(float elapsed_ms);
    // What the clock timer runs (or, with manual ticks, would run).
    bool clock_timer_running();
    int clock_timer_period();
    bool housekeeping_timer_running();
    // The last lag verdict of a channel (false for one out of range).
    bool is_lagging(int channel) const;
    bool is_flow_controlled();
    // Test seam: the blocks the audio pipeline holds (0 without one).
    int audio_queued();
    // Frames queued in the open channels' pipelines (0 without a source).
    int queued_frames();

    // The receivers the source and the pipelines call, public so that tests can
    // call them directly.
    void receive_video(_S_READ_V_STREAM* frame);
    void receive_audio(_S_READ_A_STREAM* block);
    void receive_status(_S_RESULT* result);
    void frame_shown(int channel);

  private:
    void audio_shown();
    i_transformV* pipeline(int channel) const { return pipelines_[channel].load(); }
    int open_channel_count() const;
    int play_date();
    // Flow control, under flow_lock_: engage sends the pause when `full`.
    void engage_if_full(bool resend);
    bool flow_full();
    void release_if_drained();
    bool audio_counts() const;  // the selected channel's queue holds video back
    // Before a reposition: lift flow control, sending the continue when it was engaged.
    void lift_flow_control();
    // Restarts the clock timer by the speed rule (stopped at speed 0 and for type 4).
    void restart_clock_timer(int type, int speed);
    void send_lag_report();

    seams seams_;
    std::atomic<uint8_t> user_flag_{0};
    i_source* source_ = nullptr;
    site_pipelines::pipeline_array pipelines_{};
    i_transformA* audio_ = nullptr;

    std::recursive_mutex flow_lock_;
    // Written under flow_lock_; the per-frame receivers read it first without the lock.
    std::atomic<bool> flow_controlled_{false};
    int audio_full_ticks_ = 0;  // under flow_lock_
    // Search plays, seeks and plays from a frame under way: housekeeping sends no pause.
    std::atomic<int> repositioning_{0};
    struct repositioning {
        explicit repositioning(std::atomic<int>& n) : count(n) { ++count; }
        ~repositioning() { --count; }
        std::atomic<int>& count;
    };
    std::atomic<uint64_t> audio_handed_{0};  // blocks the audio sink took
    uint64_t audio_handed_seen_ = 0;         // under flow_lock_: as of the last tick
    std::atomic<bool> audio_stalled_{false};

    play_clock clock_;
    std::atomic<bool> clock_resync_{false};

    std::mutex status_lock_;
    result_callback status_sink_;
    void* status_user_ = nullptr;
    void* initialize_user_ = nullptr;

    std::atomic<uint32_t> open_video_mask_{0};
    std::atomic<uint32_t> audio_mask_{0};
    std::atomic<uint32_t> display_paused_mask_{0};  // channels paused by pause_display(true)
    std::atomic<int> play_mode_{0};
    std::atomic<int> speed_{0};
    std::atomic<int> frame_interval_{kFrameIntervalMs};
    std::atomic<int> current_day_{0};
    std::atomic<int> selected_audio_{-1};
    std::array<std::atomic<bool>, kMaxChannels> lagging_{};

    std::mutex play_lock_;
    std::mutex timer_lock_;
    bool closing_ = false;
    site_timer clock_timer_{seams_, [this](float elapsed) { clock_tick(elapsed); }};
    site_timer housekeeping_timer_{seams_.manual_ticks,
                                   [this](float elapsed) { housekeeping_tick(elapsed); }};

    // Housekeeping accumulators, touched only by the housekeeping tick.
    float keep_alive_ms_ = 0;
    float lag_ms_ = 0;

    std::mutex channel_lock_;
};
