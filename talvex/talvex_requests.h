// Every request the client sends to a talvex recorder. A sender fills the fields,
// calls build() and sends buffer() for size() bytes. Integers go big-endian (flag 1);
// packed times and raw fields are copied unchanged; the extra block is always empty.
#pragma once

#include <string>

#include "core/records.h"
#include "talvex/packed_datetime.h"
#include "talvex/talvex_header.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

// A layout class with its command code fixed: the concrete message classes.
template <class Layout, uint32_t Command>
class with_command : public Layout {
  public:
    with_command() : Layout(Command) {}
};

// The user and password fields hold 63 bytes of UTF-8 and the NUL.
constexpr size_t kLoginTextField = 64;
// The upgrade message must fit its build buffer: 40 header bytes and 27 body bytes besides the
// image.
constexpr size_t kMaxImageBytes = kLargeBuildBytes - kHeaderBytes - 27;

enum class login_text { ok, too_long, not_convertible };

// Login, 0x001. Holds the password in clear (the recorders expect it so): never log
// or dump this object or its bytes.
class REQ_TALVEX_LOGIN_PACKET : public TALVEX_HDR_PACKET {
  public:
    REQ_TALVEX_LOGIN_PACKET() : TALVEX_HDR_PACKET(CMD_LOGIN) {}
    // A refused text leaves the login unbuildable: a cut password is never sent.
    login_text set_user(const std::wstring& user) { return set_text(user, user_, user_state_); }
    login_text set_password(const std::wstring& password) {
        return set_text(password, password_, password_state_);
    }
    // False while the user or the password was refused.
    bool build() override;

    uint8_t reserved = 0;
    uint16_t client_code = 0;
    uint8_t connection_kind = 0;  // 1 playback, 0 live

  private:
    static login_text set_text(const std::wstring& text, std::string& field, login_text& state);
    std::string user_;
    std::string password_;
    login_text user_state_ = login_text::ok;
    login_text password_state_ = login_text::ok;
};

// One 32-bit value and the extra block.
class c_value_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    bool build() override;
    uint32_t value = 0;
};

// The extra block only.
class c_empty_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    bool build() override;
};

// One byte, with the extra block or (`bare`) without.
class c_byte_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    bool build() override;
    uint8_t value = 0;

  protected:
    bool bare_ = false;
};
class c_bare_byte_request : public c_byte_request {
  public:
    explicit c_bare_byte_request(uint32_t command) : c_byte_request(command) { bare_ = true; }
};

// Year, month (and for the day table the day) of yyyymmdd, then the extra block.
class c_date_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    void set_date(int32_t date);
    bool build() override;
    uint32_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;

  protected:
    bool with_day_ = false;
};
class c_day_request : public c_date_request {
  public:
    explicit c_day_request(uint32_t command) : c_date_request(command) { with_day_ = true; }
};

// Playback, 0x020.
class c_search_play_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    bool build() override;
    uint8_t play_mode = 0;    // 0 halt, 1 forward, 2 backward
    uint8_t speed_class = 0;  // speed_class_of()
    uint8_t reserved = 0;
    PACKED_DATETIME start;
    uint8_t reserved_block[16] = {};
    uint64_t reserved_2 = 0;
    uint64_t reserved_3 = 0;
};

// PTZ, 0x031.
class c_ptz_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    bool build() override;
    uint32_t ptz_command = 0;
    uint32_t channel = 0;
    uint32_t value = 0;
};

// A "from" and a "to" time; the backups add three carried values.
class c_time_range_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    // Times from the request record, "from" marked as a start time; carried values too.
    void set_request(const _S_BACKUP_REQUEST& request);
    bool build() override;
    PACKED_DATETIME from;
    PACKED_DATETIME to;
    uint64_t value_64 = 0;
    uint32_t value_32 = 0;
    uint8_t value_8 = 0;

  protected:
    bool with_values_ = false;
};
class c_backup_request : public c_time_range_request {
  public:
    explicit c_backup_request(uint32_t command) : c_time_range_request(command) {
        with_values_ = true;
    }
};

// Firmware upgrade, 0x101. The image is not copied: it must outlive build().
class c_upgrade_request : public TALVEX_HDR_PACKET {
  public:
    using TALVEX_HDR_PACKET::TALVEX_HDR_PACKET;
    void set_info(const _S_UPGRADE_INFO& info, const void* image);
    // False, with nothing built, for an image above kMaxImageBytes.
    bool build() override;
    uint8_t kind = 0;
    uint8_t version[10] = {};
    uint32_t value_1 = 0;
    uint32_t value_2 = 0;
    const uint8_t* image = nullptr;
    uint32_t image_length = 0;
};

using REQ_TALVEX_OPEN_VIDEO_PACKET = with_command<c_value_request, CMD_OPEN_VIDEO>;
using REQ_TALVEX_OPEN_AUDIO_PACKET = with_command<c_value_request, CMD_OPEN_AUDIO>;
using REQ_TALVEX_CLOSE_VIDEO_PACKET = with_command<c_value_request, CMD_CLOSE_VIDEO>;
using REQ_TALVEX_CLOSE_AUDIO_PACKET = with_command<c_value_request, CMD_CLOSE_AUDIO>;
using REQ_TALVEX_RELAY_CMD = with_command<c_value_request, CMD_RELAY>;
using REQ_TALVEX_REC_INFO_TIME = with_command<c_empty_request, CMD_REC_INFO_TIME>;
using REQ_TALVEX_DVR_INFO = with_command<c_empty_request, CMD_DVR_INFO>;
using REQ_TALVEX_REC_STATUS_INFO = with_command<c_empty_request, CMD_REC_STATUS_INFO>;
using REQ_TALVEX_REBOOT_CMD = with_command<c_empty_request, CMD_REBOOT>;
using REQ_TALVEX_TWO_WAY = with_command<c_byte_request, CMD_TWO_WAY>;
using REQ_TALVEX_CHANNELSET_CMD = with_command<c_byte_request, CMD_CHANNELSET>;
using REQ_TALVEX_PAUSE_CONTINUE = with_command<c_bare_byte_request, CMD_PAUSE_CONTINUE>;
using REQ_TALVEX_PANIC_START_END = with_command<c_bare_byte_request, CMD_PANIC>;
using REQ_TALVEX_ALIVE = with_command<TALVEX_HDR_PACKET, CMD_ALIVE>;
using REQ_TALVEX_REC_INFO_MONTH = with_command<c_date_request, CMD_REC_INFO_MONTH>;
using REQ_TALVEX_POS_INFO_MONTH = with_command<c_date_request, CMD_POS_INFO_MONTH>;
using REQ_TALVEX_REC_TIME_TABLE = with_command<c_day_request, CMD_REC_TIME_TABLE>;
using REQ_TALVEX_SEARCH_PLAY_PACKET = with_command<c_search_play_request, CMD_SEARCH_PLAY>;
using REQ_TALVEX_PTZ_CMD = with_command<c_ptz_request, CMD_PTZ>;
using REQ_TALVEX_REMOTE_BACKUP = with_command<c_backup_request, CMD_REMOTE_BACKUP>;
using REQ_TALVEX_POS_BACKUP = with_command<c_backup_request, CMD_POS_BACKUP>;
using REQ_TALVEX_EVENT_SEARCH = with_command<c_time_range_request, CMD_EVENT_SEARCH>;
using REQ_TALVEX_UPGRADE = with_command<c_upgrade_request, CMD_UPGRADE>;

// Field values the senders derive from their arguments.
// Bit 31 marks a recorder of the IP model group: its low 16 bits go in both halves.
uint32_t open_video_mask(uint32_t caller_mask);
// 516 switches the relay on (1), 517 off (0), 0 for anything else.
uint32_t relay_action(int on);
// 1 below speed 8, else 10.
uint8_t speed_class_of(int speed);

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
