// The talvex framer and every answer and chunk decoder on arbitrary bytes: the input
// as one message through each decoder (and the stream data's in-place parse against its
// copying one), and as a byte stream through the framer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// The receive path's in-place parse reads what the copying parse reads, and its payload
// lies inside the input.
void in_place_agrees(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return;
    const int length = static_cast<int>(size);
    tx::TRANSFERRED_TALVEX_DATA_PACKET copied, viewed;
    const int consumed = copied.parse(data, length);
    check(viewed.parse_in_place(data, length) == consumed);
    if (consumed < 0) return;
    check(viewed.chunk_header.type == copied.chunk_header.type);
    const tx::c_payload_chunk* pair[][2] = {{&copied.video, &viewed.video},
                                            {&copied.audio, &viewed.audio}};
    for (const auto& p : pair) {
        const size_t n = p[0]->payload_size();
        check(p[1]->payload_size() == n);
        if (n == 0) continue;
        check(p[1]->payload() >= data && p[1]->payload() + n <= data + size);
        check(std::memcmp(p[0]->payload(), p[1]->payload(), n) == 0);
    }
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
    in_place_agrees(data, size);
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
