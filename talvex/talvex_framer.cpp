#include "talvex/talvex_framer.h"

#include <algorithm>
#include <cstring>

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

size_t c_talvex_framer::end(result why, result& outcome, size_t taken) {
    ended_ = true;
    end_ = outcome = why;
    pending_.clear();
    pending_.shrink_to_fit();
    return taken;
}

size_t c_talvex_framer::wanted() const {
    if (ended_ || have_message_) return 0;
    return target_ - pending_.size();
}

size_t c_talvex_framer::feed(const uint8_t* data, size_t size, result& outcome) {
    if (ended_) {
        outcome = end_;
        return 0;
    }
    if (have_message_) {
        outcome = MESSAGE;
        return 0;
    }
    const size_t taken = std::min(size, wanted());
    pending_.insert(pending_.end(), data, data + taken);
    outcome = NEED_MORE;
    if (pending_.size() < target_) return taken;

    if (target_ == kHeaderBytes) {
        int64_t body = 0;
        switch (check_header(pending_.data(), body)) {
            case header_check::ok:
                break;
            case header_check::negative_body:
                return end(STOPPED, outcome, taken);
            case header_check::bad:
            case header_check::too_large:
                return end(BAD_HEADER, outcome, taken);
        }
        if (body > 0) {
            target_ = kHeaderBytes + static_cast<size_t>(body);
            pending_.reserve(target_);
            return taken;
        }
    }
    have_message_ = true;
    outcome = MESSAGE;
    return taken;
}

std::vector<uint8_t> c_talvex_framer::take_message() {
    std::vector<uint8_t> message;
    if (!have_message_) return message;
    message.swap(pending_);
    have_message_ = false;
    target_ = kHeaderBytes;
    return message;
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
