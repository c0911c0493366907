// The site of talvex network recorders: one source, up to sixteen video
// pipelines, one audio pipeline, the play clock and two timers.
// Threads: the main thread calls every operation; the source's I/O thread runs
// the three receivers and, through the status callback, open_video, search_play
// and friends; each pipeline worker runs frame_shown; the clock and housekeeping
// ticks run on their timer threads.
// Locks: flow_lock_ orders the changes of flow_controlled_ (pause/continue are sent under
// it; a receiver reads the flag first without it);
// play_lock_ makes each search_play one change of mode, speed, interval and clock
// timer with its request (no callback, tick or receiver takes it; timer_lock_ nests
// inside it); timer_lock_ orders closing_ with every stop and restart of the clock timer;
// channel_lock_ serialises pipeline creation, start and stop and the video sink;
// status_lock_ guards the status sink; talk_lock_ the talk encoder and buffer.
// Masks, modes, flags and the play clock are single atomics. The play clock is written by
// the clock tick (each write against the value it read, so another writer wins), the
// pipelines' pacing and resynchronisation, open, set_clock, and each jump (search_play of
// types 2 and 3, seek), which shows where the jump lands until its first picture arrives.
#pragma once

#include <array>
#include <atomic>
#include <boost/function.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/i_site.h"
#include "core/i_source.h"
#include "core/site_timer.h"
#include "media/site_pipelines.h"
#include "media/site_ticks.h"
#include "media/video_pipeline.h"
#include "talvex/playback_start.h"

class i_transformA;
class i_codec_a;

class c_talvex_network_site : public i_site {
  public:
    // Frame interval of the clock timer.
    static constexpr int kFrameIntervalMs = 30;
    static constexpr int kHousekeepingMs = 500;
    // Flow control: pause at this many queued frames per open channel, continue at `kResume`.
    // On playback connections each queue holds at most twice the pause point and 128 MiB
    // (site_pipelines::network_bound says why).
    static constexpr int kFlowPausePerChannel = site_ticks::kFlowPausePerChannel;
    static constexpr int kFlowResumePerChannel = site_ticks::kFlowResumePerChannel;
    // The audio receiver drops blocks while the audio pipeline holds more than this.
    static constexpr int kAudioQueueLimit = 9;

    // Test seams. Empty makers mean the real ones (create_source type 3,
    // create_transform_v kind 0); site_timer_seams adds the timers' own.
    struct seams : site_timer_seams {
        boost::function<i_source*()> make_source;
        boost::function<i_transformV*()> make_pipeline;
    };

    c_talvex_network_site();
    explicit c_talvex_network_site(seams s);
    ~c_talvex_network_site() override;
    c_talvex_network_site(const c_talvex_network_site&) = delete;
    c_talvex_network_site& operator=(const c_talvex_network_site&) = delete;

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
    void request_month_pos(int date) override;
    uint32_t get_month_pos(int date) override;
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
    void set_channel_value(int channel, int value) override;
    bool is_ptz_enabled(int channel) override;
    bool is_closed() override;
    void request_dvr_info() override;
    void get_dvr_info(_S_DVR_INFO* out) override;
    int get_state() override;
    uint8_t get_user_flag() override { return user_flag_.load(); }
    void set_user_flag(int value) override { user_flag_.store(static_cast<uint8_t>(value)); }
    void send_talk_audio(int a, int b, int c, void* pcm, uint32_t length) override;
    bool upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) override;
    void request_record_range() override;
    void get_record_range(_S_REC_TIME_RANGE* out) override;
    int get_site_option() override;
    void remote_backup(const _S_BACKUP_REQUEST* request) override;
    void pos_backup(const _S_BACKUP_REQUEST* request) override;
    int reserved54() override { return 0; }
    void set_audio_channel(int channel) override;
    void event_search(const _S_BACKUP_REQUEST* request) override;
    void two_way_audio(uint8_t on) override;
    void request_record_status() override;
    void get_record_status(void* out) override;
    void panic(uint8_t start) override;
    frame_time get_clock() override;
    void set_clock(const frame_time& clock) override { clock_.store(clock); }
    bool is_all_empty() override;
    void set_free_run() override { free_run_.store(true); }
    void clear_free_run() override { free_run_.store(false); }

    // The timer ticks, public so that tests can drive them.
    void clock_tick(float elapsed_ms);
    void housekeeping_tick(float elapsed_ms);
    // What the clock timer runs (or, with manual ticks, would run).
    bool clock_timer_running();
    int clock_timer_period();
    bool housekeeping_timer_running();
    // The stored play clock (get_clock prefers the pipelines' frame times).
    frame_time stored_clock() const { return clock_.load(); }

  private:
    // Receivers bound into the source and the pipelines.
    void receive_video(_S_READ_V_STREAM* frame);
    void receive_audio(_S_READ_A_STREAM* block);
    void receive_status(_S_RESULT* result);
    void frame_shown(int channel);

    i_transformV* pipeline(int channel) const { return pipelines_[channel].load(); }
    int open_channel_count() const;
    // Bounds the pipelines of the open channels for that many channels (under channel_lock_).
    void apply_queue_bounds(uint32_t open_mask);
    int queued_frames();
    int play_date();
    // Where a jump lands: the time the source asks the recorder for (the first recorded
    // time, the last less 10 s, a seek held inside the range; without a range the date and
    // time given). Unset when that is no calendar time.
    frame_time jump_target(talvex_playback::start_kind kind, int date, int time);

    seams seams_;
    std::atomic<uint8_t> user_flag_{0};
    i_source* source_ = nullptr;
    site_pipelines::pipeline_array pipelines_{};
    i_transformA* audio_ = nullptr;

    std::recursive_mutex talk_lock_;
    i_codec_a* talk_encoder_ = nullptr;
    std::vector<uint8_t> talk_buffer_;

    std::recursive_mutex flow_lock_;
    std::atomic<bool> flow_controlled_{false};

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
    std::atomic<bool> logged_in_seen_{false};
    std::atomic<int> selected_audio_{-1};
    std::atomic<bool> free_run_{false};

    std::mutex play_lock_;
    std::mutex timer_lock_;
    bool closing_ = false;
    site_timer clock_timer_{seams_, [this](float elapsed) { clock_tick(elapsed); }};
    site_timer housekeeping_timer_{seams_.manual_ticks,
                                   [this](float elapsed) { housekeeping_tick(elapsed); }};

    // Housekeeping accumulators, touched only by the housekeeping tick and open.
    float total_ms_ = 0;
    float keep_alive_ms_ = 0;
    float day_check_ms_ = 0;
    float day_refresh_ms_ = 0;
    float spare_ms_ = 0;

    std::mutex channel_lock_;
    video_callback video_sink_;
    void* video_user_ = nullptr;
};
