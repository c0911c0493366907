// The site of qev network recorders: one qev source, up to sixteen video
// pipelines, one audio pipeline, the play clock and two timers.
// Threads: the main thread calls every operation; the source's I/O thread runs
// on_video_frame, on_audio_frame and on_status and, through the front end's login
// reaction inside the status callback, open_video (and possibly search_play); each
// pipeline's decode worker runs on_frame_shown; the clock timer thread runs
// on_play_timer; the housekeeping timer thread runs on_status_timer, and with it the
// source's keep_alive and its keep-alive loss status.
// Locks: flow_lock_ (not recursive) guards held_ and is held while the pause and
// continue requests go to the source (before the source's connection lock, never the
// reverse); channel_lock_ serialises open_video and close_video, pipeline creation,
// start and stop, guards the video sink, and is held while seek writes the date, time
// and dst of the source's connection record, which the source's open_video reads;
// play_lock_ makes each search_play one change of mode, speed, period and clock timer;
// timer_lock_ (inside play_lock_) orders closing_ with every stop and start of the clock
// timer; status_lock_ guards the status sink. Under flow_lock_ or channel_lock_ no status
// sink or pipeline callback is called, and under flow_lock_ no thread is joined.
// Masks, mode, speed, flags, the current day and the play clock are single atomics. The
// play clock is written by the clock tick (each write against the value it read, so another
// writer wins), the pipelines' pacing and resynchronisation, open, close, set_clock, and
// each jump (seek, and search_play of types 2 and 3), which shows the date and time it seeks
// to until its first picture arrives.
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
#include "media/video_pipeline.h"

class i_transformA;

class c_qev_network_site : public i_site {
  public:
    // The clock tick's period at speed 1 (times -speed in slow play).
    static constexpr int kClockPeriodMs = 30;
    // The clock period of fast play (speed 2 and above).
    static constexpr int kFastPeriodMs = 1000;
    static constexpr int kHousekeepingMs = 500;
    // Flow control per channel: pause at this many queued frames, continue at `kFlowResume`.
    // A recorder may ignore the pause: each queue holds at most twice this and 128 MiB
    // (site_pipelines::network_bound says why).
    static constexpr int kFlowPause = 60;
    static constexpr int kFlowResume = 30;
    // The audio receiver drops blocks while the audio pipeline holds more than this.
    static constexpr int kAudioQueueLimit = 9;

    // Test seams. Empty makers mean the real ones (create_source type 2,
    // create_transform_v kind 0); site_timer_seams adds the timers' own.
    struct seams : site_timer_seams {
        boost::function<i_source*()> make_source;
        boost::function<i_transformV*()> make_pipeline;
    };

    c_qev_network_site();
    explicit c_qev_network_site(seams s);
    // Runs close and release (both harmless when done already).
    ~c_qev_network_site() override;
    c_qev_network_site(const c_qev_network_site&) = delete;
    c_qev_network_site& operator=(const c_qev_network_site&) = delete;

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
    void play_from_frame(int, int) override {}
    void get_frame_position(uint8_t*, int64_t*) override {}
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
    void relay_command(int on) override;
    void reboot() override;
    void get_camera_info(void* out) override;
    void set_channels(uint8_t value) override;
    void ptz_preset(int channel, int mode, int preset) override;
    void get_current_day_timetable(void* out) override;
    bool is_waiting_packet() override;
    bool is_channel_closed(int channel) override;
    void set_channel_value(int, int) override {}
    bool is_ptz_enabled(int channel) override;
    bool is_closed() override;
    void request_dvr_info() override;
    void get_dvr_info(_S_DVR_INFO* out) override;
    int get_state() override;
    uint8_t get_user_flag() override { return user_flag_.load(); }
    void set_user_flag(int value) override { user_flag_.store(static_cast<uint8_t>(value)); }
    void send_talk_audio(int, int, int, void*, uint32_t) override {}
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int) override { return false; }
    // The protocol has no recording-range request: the recorder information stands in.
    void request_record_range() override { request_dvr_info(); }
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
    void set_free_run() override { free_run_.store(true); }
    void clear_free_run() override { free_run_.store(false); }

    // The timer ticks (clock timer thread, housekeeping thread), public so tests drive them.
    void on_play_timer(float elapsed_ms);
    void on_status_timer(float elapsed_ms);
    // What the clock timer runs (or, with manual ticks, would run).
    bool clock_timer_running();
    int clock_timer_period();
    bool housekeeping_timer_running();

  private:
    // Receivers bound into the source and the pipelines.
    void on_video_frame(_S_READ_V_STREAM* frame);
    void on_audio_frame(_S_READ_A_STREAM* block);
    void on_status(_S_RESULT* result);
    void on_frame_shown(int channel);

    i_transformV* pipeline(int channel) const { return pipelines_[channel].load(); }
    int play_date();
    // Releases a held channel: the "off" line and a continue (call under flow_lock_).
    void release_hold(int channel);
    // Stops a playback channel whose recording ended and whose queue is empty, once.
    void stop_ended_channel(int channel);
    void stop_audio_pipeline();
    // The seek itself; a `jump` shows the date and time it seeks to on the play clock.
    void seek_to(int date, int time, bool dst, bool jump);

    seams seams_;
    std::atomic<uint8_t> user_flag_{0};
    i_source* source_ = nullptr;
    site_pipelines::pipeline_array pipelines_{};
    i_transformA* audio_ = nullptr;

    std::mutex flow_lock_;
    std::array<bool, kMaxChannels> held_{};  // flow control paused the channel's stream

    play_clock clock_;
    std::atomic<bool> resync_{false};

    std::mutex status_lock_;
    result_callback status_sink_;
    void* status_user_ = nullptr;
    void* initialize_user_ = nullptr;  // stored, not used

    std::atomic<uint32_t> open_video_mask_{0};
    std::atomic<uint32_t> audio_mask_{0};
    std::atomic<uint32_t> display_paused_mask_{0};  // channels paused by pause_display(true)
    std::atomic<uint32_t> stop_sent_mask_{0};       // end of data answered with a stop
    std::atomic<int> play_mode_{0};
    std::atomic<int> speed_{1};
    std::atomic<int> clock_period_{kClockPeriodMs};
    std::atomic<int> current_day_{-1};
    std::atomic<int> selected_audio_{-1};
    std::atomic<bool> free_run_{false};

    std::mutex play_lock_;
    std::mutex timer_lock_;
    bool closing_ = false;
    site_timer clock_timer_{seams_, [this](float elapsed) { on_play_timer(elapsed); }};
    site_timer housekeeping_timer_{seams_.manual_ticks,
                                   [this](float elapsed) { on_status_timer(elapsed); }};

    // Housekeeping counters: touched only by the housekeeping tick, and by open
    // once that timer is stopped.
    float keep_alive_ms_ = 0;   // the 3000 ms step
    float spare_ms_ = 0;        // the 500 ms step
    float day_refresh_ms_ = 0;  // the 30000 ms step

    std::mutex channel_lock_;
    video_callback video_sink_;
    void* video_user_ = nullptr;
};
