/*
 * Reads and writes the 40-byte talvex header with the cursor operations of i_packet, and picks
 * single fields straight out of a received message. A build runs begin_message, any body, then
 * end_message, which goes back to fill in the length; a parse runs begin_parse, any body, then
 * end_parse. The flag byte decides the integer order of what follows it.
 */
#include "talvex/talvex_header.h"

#include <cstring>

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

namespace {
uint32_t read_u32(const uint8_t* p, bool big) {
    if (big) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
}  // namespace

uint32_t message_command(const uint8_t* message, size_t length) {
    if (message == nullptr || length < kHeaderBytes) return 0;
    return read_u32(message + 24, header_big_endian(message[0]));
}

bool parse_upgrade_result(const uint8_t* message, size_t length, uint32_t& result) {
    if (message == nullptr || length < kHeaderBytes + 4) return false;
    result = read_u32(message + kHeaderBytes, header_big_endian(message[0]));
    return true;
}

TALVEX_HDR_PACKET::TALVEX_HDR_PACKET(uint32_t command_code) : class_command_(command_code) {
    // Ten characters are copied; the other six of the 16 bytes stay zero from the member
    // initialiser.
    std::memcpy(magic, kMagic, kMagicCompared);
}

void TALVEX_HDR_PACKET::begin_message(size_t capacity, size_t expected) {
    // A parse overwrites command, so each build starts again from the code given to the
    // constructor.
    command = class_command_;
    begin_write(capacity, expected);
    set_big_endian(header_big_endian(flag));
    put_u8(flag);
    put_bytes(reserved_1, sizeof reserved_1);
    put_u8(reserved_2);
    put_u32(header_length);
    put_bytes(magic, sizeof magic);
    put_u32(command);
    put_u32(static_cast<uint32_t>(body_length));
    put_u32(reserved_3);
    put_u32(reserved_4);
}

bool TALVEX_HDR_PACKET::end_message() {
    if (!ok()) return false;
    // Whatever was written after the header counts as body: at position 100 the length is 60.
    body_length = static_cast<int32_t>(position() - kHeaderBytes);
    set_big_endian(header_big_endian(flag));
    // 28 is the offset at which begin_message put the length: 1 + 2 + 1 + 4 + 16 + 4 bytes precede
    // it.
    patch_u32(28, static_cast<uint32_t>(body_length));
    return ok();
}

bool TALVEX_HDR_PACKET::build() {
    begin_message(kBuildBytes, kHeaderBytes);
    return end_message();
}

bool TALVEX_HDR_PACKET::begin_parse(const uint8_t* bytes, int length, bool view) {
    if (bytes == nullptr || length < static_cast<int>(kHeaderBytes)) return false;
    if (view) {
        begin_view(bytes, static_cast<size_t>(length));
    } else {
        begin_read(bytes, static_cast<size_t>(length));
    }
    flag = get_u8();
    // Has to come before the first integer is read; the flag itself is one byte and needs no
    // order.
    set_big_endian(header_big_endian(flag));
    get_bytes(reserved_1, sizeof reserved_1);
    reserved_2 = get_u8();
    header_length = get_u32();
    get_bytes(magic, sizeof magic);
    command = get_u32();
    body_length = get_i32();
    reserved_3 = get_u32();
    reserved_4 = get_u32();
    return ok();
}

int TALVEX_HDR_PACKET::parse(const uint8_t* bytes, int length) {
    return begin_parse(bytes, length) ? end_parse() : -1;
}

void TALVEX_HDR_PACKET::read_extra(std::vector<uint8_t>& extra) {
    get_owned(extra, get_u32());
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
