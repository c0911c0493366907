// The qev header judgment, every reply decoder, the notices and both container units
// on arbitrary bytes: the input as one message through each decoder, as one unit, and
// as a received byte stream cut into messages the way the receive loop does.
#include <cstdlib>
#include <vector>

#include "support/qev_decode.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;
namespace qo = NAMESPACE_QEV_OBJECTS;

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}

int as_int(size_t size) {
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

template <class T>
void parse_as(const uint8_t* data, size_t size) {
    T reply;
    const int used = reply.parse(data, as_int(size));
    check(used < 0 || static_cast<size_t>(used) <= size);
}

// What the receiver keeps between messages: the last recorder and firmware replies.
struct kept_replies {
    qx::REPLY_QEV_DVR_INFO dvr;
    qx::REPLY_QEV_FW_INFO firmware;
    bool have_firmware = false;
};

void receive(const uint8_t* message, size_t size, kept_replies& kept) {
    field_list f;
    const int used = qev_decode(message, size, f);
    check(used < 0 || static_cast<size_t>(used) <= size);
    qx::qev_header h;
    qx::judge_header(message, h);
    if (h.command == qx::REPLY_DVR_INFO) {
        qx::REPLY_QEV_DVR_INFO fresh = kept.dvr;  // unfilled entries keep their values
        if (fresh.parse(message, as_int(size)) >= 0) kept.dvr = fresh;
    } else if (h.command == qx::REPLY_FW_INFO) {
        qx::REPLY_QEV_FW_INFO fresh;
        if (fresh.parse(message, as_int(size)) >= 0) {
            kept.firmware = fresh;
            kept.have_firmware = true;
        }
    } else if (h.command == qx::REPLY_STREAM_DATA) {
        qx::REPLY_DATA data;
        if (data.parse(message, as_int(size)) >= 0 && data.kind == qx::UNIT_HEADER &&
            data.header_unit.has_file) {
            frame_time start;
            qo::stream_start_time(data.header_unit.file.date, start);
        }
    }
    _S_DVR_INFO record = {};
    qx::fill_dvr_info(kept.dvr, qx::ptz_channels(kept.dvr),
                      kept.have_firmware ? &kept.firmware : nullptr, record);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every decoder, whatever the command says.
    parse_as<qx::REPLY_QEV_RECORDEDINFO_DAY>(data, size);
    parse_as<qx::REPLY_QEV_DVR_INFO>(data, size);
    parse_as<qx::REPLY_QEV_FW_INFO>(data, size);
    parse_as<qx::REPLY_DATA>(data, size);
    uint32_t mask = 0;
    qx::decode_month_mask(data, size, mask);
    const int channel = qx::reply_channel(data, size);
    check(channel >= -1 && channel < qx::kChannels);
    _S_EVENT_RECORD event;
    qx::decode_notice(data, size, event);
    for (int kind : {qx::UNIT_HEADER, qx::UNIT_DATA}) {
        field_list f;
        const int used = qev_decode_detail::decode_unit(kind, data, size, f);
        check(used < 0 || static_cast<size_t>(used) <= size);
    }

    // The input as a received stream: 12 header bytes, the judgment, then the body.
    kept_replies kept;
    size_t at = 0;
    while (size - at >= qx::kHeaderBytes) {
        qx::qev_header h;
        const qx::header_verdict verdict = qx::judge_header(data + at, h);
        if (verdict == qx::header_verdict::too_large) break;  // the loop ends, nothing allocated
        const uint64_t total = qx::kHeaderBytes + uint64_t(h.body_length);
        if (total > size - at) break;  // the rest never arrived
        // The body in a buffer of its own, as the receive loop holds it.
        const std::vector<uint8_t> message(data + at, data + at + total);
        receive(message.data(), message.size(), kept);
        at += total;
    }
    return 0;
}
