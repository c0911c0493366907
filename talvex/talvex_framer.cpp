/*
 * Cuts one connection's byte stream into whole messages inside a buffer that is reused from
 * message to message. start_ and filled_ bound the bytes held, and target_ says how many the
 * current step needs: first a header, then header plus body. Bytes come in through next and
 * advance (feed wraps both) or through read_space and received, and take decides what they amount
 * to. A completed message blocks further input until next_message, and an end is remembered until
 * reset.
 */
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
    // The cast to signed comes before the range tests: length bytes FF FF FF FF become -1 and give
    // negative_body, where the unsigned value would have counted as too large.
    const int64_t body = static_cast<int32_t>(raw);
    if (body < 0) return header_check::negative_body;
    if (body > kMaxBodyBytes) return header_check::too_large;
    body_length = body;
    return header_check::ok;
}

c_talvex_framer::result c_talvex_framer::end(result why) {
    ended_ = true;
    end_ = why;
    start_ = filled_ = 0;
    // Freeing the buffer ends the life of a pointer taken earlier from message() or next().
    buffer_.reset();
    capacity_ = 0;
    return why;
}

void c_talvex_framer::compact() {
    if (start_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + start_, held());
    filled_ -= start_;
    start_ = 0;
}

bool c_talvex_framer::rebuffer(size_t capacity) {
    const size_t kept = held();
    // The size is at least what is held, so the copy below fits, and the old buffer is replaced
    // only once the new one exists: a failed allocation changes nothing.
    std::unique_ptr<uint8_t[]> other(new (std::nothrow) uint8_t[std::max(capacity, kept)]);
    if (!other) return false;
    if (kept > 0) std::memcpy(other.get(), buffer_.get() + start_, kept);
    buffer_ = std::move(other);
    capacity_ = std::max(capacity, kept);
    start_ = 0;
    filled_ = kept;
    return true;
}

bool c_talvex_framer::reserve(size_t size) {
    if (start_ + size <= capacity_) return true;
    // With capacity 100, start_ 70 and size 40 the message would end at 110. The buffer is large
    // enough, just not from here, so moving the bytes to the front is sufficient.
    if (size <= capacity_) {
        compact();
        return true;
    }
    // Grown in steps, so a stream of growing frames does not reallocate for each one.
    return rebuffer(std::max(size, std::min(2 * capacity_, kKeptBytes)));
}

void c_talvex_framer::trim() {
    // Streams repeat sizes: keep an ordinary buffer for the next message, not an outsized one.
    if (capacity_ <= kKeptBytes) return;
    if (held() == 0) {
        buffer_.reset();
        capacity_ = 0;
        start_ = filled_ = 0;
        return;
    }
    rebuffer(kKeptBytes);  // without memory the outsized one stays
}

uint8_t* c_talvex_framer::next() {
    if (!reserve(std::max(target_, kHeaderBytes))) throw std::bad_alloc();
    return buffer_.get() + filled_;
}

size_t c_talvex_framer::wanted() const {
    if (ended_ || have_message_) return 0;
    // The comparison protects the unsigned subtraction: after a read ahead held() can be larger
    // than target_.
    return held() < target_ ? target_ - held() : 0;
}

uint8_t* c_talvex_framer::read_space(size_t& room) {
    room = 0;
    if (ended_ || have_message_) return nullptr;
    const size_t need = std::max(target_, kHeaderBytes);  // from the message start
    if (capacity_ < kKeptBytes && need < kKeptBytes && !rebuffer(kKeptBytes))
        throw std::bad_alloc();
    // Little room left behind the held bytes to read ahead: they move to the front, which
    // happens about once per kept buffer's worth of stream.
    if (capacity_ - filled_ < kReadAheadBytes / 4) compact();
    if (!reserve(need)) throw std::bad_alloc();
    // reserve has made room for the whole target, so this is never below wanted(): an empty 1 MiB
    // buffer offers 262144 bytes for a 40-byte header.
    room = std::min(capacity_ - filled_, std::max(wanted(), kReadAheadBytes));
    return buffer_.get() + filled_;
}

void c_talvex_framer::received(size_t count) {
    if (ended_ || have_message_) return;
    filled_ += std::min(count, capacity_ - filled_);
}

c_talvex_framer::result c_talvex_framer::take() {
    if (ended_) return end_;
    if (have_message_) return MESSAGE;
    if (held() < target_) return NEED_MORE;

    // A target_ of header size means the header is not judged yet. Once a body length is known
    // target_ is larger, and later calls skip this block.
    if (target_ == kHeaderBytes) {
        int64_t body = 0;
        switch (check_header(buffer_.get() + start_, body)) {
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
            if (!reserve(target_)) return end(STOPPED);
            if (held() < target_) return NEED_MORE;
        }
    }
    have_message_ = true;
    return MESSAGE;
}

c_talvex_framer::result c_talvex_framer::advance(size_t count) {
    if (ended_) return end_;
    if (have_message_) return MESSAGE;
    filled_ += std::min(count, wanted());
    return take();
}

size_t c_talvex_framer::feed(const uint8_t* data, size_t size, result& outcome) {
    const size_t taken = std::min(size, wanted());
    if (taken > 0) std::memcpy(next(), data, taken);
    outcome = advance(taken);
    return taken;
}

void c_talvex_framer::next_message() {
    // Without this test start_ would move past bytes that have not arrived, and held() would wrap.
    if (!have_message_) return;
    have_message_ = false;
    // Bytes read ahead stay in place: with 100 held and a message of 60, start_ advances by 60 and
    // the remaining 40 are already the next header.
    start_ += target_;
    target_ = kHeaderBytes;
    if (start_ == filled_) start_ = filled_ = 0;
    trim();
}

void c_talvex_framer::reset() {
    have_message_ = false;
    ended_ = false;
    end_ = NEED_MORE;
    // Cleared before trim, which then finds nothing held and frees an outsized buffer instead of
    // copying from it.
    start_ = filled_ = 0;
    target_ = kHeaderBytes;
    trim();
}

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
