// The stream-source interface: a source produces frames and status records for
// its site, over a recorder protocol or from recorded files. The slot order is
// fixed. Each implementation's header says which thread calls back.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "core/records.h"

class i_source {
  public:
    virtual ~i_source() = default;

    virtual void initialize() = 0;
    virtual bool open(const _S_CONNECT_INFO* info) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void release() = 0;
    virtual void set_video_callback(read_video_callback callback) = 0;
    virtual void set_audio_callback(read_audio_callback callback) = 0;
    virtual void set_data_callback(bulk_data_callback callback) = 0;
    virtual void set_event_callback(event_callback callback) = 0;
    virtual void set_status_callback(result_callback callback) = 0;
    virtual void set_site_status_callback(site_result_callback callback) = 0;
    virtual void open_video(uint32_t mask) = 0;
    virtual void close_video(uint32_t mask) = 0;
    virtual void open_audio(uint32_t mask) = 0;
    virtual void close_audio(uint32_t mask) = 0;
    virtual void keep_alive() = 0;
    virtual void pause_resume(int channel, uint8_t flag) = 0;  // flag 0 pause, 1 continue
    virtual bool is_channel_active(int channel) = 0;
    virtual void control_channel_playback(int mode, int speed, int value) = 0;
    // position: 16-byte block of the frame record; offset: its 64-bit position value.
    virtual void play_file(int type, int speed, const uint8_t* position, int64_t offset) = 0;
    virtual void search_play(int type, int speed, int date, int time, bool dst) = 0;
    virtual bool is_waiting_packet(int channel) = 0;
    virtual void seek(int date, int time, int flag, bool dst) = 0;
    virtual void close_channel(int channel) = 0;
    virtual bool is_search() = 0;
    virtual bool is_logged_in() = 0;
    virtual bool channel_flag(int channel) = 0;
    virtual void request_month_records(int date) = 0;
    virtual uint32_t get_month_records(int date) = 0;
    virtual void request_month_pos(int date) = 0;
    virtual uint32_t get_month_pos(int date) = 0;
    virtual void request_day_timetable(int date) = 0;
    virtual void get_day_timetable(int date, void* out) = 0;  // kDayTableBytes
    virtual void ptz_preset(int channel, int mode, int preset) = 0;
    virtual void ptz_command(int channel, int operation, int phase) = 0;
    virtual _S_CONNECT_INFO* get_connect_info() = 0;
    virtual void request_dvr_info() = 0;
    virtual void get_dvr_info(_S_DVR_INFO* out) = 0;
    virtual uint32_t get_ptz_channels() = 0;
    virtual int reserved41() = 0;
    virtual void reserved42() = 0;
    virtual void relay_command(int on) = 0;
    virtual void reboot() = 0;
    virtual void get_camera_info(void* out) = 0;  // kCameraInfoBytes
    virtual void set_channels(uint8_t value) = 0;
    virtual void request_record_range() = 0;
    virtual void get_record_range(_S_REC_TIME_RANGE* out) = 0;
    virtual bool is_closed() = 0;
    virtual int get_state() = 0;  // source_state
    virtual void send_talk_audio(int a, int b, int c, void* data, uint32_t length) = 0;
    virtual bool upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) = 0;
    virtual void remote_backup(const _S_BACKUP_REQUEST* request) = 0;
    virtual void pos_backup(const _S_BACKUP_REQUEST* request) = 0;
    virtual int reserved55() = 0;
    virtual int get_site_option() = 0;
    virtual void attach_socket(boost::asio::ip::tcp::socket* socket) = 0;
    virtual void event_search(const _S_BACKUP_REQUEST* request) = 0;
    virtual void two_way_audio(uint8_t on) = 0;
    virtual void request_firmware_info() = 0;
    virtual void get_firmware_info(void* out) = 0;
    virtual void request_record_status() = 0;
    virtual void get_record_status(void* out) = 0;  // kRecordStatusWords uint32
    virtual void reserved64() = 0;
    virtual void panic(uint8_t start) = 0;
    virtual void reserved66() = 0;

    // Where the last search play or seek put the reading, for a source that has put it
    // there once the call returns (a recorded-file source); unset for one that only sends
    // the request and for a request that failed.
    virtual frame_time playback_start_time() const { return frame_time(); }
};

// States reported by i_source::get_state and i_site::get_state.
enum source_state : int {
    SOURCE_IDLE = 0,
    SOURCE_CLOSED = 1,  // closed or failed
    SOURCE_CONNECTING = 2,
    SOURCE_LOGGED_IN = 3,
};
