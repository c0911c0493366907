// The talvex source's whole receive path with no socket: framing and header judgment,
// the dispatcher, the stream-data handler with its drop rules, and the stored answers.
// The first input byte chooses live or playback and how the rest is split into reads.
#include <cstdlib>
#include <cstring>

#include "talvex/talvex_network_source.h"

namespace {
volatile uint8_t g_sink;

void touch(const void* data, int32_t length) {
    if (length < 0) std::abort();
    const auto* p = static_cast<const uint8_t*>(data);
    if (length > 0) g_sink = static_cast<uint8_t>(p[0] ^ p[length - 1]);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t seed = data[0];
    ++data;
    --size;

    c_talvex_network_source source;
    source.get_connect_info()->search = seed & 1;
    source.set_video_callback([](_S_READ_V_STREAM* v) {
        if (v->channel < 0 || v->channel >= kMaxChannels) std::abort();
        touch(v->data, v->length);
    });
    source.set_audio_callback([](_S_READ_A_STREAM* a) { touch(a->data, a->length); });
    source.set_data_callback([](_S_BULK_DATA* d) { touch(d->data, d->length); });
    source.set_event_callback([](_S_EVENT_RECORD* e) { g_sink = static_cast<uint8_t>(e->kind); });
    source.set_status_callback([](_S_RESULT* r) { g_sink = static_cast<uint8_t>(r->type); });

    // Reads of 1..(seed >> 1) + 1 bytes, varying, as a socket may deliver them.
    uint32_t state = seed;
    const size_t most = (seed >> 1) + 1u;
    while (size > 0) {
        state = state * 1103515245u + 12345u;
        const size_t piece = std::min(size, 1 + (state >> 16) % (seed & 0x80 ? 65536 : most));
        source.receive_bytes(data, piece);
        data += piece;
        size -= piece;
    }

    // The stored answers, as the site reads them.
    _S_DVR_INFO info;
    source.get_dvr_info(&info);
    std::vector<uint8_t> day(kMaxChannels * kDayTableRow);
    source.get_day_timetable(0, day.data());
    _S_REC_TIME_RANGE range;
    source.get_record_range(&range);
    uint8_t camera[kCameraInfoBytes];
    source.get_camera_info(camera);
    g_sink = static_cast<uint8_t>(source.get_month_records(0) ^ source.get_ptz_channels());
    return 0;
}
