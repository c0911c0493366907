// The TCP client of one qev recorder (source type 2).
// Threads: the owner's thread calls initialize/open/stop/release and the requests; the
// network service's I/O thread (made by initialize, joined by release) runs every
// completion, the dispatcher, the stream-data handler and every callback except the
// keep-alive loss status, which comes on the thread calling keep_alive() (or on the I/O
// thread when the receive loop's end is the loss).
// Locks: conn_lock_ (core/network_source_base.h) guards the sockets, the send queue and the
// writes of closed_ with state_; replies_lock_ guards the stored recorder and firmware replies;
// tables_lock_ the month mask, the day table and their request queues. No code holds two of them,
// and no callback runs while any is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/network_source_base.h"
#include "qev/qev_container.h"
#include "qev/qev_replies.h"

// Deployment settings of the source; tests point the relay at a loopback port.
struct qev_source_settings {
    relay_settings relay;
    // Vendor codes of pid.dat with a login byte of their own.
    std::vector<std::pair<int, uint8_t>> client_codes{{1, 0x02}, {2, 0x03}, {7, 0x05}};
    uint8_t default_client_code = 0x01;        // every other vendor code
    uint8_t no_file_client_code = 0x00;        // pid.dat absent
    std::string client_code_file = "pid.dat";  // relative: the working directory
};

// Keep-alive ticks without a keep-alive reply before the seventh reports the loss.
constexpr int kQevKeepAliveMisses = 6;
// Requested months and days waiting for their replies; the oldest goes when full.
constexpr size_t kQevPendingTables = 32;
// The receive buffer is kept between messages up to this capacity.
constexpr size_t kQevKeptBufferBytes = 1024 * 1024;

// The month or day requests waiting for their replies, in the order sent, by the table each
// asks for. Replies come in request order but name no table, and a recorder may leave a
// request unanswered, so a reply answers one of those waiting, not surely the oldest.
class c_qev_table_requests {
  public:
    void asked(int32_t table);
    // Takes one request off for a reply that came; true when the reply is surely for the
    // table asked last: every request still waiting asks for it. Any other reply might be a
    // late one for another table and is not shown. Asking the last table again makes the
    // next reply sure, so after an unanswered request a new table waits one more ask instead
    // of staying blank for the rest of the connection.
    bool answered();
    int32_t last() const { return last_; }
    void clear();

  private:
    std::deque<int32_t> waiting_;
    int32_t last_ = 0;
};

class c_qev_network_source : public c_network_source_base {
  public:
    explicit c_qev_network_source(qev_source_settings settings = {});
    ~c_qev_network_source() override;

    void initialize() override;
    bool open(const _S_CONNECT_INFO* info) override;
    void start() override;
    void release() override;
    void set_data_callback(bulk_data_callback) override {}
    void set_site_status_callback(site_result_callback) override {}
    // One channel (0-15), not a mask.
    void open_video(uint32_t channel) override;
    void close_video(uint32_t channel) override;
    void open_audio(uint32_t) override {}
    void close_audio(uint32_t) override {}
    void keep_alive() override;
    // -1: every channel.
    void pause_resume(int channel, uint8_t flag) override;
    bool is_channel_active(int channel) override;
    void control_channel_playback(int mode, int speed, int value) override;
    void play_file(int, int, const uint8_t*, int64_t) override {}
    void search_play(int, int, int, int, bool) override {}
    // -1: any channel.
    bool is_waiting_packet(int channel) override;
    void seek(int date, int time, int value, bool dst) override;
    void close_channel(int channel) override;
    bool is_logged_in() override { return false; }
    bool channel_flag(int channel) override;
    void request_month_records(int date) override;
    uint32_t get_month_records(int date) override;
    void request_month_pos(int) override {}
    uint32_t get_month_pos(int) override { return 0; }
    void request_day_timetable(int date) override;
    void get_day_timetable(int date, void* out) override;
    void ptz_preset(int channel, int mode, int preset) override;
    void ptz_command(int channel, int operation, int phase) override;
    void request_dvr_info() override;
    void get_dvr_info(_S_DVR_INFO* out) override;
    uint32_t get_ptz_channels() override { return ptz_channels_; }
    void relay_command(int) override {}
    void reboot() override {}
    void get_camera_info(void*) override {}
    void set_channels(uint8_t) override {}
    void request_record_range() override {}
    void get_record_range(_S_REC_TIME_RANGE*) override {}
    void send_talk_audio(int, int, int, void*, uint32_t) override {}
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int) override { return false; }
    void remote_backup(const _S_BACKUP_REQUEST*) override {}
    void pos_backup(const _S_BACKUP_REQUEST*) override {}
    int reserved55() override { return 0; }
    int get_site_option() override { return -1; }
    void event_search(const _S_BACKUP_REQUEST*) override {}
    void two_way_audio(uint8_t) override {}
    void request_firmware_info() override;
    void get_firmware_info(void* out) override;
    void request_record_status() override {}
    void get_record_status(void*) override {}
    void reserved64() override {}
    void panic(uint8_t) override {}
    void reserved66() override {}

    // The client-code byte the login carries for a pid.dat vendor code (-1: no file).
    static uint8_t client_code_for(const qev_source_settings& settings, int vendor_code);
    // Handles one whole message as the receive loop would (tests, the fuzz target); call it
    // from one thread, on a source without a connection's I/O under way.
    void dispatch_reply(const uint8_t* message, size_t length);

  private:
    struct channel_state {
        std::atomic<uint8_t> running{0};
        std::atomic<uint8_t> end_of_data{0};
        std::atomic<uint8_t> reply_pending{0};
        std::atomic<uint8_t> open_failed{0};
        std::atomic<uint8_t> wait_key_frame{0};
        std::atomic<uint8_t> gate_set{0};
        // I/O thread only.
        frame_time gate_time;
        uint8_t video_stream = 0xFF;
        uint8_t audio_stream = 0xFF;
        frame_time base_time;
        std::string title;
        int32_t sample_rate = 0;
        int32_t format_a = 0;
        int32_t format_b = 0;
    };

    void read_client_code();
    bool lookup_relay();
    void on_relay_reply(const relay_outcome& outcome) override;
    void on_connect(uint64_t generation, const boost::system::error_code& ec) override;
    bool send_login();
    // The receive loop of the connection of `generation`.
    void read_header(uint64_t generation);
    void on_header(uint64_t generation, const boost::system::error_code& ec);
    void on_body(uint64_t generation, const boost::system::error_code& ec);
    void dispatch_channel_reply(uint32_t command, uint32_t status, int ch);
    void on_device_event(const uint8_t* message, size_t length);
    void on_stream_data(uint32_t status, const uint8_t* message, size_t length);
    void on_header_unit(channel_state& c, const NAMESPACE_QEV_OBJECTS::HEADERUNIT& unit);
    void on_data_unit(int ch, const NAMESPACE_QEV_OBJECTS::DATAUNIT& unit);
    void on_video_unit(int ch, const NAMESPACE_QEV_OBJECTS::DATAUNIT& unit);
    void on_dvr_info(const uint8_t* message, size_t length);
    void on_firmware_info(uint32_t status, const uint8_t* message, size_t length);
    void on_day_table(bool ok, const uint8_t* message, size_t length);
    void on_month_mask(bool ok, const uint8_t* message, size_t length);
    using c_network_source_base::send;
    template <size_t N>
    void send(const std::array<uint8_t, N>& bytes) {
        send(bytes.data(), N);
    }
    void send_open_channel(int ch, uint8_t playback, uint32_t date, uint32_t time, uint8_t dst);
    void send_play(int ch, int mode, int speed, uint32_t value);
    bool logged_in();
    void report_text(int type, int code, const std::wstring& text, uint32_t status, int channel);
    void report_status(int type, int code, uint32_t status, int channel);
    void report_login();

    const qev_source_settings settings_;
    bool released_ = false;

    // The receive loop's buffers, on the I/O thread only.
    uint8_t header_[NAMESPACE_QEV_NETWORK_PACKET::kHeaderBytes] = {};
    std::vector<uint8_t> message_;

    int32_t vendor_code_ = -1;
    std::atomic<int32_t> play_mode_{0};
    std::atomic<int32_t> speed_{1};
    std::atomic<uint32_t> open_mask_{0};
    std::atomic<uint32_t> ptz_channels_{0};
    std::array<channel_state, kMaxChannels> channels_;

    std::mutex replies_lock_;
    NAMESPACE_QEV_NETWORK_PACKET::REPLY_QEV_DVR_INFO dvr_info_;
    NAMESPACE_QEV_NETWORK_PACKET::REPLY_QEV_FW_INFO fw_info_;
    bool has_fw_info_ = false;

    std::mutex tables_lock_;
    c_qev_table_requests month_requests_;  // by month, yyyymm
    uint32_t month_mask_ = 0;
    int32_t month_ = 0;                  // yyyymm of the stored mask
    c_qev_table_requests day_requests_;  // by date, yyyymmdd
    std::vector<uint8_t> day_table_ = std::vector<uint8_t>(kDayTableBytes);
};
