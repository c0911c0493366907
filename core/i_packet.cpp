/*
 * Default parse and build for a message without a layout: parse reports 0 bytes consumed.
 */
#include "core/i_packet.h"

int i_packet::parse(const uint8_t* bytes, int length) {
    if (bytes == nullptr || length < 0) return -1;
    begin_read(bytes, static_cast<size_t>(length));
    return 0;
}

bool i_packet::build() {
    begin_write(0);
    return true;
}
