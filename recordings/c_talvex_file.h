// The source that plays a recording kept in segment files (source type 4).
//
// Threads: every slot is called by the site's threads (main thread, housekeeping
// timer); start runs one reader thread that walks the current segment forwards or
// backwards and calls the site's receivers; stop clears the running flag and joins it.
// The source's reader, the current segment, the cached valid length and the
// per-channel state belong to the reader thread while it runs and to the calling
// thread only while it is stopped. Plays, searches and seeks find their target with
// private readers first and stop only then, so a failure leaves playback running.
// Locks: the pause mutex guards the paused flag; `list_lock_` guards the segment
// list, its cached times and the time table against the calendar slots of another
// thread; masks, mode, speed, running flag and the calendar fields are atomics.
#pragma once

#include <array>
#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/i_source.h"
#include "recordings/i_fileio.h"
#include "recordings/txf_format.h"

struct recorded_file_settings {
    std::string client_code_file = "pid.dat";  // relative: the working directory
};

class c_talvex_file : public i_source {
  public:
    explicit c_talvex_file(recorded_file_settings settings = {});
    c_talvex_file(const c_talvex_file&) = delete;
    c_talvex_file& operator=(const c_talvex_file&) = delete;
    ~c_talvex_file() override;

    void initialize() override;
    // The record's address is the path; a null record fails as a missing path.
    bool open(const _S_CONNECT_INFO* info) override;
    void start() override;
    void stop() override;
    void release() override;
    void set_video_callback(read_video_callback callback) override;
    void set_audio_callback(read_audio_callback callback) override;
    void set_data_callback(bulk_data_callback) override {}
    void set_event_callback(event_callback) override {}
    void set_status_callback(result_callback callback) override;
    void set_site_status_callback(site_result_callback) override {}
    void open_video(uint32_t mask) override;
    void close_video(uint32_t mask) override;
    void open_audio(uint32_t mask) override;
    void close_audio(uint32_t mask) override;
    void keep_alive() override {}
    void pause_resume(int channel, uint8_t flag) override;
    bool is_channel_active(int channel) override;
    void control_channel_playback(int, int, int) override {}
    void play_file(int type, int speed, const uint8_t* position, int64_t offset) override;
    void search_play(int type, int speed, int date, int time, bool dst) override;
    bool is_waiting_packet(int) override { return false; }
    void seek(int date, int time, int flag, bool dst) override;
    void close_channel(int) override {}
    bool is_search() override { return true; }
    bool is_logged_in() override { return false; }
    bool channel_flag(int) override { return false; }
    void request_month_records(int date) override;
    uint32_t get_month_records(int date) override;
    void request_month_pos(int) override {}
    uint32_t get_month_pos(int) override { return 0; }
    void request_day_timetable(int date) override;
    void get_day_timetable(int date, void* out) override;
    void ptz_preset(int, int, int) override {}
    void ptz_command(int, int, int) override {}
    _S_CONNECT_INFO* get_connect_info() override { return nullptr; }
    void request_dvr_info() override {}
    void get_dvr_info(_S_DVR_INFO*) override {}
    uint32_t get_ptz_channels() override { return 0xFFFF; }
    int reserved41() override { return 0; }
    void reserved42() override {}
    void relay_command(int) override {}
    void reboot() override {}
    void get_camera_info(void*) override {}
    void set_channels(uint8_t) override {}
    void request_record_range() override {}
    void get_record_range(_S_REC_TIME_RANGE*) override {}
    bool is_closed() override;
    int get_state() override;
    void send_talk_audio(int, int, int, void*, uint32_t) override {}
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int) override { return false; }
    void remote_backup(const _S_BACKUP_REQUEST*) override {}
    void pos_backup(const _S_BACKUP_REQUEST*) override {}
    int reserved55() override { return 0; }
    int get_site_option() override { return -1; }
    void attach_socket(boost::asio::ip::tcp::socket*) override {}
    void event_search(const _S_BACKUP_REQUEST*) override {}
    void two_way_audio(uint8_t) override {}
    void request_firmware_info() override {}
    void get_firmware_info(void*) override {}
    void request_record_status() override {}
    void get_record_status(void*) override {}
    void reserved64() override {}
    void panic(uint8_t) override {}
    void reserved66() override {}

    // Format operations. The valid data length of the reader's file, its offset kept.
    static int64_t data_size(i_fileio* reader);
    // The time of the file's first (scanning forwards) or last (scanning back) header
    // with a calendar date inside the valid data.
    static bool read_first_time(const std::wstring& path, frame_time& out, bool local);
    static bool read_last_time(const std::wstring& path, frame_time& out, bool local);
    static int decode_client_code(const char chars[4]);
    void read_client_code();
    // The offset of the last segment's last whole key frame's header; -1 when it has none.
    int64_t last_key_frame_offset();
    // Bisects a segment's key-frame headers for the local time `target` (no ms).
    static int64_t find_offset_by_time(const std::wstring& segment, const frame_time& target);

    // What open found: the accepted segments, the current index, the time-table records.
    std::vector<std::wstring> segments();
    int current_segment() const { return current_; }
    size_t time_table_count();

    // The time of the packet where the last search play or seek put the reader (the
    // site's play clock shows it until the first picture); not_a_date_time when that
    // request failed or the packet has no time.
    frame_time playback_start_time() const override { return reader_start_.load(); }

    // Test seam: true once no reader thread runs (or the deadline passed: false).
    bool wait_reader_end(std::chrono::milliseconds timeout);

  protected:
    static constexpr const wchar_t* kCannotFindFile = L"ERR_CANNOTFINDFILE";
    static constexpr const wchar_t* kFileError = L"ERR_FILEERROR";
    static constexpr const wchar_t* kWrongParameter = L"ERR_WRONGPRAMETER";

    struct play_target {
        int index = 0;
        int64_t offset = 0;
    };
    enum class packet_result { next, segment_end, stopped };

    void build_segment_list();
    void load_time_table();
    // Where a play from a position goes; null or the failure key.
    const wchar_t* find_segment(int type, const uint8_t* position, int64_t offset,
                                play_target& out);
    const wchar_t* find_segment_by_time(int date, int time, play_target& out);
    // After stop: the reader opens the target's segment at its offset.
    virtual bool open_segment(const play_target& target);
    // A start after stop reopens the current segment at `at`.
    virtual bool reopen_reader(int64_t at);
    bool open_reader_at(int index, int64_t offset);
    // False (and the failure reported) when the target's segment cannot be opened.
    bool reposition_and_play(const play_target& target, int status);
    // The time of the packet at the target; not_a_date_time when it has none.
    frame_time time_at(const play_target& target);

    bool on_reader_thread() const;
    void join_reader();
    void run_reader();
    virtual void read_forward();
    virtual void read_backward();
    // Closes the reader, resets the per-channel state and opens segment `index`.
    bool switch_segment(int index);
    bool open_next_segment();
    bool open_previous_segment();
    bool pause_wait();
    packet_result forward_packet(const txf::packet_header& h, int64_t at, uint8_t* buffer);
    packet_result backward_packet(const txf::packet_header& h, int64_t at, uint8_t* buffer);
    bool read_payload(int64_t at, const txf::payload& p, uint8_t* buffer);
    void deliver_video(const txf::packet_header& h, const frame_time& time, uint8_t* data);
    // Audio goes on at speed 1 only, on the audio channels asked for.
    bool audio_wanted(const txf::packet_header& h) const;
    void deliver_audio(const txf::packet_header& h, uint8_t* buffer);
    // The first 512-byte block from `from` walking forward (blocks ending at or before
    // `limit`) or backward (down to `floor`) whose header `take` accepts; -1 when none.
    static int64_t scan_blocks(i_fileio* r, int64_t from, int64_t limit, bool backward,
                               const std::function<bool(const txf::packet_header&)>& take,
                               int64_t floor = 0, int64_t chunk = 64 * 1024);
    // The last key-frame header whose video lies inside the first `valid` bytes; -1 when
    // there is none.
    static int64_t last_whole_key_frame(i_fileio* r, int64_t valid);
    // The first header with a calendar date inside the first `valid` bytes; -1 when none.
    static int64_t first_dated_header(i_fileio* r, int64_t valid);
    static bool read_edge_time(const std::wstring& path, frame_time& out, bool local, bool last);
    void reset_channels();
    std::wstring segment_name(int index);

    // A successful open: the state and the statuses 0 and 1.
    void announce_open();
    void send_status(int type, _S_RESULT_VALUE* value);
    void report_failure(const wchar_t* key);

    const recorded_file_settings settings_;
    read_video_callback video_callback_;
    read_audio_callback audio_callback_;
    result_callback status_callback_;
    std::atomic<bool> running_{false};
    std::unique_ptr<boost::thread> thread_;
    std::atomic<uint32_t> video_mask_{0};
    i_fileio* reader_ = nullptr;
    boost::mutex pause_lock_;
    boost::condition_variable pause_cond_;
    bool paused_ = false;  // under pause_lock_
    std::atomic<frame_time> reader_start_{frame_time(boost::posix_time::not_a_date_time)};
    std::atomic<int> mode_{-1};
    std::atomic<int> speed_{1};
    std::wstring path_;
    std::array<frame_time, kMaxChannels> base_time_;
    std::array<int64_t, kMaxChannels> key_position_{};
    std::array<uint8_t, kMaxChannels> need_key_{};
    int current_ = 0;
    int64_t valid_ = 0;           // valid data length of the open segment
    int64_t resume_offset_ = -1;  // where a start without reposition reopens
    std::atomic<uint32_t> month_mask_{0};
    std::atomic<int> month_key_{0};
    std::atomic<int> stored_day_{0};
    std::atomic<uint32_t> audio_mask_{0};
    std::atomic<bool> opened_{false};
    int client_code_ = -1;

    std::mutex list_lock_;
    std::vector<std::wstring> segments_;
    std::vector<frame_time> first_times_;  // local, with ms; not_a_date_time: unreadable
    frame_time first_time_;                // the earliest readable of first_times_
    frame_time last_time_;                 // local last time of the last segment that has one
    std::wstring table_base_, extension_;
    std::array<uint8_t, txf::kTableHeaderBytes> table_header_{};
    std::vector<uint8_t> table_records_;
    size_t table_count_ = 0;

    std::mutex end_lock_;
    std::condition_variable end_cond_;
    bool reader_busy_ = false;  // under end_lock_
};
