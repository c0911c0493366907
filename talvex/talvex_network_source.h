// The TCP client of one talvex recorder (source type 3).
// Threads: the owner's thread calls initialize/open/stop/release and the requests; the
// network service's I/O thread runs every completion, the dispatcher and all callbacks
// except the keep-alive loss status, which comes on the thread calling keep_alive() (or on
// the I/O thread when the receive loop's end is the loss).
// Locks: conn_lock_ guards the sockets, the relay reply, the send queue and the writes of
// closed_ with state_; drop_lock_ guards paused_ and after_continue_; answers_lock_ guards the
// stored answers and the day table; play_lock_ makes a playback request one decision, and is
// the only one held while another (the connection or answers lock) is taken. No callback is
// called while any is held.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/client_code.h"
#include "core/network_source_base.h"
#include "talvex/playback_start.h"
#include "talvex/talvex_answers.h"
#include "talvex/talvex_framer.h"
#include "talvex/talvex_stream.h"

// Deployment settings of the source; tests point the relay at a loopback port.
struct talvex_source_settings {
    relay_settings relay;
    uint16_t default_client_code = 1;          // sent when pid.dat is absent
    std::string client_code_file = "pid.dat";  // relative: the working directory
};

// A keep-alive tick with this many misses before it reports the connection lost.
constexpr int kKeepAliveMissLimit = 31;
// Talk audio is sent once this much has gathered; the accumulator holds twice that.
constexpr size_t kTalkSendBytes = 1024;
constexpr size_t kTalkBufferBytes = 2048;

class c_talvex_network_source : public c_network_source_base {
  public:
    explicit c_talvex_network_source(talvex_source_settings settings = {});
    ~c_talvex_network_source() override;

    void initialize() override;
    bool open(const _S_CONNECT_INFO* info) override;
    void start() override;
    void release() override;
    void set_data_callback(bulk_data_callback callback) override { data_cb_ = callback; }
    void set_site_status_callback(site_result_callback callback) override {
        site_status_cb_ = callback;
    }
    void open_video(uint32_t mask) override;
    void close_video(uint32_t mask) override;
    void open_audio(uint32_t mask) override;
    void close_audio(uint32_t mask) override;
    void keep_alive() override;
    void pause_resume(int channel, uint8_t flag) override;
    bool is_channel_active(int) override { return true; }
    void control_channel_playback(int, int, int) override {}
    void play_file(int, int, const uint8_t*, int64_t) override {}
    void search_play(int type, int speed, int date, int time, bool dst) override;
    bool is_waiting_packet(int) override { return awaiting_answer(); }
    void seek(int date, int time, int flag, bool dst) override;
    void close_channel(int) override {}
    bool is_logged_in() override { return logged_in_; }
    bool channel_flag(int) override { return false; }
    void request_month_records(int date) override;
    uint32_t get_month_records(int date) override;
    void request_month_pos(int date) override;
    uint32_t get_month_pos(int date) override;
    void request_day_timetable(int date) override;
    void get_day_timetable(int date, void* out) override;
    void ptz_preset(int channel, int mode, int preset) override;
    void ptz_command(int channel, int operation, int phase) override;
    void request_dvr_info() override;
    void get_dvr_info(_S_DVR_INFO* out) override;
    uint32_t get_ptz_channels() override { return ptz_mask_; }
    void relay_command(int on) override;
    void reboot() override;
    void get_camera_info(void* out) override;
    void set_channels(uint8_t value) override;
    void request_record_range() override;
    void get_record_range(_S_REC_TIME_RANGE* out) override;
    void send_talk_audio(int a, int b, int c, void* data, uint32_t length) override;
    bool upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) override;
    void remote_backup(const _S_BACKUP_REQUEST* request) override;
    void pos_backup(const _S_BACKUP_REQUEST* request) override;
    int reserved55() override { return 0; }
    int get_site_option() override { return info_.search; }
    void event_search(const _S_BACKUP_REQUEST* request) override;
    void two_way_audio(uint8_t on) override;
    void request_firmware_info() override {}
    void get_firmware_info(void*) override {}
    void request_record_status() override;
    void get_record_status(void* out) override;
    void reserved64() override {}
    void panic(uint8_t start) override;
    void reserved66() override {}

    // The text of a failed answer: the login table for the login answer, else empty.
    static std::wstring error_text(uint32_t command, uint32_t code);

    // The receive path without a socket (tests, the fuzz target): `data` goes where the
    // socket's reads put it, in reads as large as the socket's may be, and is framed, judged
    // and dispatched before this returns.
    // Call it from one thread, on a source that has no connection.
    void receive_bytes(const uint8_t* data, size_t size);

  private:
    using tx_framer = NAMESPACE_TALVEX_NETWORK_PACKET::c_talvex_framer;

    void read_client_code();
    bool lookup_relay();
    void on_relay_reply(const relay_outcome& outcome) override;
    void report_relay_failure(const boost::system::error_code& ec);
    void on_connect(uint64_t generation, const boost::system::error_code& ec) override;
    // False when the user or password cannot travel whole (too long, not convertible).
    bool send_login();
    // Asks the socket for whatever it holds, up to the framer's read-ahead room.
    // The receive loop of the connection of `generation`.
    void read_more(uint64_t generation);
    void on_read(uint64_t generation, const boost::system::error_code& ec, size_t n);
    // Dispatches every whole message the framer holds for the connection of `generation`;
    // false once reading ended.
    bool take_messages(uint64_t generation);
    void after_read_error() override;
    // Acts on the framer's verdict on new bytes; true while reading goes on (closed or an
    // earlier connection's: no more).
    bool on_framed(uint64_t generation, tx_framer::result framed);
    // Stops the event loop too: a talvex source is opened again on a fresh service.
    void close_connection() override;

    void dispatch_answer(const uint8_t* message, size_t length);
    void dispatch_known(uint32_t command, const uint8_t* message, size_t length);
    void on_stream_data(const uint8_t* message, size_t length);
    void on_video_frame(const NAMESPACE_TALVEX_NETWORK_PACKET::VIDEO_HEADER& frame);
    bool drop_frame(int channel, int frame_type);
    template <class Answer>
    bool decode(Answer& answer, const uint8_t* message, size_t length);
    void report_site(int type, int code, const _S_RESULT_VALUE* detail, bool with_address);
    void report_failure(uint32_t command, uint32_t result, int channel, bool site = false,
                        bool with_address = false);
    enum site_report { SITE_NONE, SITE_ADDRESS, SITE_EMPTY };
    // Success {type, 1} or the failure status of `result`, and the site status if asked.
    void report_result(uint32_t command, uint32_t result, int type, int channel = -1,
                       site_report site = SITE_NONE);
    template <class Answer>
    bool store(Answer& stored, Answer& fresh, const uint8_t* message, size_t length);
    void on_bulk_answer(const uint8_t* message, size_t length, int type);

    bool can_send();
    // A request whose answer is awaited: waiting until an answer comes.
    void await_answer();
    bool awaiting_answer() const { return answered_.load() != requested_.load(); }
    void place_in_recorded_range(int& date, int& time, talvex_playback::start_kind kind);
    void send_search_play(int wire_mode, int speed, int date, int time, bool dst);
    void send_value(uint32_t command, uint32_t value);
    // A request of no fields, or of one byte, sent only when connected.
    template <class Request>
    void send_request(uint8_t value = 0);
    template <class Request>
    void send_time_range(const _S_BACKUP_REQUEST* from_to);
    void send_month_request(uint32_t command, int date, bool skip_when_held);

    const talvex_source_settings settings_;

    bulk_data_callback data_cb_;
    site_result_callback site_status_cb_;

    // The receive buffer, on the I/O thread only (or the caller of receive_bytes).
    tx_framer framer_;

    // Stream state, I/O thread only.
    int32_t codec_kind_ = -1;
    uint8_t stream_flag_ = 0;
    struct channel_params {
        int32_t width = 0;
        int32_t height = 0;
        uint8_t title[NAMESPACE_TALVEX_NETWORK_PACKET::kTitleBlockBytes] = {};
    };
    std::array<channel_params, kMaxChannels> params_{};
    uint8_t audio_codec_ = 0;
    uint32_t audio_rate_code_ = 0;
    uint8_t audio_format_a_ = 0;
    uint8_t audio_format_b_ = 0;
    std::array<uint8_t, kMaxChannels> awaiting_key_{};

    std::recursive_mutex drop_lock_;
    std::array<uint8_t, kMaxChannels> paused_{};
    std::array<uint8_t, kMaxChannels> after_continue_{};

    // Requests that await an answer, and how many of them an answer has ended (written on
    // the I/O thread and by open): two counts, so that no answer's end of the wait can
    // overwrite a request made meanwhile.
    std::atomic<uint64_t> requested_{0};
    std::atomic<uint64_t> answered_{0};
    std::atomic<uint32_t> ptz_mask_{0};
    std::atomic<bool> logged_in_{false};
    int32_t vendor_code_ = -1;

    std::mutex answers_lock_;
    NAMESPACE_TALVEX_NETWORK_PACKET::ANS_TALVEX_DVR_INFO dvr_info_;
    NAMESPACE_TALVEX_NETWORK_PACKET::ANS_TALVEX_REC_INFO_TIME record_range_;
    NAMESPACE_TALVEX_NETWORK_PACKET::ANS_TALVEX_REC_STATUS_INFO record_status_;
    NAMESPACE_TALVEX_NETWORK_PACKET::ANS_TALVEX_CAMERA_INFO camera_info_;
    std::vector<uint8_t> day_table_;

    // Main-thread request state. play_lock_ makes each search_play and seek one decision
    // over the play mode and speed with the request it sends.
    std::mutex play_lock_;
    std::atomic<int32_t> play_mode_{0};
    std::atomic<int32_t> speed_{0};
    std::atomic<int32_t> month_key_{0};
    std::atomic<uint32_t> record_days_{0};
    std::atomic<uint32_t> pos_days_{0};
    std::atomic<int32_t> last_close_audio_{0};
    std::array<uint8_t, kTalkBufferBytes> talk_{};
    size_t talk_count_ = 0;
};
