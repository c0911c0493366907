// The talvex framer and every answer and chunk decoder on arbitrary bytes: the input
// as one message through each decoder, and as a byte stream through the framer.
#include <cstdlib>

#include "support/talvex_decode.h"
#include "talvex/talvex_framer.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

namespace {
void check(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void parse_as(const uint8_t* data, size_t size) {
    field_list f;
    const int consumed = talvex_decode_detail::decode_as<T>(data, size, f);
    check(consumed < 0 || static_cast<size_t>(consumed) <= size);
}

template <class T>
void chunk_as(const uint8_t* data, size_t size, bool big) {
    T chunk;
    const int consumed = chunk.parse_chunk(data, size, big);
    check(consumed < 0 || static_cast<size_t>(consumed) <= size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every decoder, whatever the command says.
    parse_as<tx::ANS_TALVEX_LOGIN_PACKET>(data, size);
    parse_as<tx::ANS_TALVEX_PTZ_CMD>(data, size);
    parse_as<tx::ANS_TALVEX_REC_INFO_MONTH>(data, size);
    parse_as<tx::ANS_TALVEX_REC_TIME_TABLE>(data, size);
    parse_as<tx::ANS_TALVEX_REC_INFO_TIME>(data, size);
    parse_as<tx::ANS_TALVEX_DVR_INFO>(data, size);
    parse_as<tx::ANS_TALVEX_REC_STATUS_INFO>(data, size);
    parse_as<tx::ANS_TALVEX_CAMERA_INFO>(data, size);
    parse_as<tx::ANS_TALVEX_EVENT>(data, size);
    parse_as<tx::ANS_TALVEX_REMOTE_BACKUP>(data, size);
    parse_as<tx::TRANSFERRED_TALVEX_DATA_PACKET>(data, size);
    for (bool big : {false, true}) {
        chunk_as<tx::GOP_VIDEO_HEADER>(data, size, big);
        chunk_as<tx::AUDIO_PROP_HEADER>(data, size, big);
        chunk_as<tx::VIDEO_HEADER>(data, size, big);
        chunk_as<tx::AUDIO_HEADER>(data, size, big);
    }

    // The input as a received stream: frame it and dispatch each message by command.
    tx::c_talvex_framer framer;
    size_t at = 0;
    while (!framer.ended() && at < size) {
        tx::c_talvex_framer::result r;
        const size_t taken = framer.feed(data + at, size - at, r);
        at += taken;
        if (r == tx::c_talvex_framer::MESSAGE) {
            const size_t length = framer.message_size();
            check(length >= tx::kHeaderBytes);
            field_list f;
            const int consumed = talvex_decode(framer.message(), length, f);
            check(consumed < 0 || static_cast<size_t>(consumed) <= length);
            framer.next_message();
        } else if (taken == 0) {
            break;
        }
    }
    return 0;
}
