// The site interface: one per site record; it owns a source, the per-channel
// video pipelines, the audio pipeline, the play clock and two timers. The slot
// order is fixed. Called from the front end's main thread and from inside its
// status callback (on the thread that delivered the record).
#pragma once

#include "core/records.h"

struct _S_VIDEO_STREAM;
struct _S_AUDIO_STREAM;

using video_callback = boost::function<void(_S_VIDEO_STREAM*)>;
using audio_callback = boost::function<void(_S_AUDIO_STREAM*)>;

class i_site {
  public:
    virtual ~i_site() = default;

    virtual bool initialize(void* user, int source_type) = 0;
    virtual void set_video_callback(video_callback callback, void* user) = 0;
    virtual void set_audio_callback(audio_callback callback, void* player) = 0;
    virtual void set_status_callback(result_callback callback, void* user) = 0;
    virtual void reserved6() = 0;
    virtual bool open(const _S_CONNECT_INFO* info) = 0;
    virtual bool close() = 0;
    virtual void release() = 0;
    virtual void open_video(uint32_t mask) = 0;
    virtual void close_video(uint32_t mask) = 0;
    virtual void open_audio(uint32_t mask) = 0;
    virtual void close_audio(uint32_t mask) = 0;
    // type 0 forward, 1 backward, 2 from the first recording, 3 from the last, 4 pause.
    virtual void search_play(int type, int speed, int date, int time, bool dst) = 0;
    virtual void play_from_frame(int type, int speed) = 0;
    // position: 16 bytes out; offset: 64-bit position value out.
    virtual void get_frame_position(uint8_t* position, int64_t* offset) = 0;
    virtual void pause_display(bool pause, int channel, bool flush) = 0;
    virtual void clear_buffer(int channel) = 0;
    virtual int get_play_mode() = 0;
    virtual int get_speed() = 0;
    virtual void seek(int date, int time, bool dst) = 0;
    virtual void get_play_date_time(int* date, int* time) = 0;
    virtual void request_month_records(int date) = 0;
    virtual uint32_t get_month_records(int date) = 0;
    virtual void request_month_pos(int date) = 0;
    virtual uint32_t get_month_pos(int date) = 0;
    virtual bool is_search() = 0;
    virtual void request_day_timetable(int date) = 0;
    virtual void get_day_timetable(int date, void* out) = 0;
    virtual void ptz_command(int channel, int operation,
                             int phase) = 0;  // phase 1 start, 2 repeat, 0 stop
    virtual void relay_command(int on) = 0;
    virtual void reboot() = 0;
    virtual void get_camera_info(void* out) = 0;
    virtual void set_channels(uint8_t value) = 0;
    virtual void ptz_preset(int channel, int mode, int preset) = 0;  // mode 0 go, 1 store
    virtual void get_current_day_timetable(void* out) = 0;
    virtual bool is_waiting_packet() = 0;
    virtual bool is_channel_closed(int channel) = 0;
    virtual void set_channel_value(int channel, int value) = 0;
    virtual bool is_ptz_enabled(int channel) = 0;
    virtual bool is_closed() = 0;
    virtual void request_dvr_info() = 0;
    virtual void get_dvr_info(_S_DVR_INFO* out) = 0;
    virtual int get_state() = 0;
    virtual uint8_t get_user_flag() = 0;
    virtual void set_user_flag(int value) = 0;
    virtual void send_talk_audio(int a, int b, int c, void* pcm, uint32_t length) = 0;
    virtual bool upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) = 0;
    virtual void request_record_range() = 0;
    virtual void get_record_range(_S_REC_TIME_RANGE* out) = 0;
    virtual int get_site_option() = 0;
    virtual void remote_backup(const _S_BACKUP_REQUEST* request) = 0;
    virtual void pos_backup(const _S_BACKUP_REQUEST* request) = 0;
    virtual int reserved54() = 0;
    virtual void set_audio_channel(int channel) = 0;
    virtual void event_search(const _S_BACKUP_REQUEST* request) = 0;
    virtual void two_way_audio(uint8_t on) = 0;
    virtual void request_record_status() = 0;
    virtual void get_record_status(void* out) = 0;
    virtual void panic(uint8_t start) = 0;
    virtual frame_time get_clock() = 0;
    virtual void set_clock(const frame_time& clock) = 0;
    virtual bool is_all_empty() = 0;
    virtual void set_free_run() = 0;
    virtual void clear_free_run() = 0;
};
