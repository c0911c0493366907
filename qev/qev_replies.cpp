/*
 * Decodes whole recorder messages in two ways. The reply classes walk a cursor from begin_parse()
 * to end_parse() and pass nested objects to take_object(), where the object reads with its own
 * cursor before the reply's cursor steps over the bytes used. The free decoders use no cursor:
 * body_of() bounds the body once, and they index into it after checking its length. Parsed
 * recorder information then feeds ptz_channels() and fill_dvr_info(), which look at all 16 channel
 * entries because an earlier reply may have filled some of them.
 */
#include "qev/qev_replies.h"

#include <algorithm>
#include <cstring>

namespace NAMESPACE_QEV_OBJECTS {

int VERSION::parse(const uint8_t* data, size_t length) {
    attach(data, length);
    get_bytes(bytes, sizeof bytes);
    // position() is evaluated before finish() runs; this order matters because finish() drops the
    // view the position belongs to.
    return finish(position());
}

// The layout mixes big-endian and host-order numbers, so the order is switched between fields. A
// read uses the order set last, so moving one across a switch changes its value. Texts of 3 and 5
// bytes make the object 48 + 3 + 5 = 56 bytes long.
int NETWORK_INFO_EX::parse(const uint8_t* data, size_t length) {
    attach(data, length);
    set_big_endian(true);
    value_0 = get_u8();
    set_big_endian(false);
    for (auto& v : host_values) v = get_u32();
    set_big_endian(true);
    value_21 = get_u16();
    set_big_endian(false);
    host_value_23 = get_u16();
    set_big_endian(true);
    get_text(text_a, get_u16());
    value_27a = get_u8();
    get_text(text_b, get_u16());
    value_30ab = get_u16();
    get_bytes(block, sizeof block);
    return finish(position());
}

int CHANNEL_INFO_EX::parse(const uint8_t* data, size_t length) {
    attach(data, length);
    set_big_endian(true);
    get_text(name, get_u16());
    get_bytes(block, sizeof block);
    get_bytes(host_block, sizeof host_block);
    return finish(position());
}

}  // namespace NAMESPACE_QEV_OBJECTS

namespace NAMESPACE_QEV_NETWORK_PACKET {

namespace obj = NAMESPACE_QEV_OBJECTS;

namespace {
// The body of a whole message, bounded by the received bytes and the header's length.
struct body_view {
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint32_t command = 0;
    uint32_t status = 0;
};

bool body_of(const uint8_t* message, size_t length, body_view& out) {
    if (message == nullptr || length < kHeaderBytes) return false;
    qev_header h;
    judge_header(message, h);
    out.data = message + kHeaderBytes;
    // The shorter length wins: 40 bytes received after the header with 100 announced give a body
    // of 40. The subtraction cannot wrap because shorter messages were refused above.
    out.length = std::min<uint64_t>(length - kHeaderBytes, h.body_length);
    out.command = h.command;
    out.status = h.status;
    return true;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Parses one object at the cursor from the bytes left and steps over it.
template <class Object>
bool take_object(c_packet_operation& from, const uint8_t* base, Object& object) {
    // `base` must be the start of the bytes that position() counts from. A failed object leaves
    // the outer cursor where it was and unfailed, so the caller decides whether that ends the
    // whole parse.
    const int used = object.parse(base + from.position(), from.remaining());
    if (used < 0) return false;
    from.skip(static_cast<uint64_t>(used));
    return from.ok();
}

// 1 << count, the count taken modulo 32 so no shift is undefined.
uint32_t channel_bit(uint32_t count) {
    // A count of 35 gives bit 3, the value 8.
    return 1u << (count % 32);
}
}  // namespace

int REPLY_QEV_RECORDEDINFO_DAY::parse(const uint8_t* bytes, int length) {
    // Cleared before anything can fail, so a channel without an entry in this reply reads as zeros
    // and not as the previous day's row.
    std::fill(table.begin(), table.end(), 0);
    entry_count = 0;
    if (!begin_parse(bytes, length)) return -1;
    entry_count = get_u8();
    if (!ok()) return -1;
    // An entry is a channel byte and 1440 minute bytes, 1441 in all. A count of 3 with 3000 bytes
    // left decodes two entries and stops, as 118 bytes cannot hold a third.
    for (int i = 0; i < entry_count && remaining() >= 1 + kDayMinutes; ++i) {
        const uint8_t channel = get_u8();
        if (channel < kChannels) {
            get_bytes(&table[channel * kDayMinutes], kDayMinutes);
        } else {
            skip(kDayMinutes);
        }
    }
    return end_parse();
}

int REPLY_QEV_DVR_INFO::parse(const uint8_t* bytes, int length) {
    channels_decoded = 0;
    if (!begin_parse(bytes, length)) return -1;
    signal_type = get_u8();
    value_1 = get_u32();
    value_5 = get_u32();
    channel_count = get_u8();
    model = get_u8();
    value_11 = get_u8();
    value_12 = get_u8();
    value_13 = get_u32();
    value_17 = get_u8();
    value_18 = get_u8();
    value_19 = get_u16();
    get_bytes(host_block, sizeof host_block);
    // The order of the calls is the order on the wire: each object starts where the one before it
    // ended, and the network object's length depends on its texts.
    if (!ok() || !take_object(*this, data(), version_1) || !take_object(*this, data(), version_2) ||
        !take_object(*this, data(), network)) {
        fail();
        return -1;
    }
    // channel_count stays as sent; only the loop is limited, which keeps the index inside the
    // 16-entry array.
    const int wanted = std::min<int>(channel_count, obj::kMaxChannelInfo);
    while (channels_decoded < wanted) {
        // A fresh entry, kept only when whole: an entry cut short keeps its last values.
        obj::CHANNEL_INFO_EX entry;
        if (!take_object(*this, data(), entry)) break;
        channels[channels_decoded++] = entry;
    }
    // After an entry that was cut short the cursor still stands at that entry, so its bytes must
    // not be taken for the trailer.
    if (channels_decoded == wanted && remaining() >= sizeof trailer) {
        get_bytes(trailer, sizeof trailer);
    }
    return end_parse();
}

int REPLY_QEV_FW_INFO::parse(const uint8_t* bytes, int length) {
    if (!begin_parse(bytes, length)) return -1;
    set_big_endian(false);
    value_0 = get_u16();
    // Big-endian is restored after the one host-order field.
    set_big_endian(true);
    value_2 = get_u8();
    value_3 = get_u8();
    model = get_u8();
    get_bytes(rest, sizeof rest);
    return end_parse();
}

uint32_t ptz_channels(const REPLY_QEV_DVR_INFO& dvr) {
    uint32_t mask = 0;
    for (int c = 0; c < obj::kMaxChannelInfo; ++c) {
        // Entries 0 and 3 with PTZ give 1 + 8 = 9.
        if (dvr.channels[c].has_ptz()) mask |= 1u << c;
    }
    return mask;
}

void fill_dvr_info(const REPLY_QEV_DVR_INFO& dvr, uint32_t ptz_mask,
                   const REPLY_QEV_FW_INFO* firmware, _S_DVR_INFO& out) {
    // Each family text and its zero fit block 1 (at most 7 characters).
    const char* family = nullptr;
    if (firmware != nullptr && firmware->model == kModelVarlo) family = "Varlo";
    if (firmware != nullptr && firmware->model == kModelAprenn) family = "Aprenn";
    if (family != nullptr) {
        static_assert(sizeof out.block_1 >= 8, "block 1 holds a family text and its zero");
        std::memcpy(out.block_1, family, std::strlen(family) + 1);
    }
    // Byte 0 of block 2 is left as the caller had it.
    std::memcpy(out.block_2 + 1, dvr.version_1.bytes, sizeof dvr.version_1.bytes);
    out.channel_count = dvr.channel_count;
    out.model = dvr.model;
    out.ptz_mask = ptz_mask;
    out.values[1] = dvr.value_19;
    out.values[2] = dvr.value_19;
    out.signal_type = dvr.signal_type;
    uint32_t not_one = 0;
    for (int c = 0; c < obj::kMaxChannelInfo; ++c) {
        // An entry that was never filled has state 0 and so sets its bit. With state 1 in channels
        // 0 and 1 alone the result is 0xFFFC.
        if (dvr.channels[c].state() != 1) not_one |= 1u << c;
    }
    out.value_2 = not_one;
}

int reply_channel(const uint8_t* message, size_t length) {
    body_view body;
    if (!body_of(message, length, body) || body.length < 1) return -1;
    // Unlike decode_notice(), this does not look at the command or the status.
    return body.data[0] < kChannels ? body.data[0] : -1;
}

bool decode_month_mask(const uint8_t* message, size_t length, uint32_t& mask) {
    body_view body;
    if (!body_of(message, length, body) || body.length < 4) return false;
    mask = be32(body.data);
    return true;
}

bool decode_notice(const uint8_t* message, size_t length, _S_EVENT_RECORD& out) {
    body_view body;
    // Eight bytes cover the date and time that begin a notice; each case checks for the further
    // bytes it reads.
    if (!body_of(message, length, body) || !is_notice(body.command) || body.status != kStatusOk ||
        body.length < 8) {
        return false;
    }
    const uint8_t* b = body.data;
    const size_t n = body.length;
    // Built aside and copied to `out` at the end, so the caller's record is untouched when no
    // record is made.
    _S_EVENT_RECORD r;
    r.date = static_cast<int32_t>(be32(b));
    r.time = static_cast<int32_t>(be32(b + 4));
    uint32_t bits = 1;
    bool made = false;
    switch (body.command) {
        case 0xAA050001:
            if (n >= 11) {
                r.kind = 2;
                bits = channel_bit(uint32_t(b[9]) << 8 | b[10]);
                // The byte at 8 is signed, widened, then byte-swapped.
                const auto wide = static_cast<uint32_t>(static_cast<int32_t>(int8_t(b[8])));
                // A byte of 0x05 becomes 0x05000000, and 0xFE widens to 0xFFFFFFFE and becomes
                // 0xFEFFFFFF.
                r.value_2 = static_cast<int32_t>(__builtin_bswap32(wide));
                made = true;
            }
            break;
        case 0xAA050701:
            // The length test comes first so the word is read only when present. A zero word makes
            // no record, whereas the next case makes one with value_1 0.
            made = n >= 12 && be32(b + 8) != 0;
            r.kind = 512;
            break;
        case 0xAA050702:
            if (n >= 12) {
                r.kind = 2048;
                bits = be32(b + 8) != 0 ? 1 : 0;
                made = true;
            }
            break;
        case 0xAA050704:
            if (n >= 12) {
                r.kind = 4;
                bits = channel_bit(be32(b + 8));
                made = true;
            }
            break;
        case 0xAA050705:
            if (n >= 12) {
                const uint32_t w = be32(b + 8);
                // The word 2 makes no record; a word above 3 makes one of kind 0.
                made = w != 2;
                r.kind = w == 0 ? 64 : w == 1 ? 8 : w == 3 ? 16 : 0;
            }
            break;
        case 0xAA050802:
            if (n >= 9) {
                r.kind = 4;
                bits = channel_bit(b[8]);
                made = true;
            }
            break;
        case 0xAA050803:
            made = n >= 10 && b[9] == 0;
            r.kind = 1;
            // The channel byte is read only once the length is known to cover it.
            if (made) bits = channel_bit(b[8]);
            break;
        default:
            break;
    }
    if (!made) return false;
    r.value_1 = static_cast<int32_t>(bits);
    out = r;
    return true;
}

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
