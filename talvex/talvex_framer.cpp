#include "talvex/talvex_framer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "talvex/talvex_header.h"

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

header_check check_header(const uint8_t* header, int64_t& body_length) {
    // The header length is compared as bytes, before the flag is looked at.
    if (std::memcmp(header + 4, kHeaderLengthBytes, 4) != 0) return header_check::bad;
    if (std::memcmp(header + 8, kMagic, kMagicCompared) != 0) return header_check::bad;
    const uint8_t* p = header + 28;
    const uint32_t raw =
        header_big_endian(header[0])
            ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    const int64_t body = static_cast<int32_t>(raw);
    if (body < 0) return header_check::negative_body;
    if (body > kMaxBodyBytes) return header_check::too_large;
    body_length = body;
    return header_check::ok;
}

c_talvex_framer::result c_talvex_framer::end(result why) {
    ended_ = true;
    end_ = why;
    filled_ = 0;
    std::vector<uint8_t>().swap(buffer_);
    return why;
}

uint8_t* c_talvex_framer::next() {
    if (buffer_.size() < target_) buffer_.resize(std::max(target_, kHeaderBytes));
    return buffer_.data() + filled_;
}

size_t c_talvex_framer::wanted() const {
    if (ended_ || have_message_) return 0;
    return target_ - filled_;
}

c_talvex_framer::result c_talvex_framer::advance(size_t count) {
    if (ended_) return end_;
    if (have_message_) return MESSAGE;
    filled_ += std::min(count, wanted());
    if (filled_ < target_) return NEED_MORE;

    if (target_ == kHeaderBytes) {
        int64_t body = 0;
        switch (check_header(buffer_.data(), body)) {
            case header_check::ok:
                break;
            case header_check::negative_body:
                return end(STOPPED);
            case header_check::bad:
            case header_check::too_large:  // no bound in the protocol; ours is kMaxBodyBytes
                return end(BAD_HEADER);
        }
        if (body > 0) {
            target_ = kHeaderBytes + static_cast<size_t>(body);
            try {
                buffer_.resize(target_);
            } catch (const std::bad_alloc&) {
                return end(STOPPED);
            }
            return NEED_MORE;
        }
    }
    have_message_ = true;
    return MESSAGE;
}

size_t c_talvex_framer::feed(const uint8_t* data, size_t size, result& outcome) {
    const size_t taken = std::min(size, wanted());
    if (taken > 0) std::memcpy(next(), data, taken);
    outcome = advance(taken);
    return taken;
}

void c_talvex_framer::next_message() {
    if (!have_message_) return;
    have_message_ = false;
    filled_ = 0;
    target_ = kHeaderBytes;
    // Streams repeat sizes: keep an ordinary buffer for the next message, not an outsized one.
    if (buffer_.capacity() > kKeptBytes) std::vector<uint8_t>().swap(buffer_);
}

void c_talvex_framer::reset() {
    have_message_ = false;
    ended_ = false;
    end_ = NEED_MORE;
    filled_ = 0;
    target_ = kHeaderBytes;
    if (buffer_.capacity() > kKeptBytes) std::vector<uint8_t>().swap(buffer_);
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
