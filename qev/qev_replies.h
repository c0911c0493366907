// The replies and notices a qev recorder sends besides stream data. parse() takes one
// whole message (header included) and returns the bytes it used, or -1 when a fixed
// part does not fit; after -1 the fields are unusable, so a receiver that keeps a
// reply parses into a fresh object (or a copy of the kept one) and keeps it on success.
// Every read is bounded by the received bytes and the header's body length.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"
#include "qev/qev_header.h"
#include "qev/qev_object.h"

namespace NAMESPACE_QEV_OBJECTS {

constexpr int kMaxChannelInfo = 16;

// Three version bytes, kept unchanged.
class VERSION : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint8_t bytes[3] = {};
};

// The recorder's network settings: decoded and kept, read by nobody. 48 + a + b bytes.
class NETWORK_INFO_EX : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    uint8_t value_0 = 0;
    uint32_t host_values[5] = {};  // host order
    uint16_t value_21 = 0;
    uint16_t host_value_23 = 0;
    std::string text_a;
    uint8_t value_27a = 0;
    std::string text_b;
    uint16_t value_30ab = 0;
    uint8_t block[16] = {};  // host order
};

// One channel of the recorder information, 25 + n bytes.
class CHANNEL_INFO_EX : public c_qev_object {
  public:
    int parse(const uint8_t* bytes, size_t length) override;
    // Block byte 4: the channel's state value; byte 5: non-zero with PTZ.
    uint8_t state() const { return block[4]; }
    bool has_ptz() const { return block[5] != 0; }
    std::string name;
    uint8_t block[7] = {};
    uint8_t host_block[16] = {};
};

}  // namespace NAMESPACE_QEV_OBJECTS

namespace NAMESPACE_QEV_NETWORK_PACKET {

constexpr size_t kDayMinutes = 1440;
constexpr int kChannels = 16;

// Day recording table, 0xAA040004. Each whole entry replaces its channel's row; entries
// naming a channel above 15 are skipped; a count larger than the body holds stops at the
// last whole entry. Returns the bytes used (13 for a count of 0).
class REPLY_QEV_RECORDEDINFO_DAY : public QEV_HDR_PACKET {
  public:
    REPLY_QEV_RECORDEDINFO_DAY() : QEV_HDR_PACKET(REPLY_DAY_TABLE) {}
    int parse(const uint8_t* bytes, int length) override;
    const uint8_t* row(int channel) const { return &table[channel * kDayMinutes]; }
    uint8_t entry_count = 0;
    std::vector<uint8_t> table = std::vector<uint8_t>(kChannels * kDayMinutes);
};

// Recorder information, 0xAA07000F. -1 when the fixed part or the network object does
// not fit. At most 16 channel entries are decoded, each only while whole, and entries
// this reply does not fill keep the values they had: parse into a copy of the kept reply.
class REPLY_QEV_DVR_INFO : public QEV_HDR_PACKET {
  public:
    REPLY_QEV_DVR_INFO() : QEV_HDR_PACKET(REPLY_DVR_INFO) {}
    int parse(const uint8_t* bytes, int length) override;

    uint8_t signal_type = 0;  // 0: 30 frames per second, other: 25
    uint32_t value_1 = 0;
    uint32_t value_5 = 0;
    uint8_t channel_count = 0;  // as sent, even above 16
    uint8_t model = 0;          // body offset 10
    uint8_t value_11 = 0;
    uint8_t value_12 = 0;
    uint32_t value_13 = 0;
    uint8_t value_17 = 0;
    uint8_t value_18 = 0;
    uint16_t value_19 = 0;
    uint8_t host_block[12] = {};
    NAMESPACE_QEV_OBJECTS::VERSION version_1;
    NAMESPACE_QEV_OBJECTS::VERSION version_2;
    NAMESPACE_QEV_OBJECTS::NETWORK_INFO_EX network;
    NAMESPACE_QEV_OBJECTS::CHANNEL_INFO_EX channels[NAMESPACE_QEV_OBJECTS::kMaxChannelInfo];
    int channels_decoded = 0;  // by the last parse
    uint8_t trailer[16] = {};  // host order; kept when every entry and it were whole
};

// Firmware information, 0xAA07000A: -1 for a body under 8 bytes.
class REPLY_QEV_FW_INFO : public QEV_HDR_PACKET {
  public:
    REPLY_QEV_FW_INFO() : QEV_HDR_PACKET(REPLY_FW_INFO) {}
    int parse(const uint8_t* bytes, int length) override;
    uint16_t value_0 = 0;  // host order
    uint8_t value_2 = 0;
    uint8_t value_3 = 0;  // also the channel of its status record
    uint8_t model = 0;    // 21: the "Varlo" family, 20: "Aprenn"
    uint8_t rest[3] = {};
};

constexpr uint8_t kModelVarlo = 21;
constexpr uint8_t kModelAprenn = 20;

// The channels 0-15 whose information entry marks PTZ (entries never filled count as 0).
uint32_t ptz_channels(const REPLY_QEV_DVR_INFO& dvr);

// Writes the qev fields of the recorder-information record from the kept replies, and
// only those: block 1 (the family text and a zero, only when `firmware` names one),
// block 2 bytes 1-3, channel count, model byte, PTZ mask, values 1 and 2, signal type
// and value 2 (the channels whose state value is not 1).
void fill_dvr_info(const REPLY_QEV_DVR_INFO& dvr, uint32_t ptz_mask,
                   const REPLY_QEV_FW_INFO* firmware, _S_DVR_INFO& out);

// Decoders over one whole message (header included), shared by the socket path and
// the fuzz target.

// The channel byte that begins the body of a channel-bearing reply: 0-15, or -1 when
// the body is empty or the byte names no channel.
int reply_channel(const uint8_t* message, size_t length);

// The month reply's mask; false when the body holds fewer than 4 bytes.
bool decode_month_mask(const uint8_t* message, size_t length, uint32_t& mask);

// A recorder notification as an event record {kind, date, time, value_1 channel bits,
// value_2 value}; false when it makes none: not a notice, a status other than 1, a kind
// without a record, or a body lacking a byte its row reads.
bool decode_notice(const uint8_t* message, size_t length, _S_EVENT_RECORD& out);

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
