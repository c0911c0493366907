/*
 * Builds and parses binary messages through one cursor bounded by a limit. Integer writes are
 * split into bytes by put_uint and appended through put_bytes, while reads go through take, which
 * hands out a pointer into the message and advances. A begin call must come first: it picks the
 * direction and clears the failure flag, which otherwise sticks and makes later reads and appends
 * fail too. The byte order survives a begin call.
 */
#include "core/c_packet_operation.h"

#include <cstring>

c_packet_operation& c_packet_operation::operator=(const c_packet_operation& other) {
    if (this == &other) return *this;
    // The writing flag covers a build that has no bytes yet, whose base may still be null.
    const bool owned =
        other.writing_ || (other.base_ != nullptr && other.base_ == other.bytes_.data());
    bytes_ = other.bytes_;
    // An owned base must point into this object's own buffer, or it would dangle once the source
    // is changed or destroyed.
    base_ = owned ? bytes_.data() : other.base_;
    cursor_ = other.cursor_;
    limit_ = other.limit_;
    writing_ = other.writing_;
    big_endian_ = other.big_endian_;
    failed_ = other.failed_;
    return *this;
}

void c_packet_operation::begin_write(size_t capacity, size_t expected) {
    bytes_.clear();
    bytes_.reserve(expected < capacity ? expected : capacity);
    base_ = bytes_.data();
    cursor_ = 0;
    limit_ = capacity;
    writing_ = true;
    failed_ = false;
}

bool c_packet_operation::room(uint64_t count) {
    // The cursor never passes the limit, so the subtraction cannot wrap, whereas cursor plus a
    // huge count could.
    if (!writing_ || failed_ || count > limit_ - cursor_) {
        failed_ = true;
        return false;
    }
    return true;
}

void c_packet_operation::put_uint(uint64_t value, int width) {
    if (!room(width)) return;
    uint8_t out[8];
    for (int i = 0; i < width; ++i) {
        // With width 2, 0x1234 uses shifts 8 then 0 in big-endian order, giving 12 34;
        // little-endian gives 34 12.
        const int shift = 8 * (big_endian_ ? width - 1 - i : i);
        out[i] = static_cast<uint8_t>(value >> shift);
    }
    put_bytes(out, width);
}

void c_packet_operation::put_u8(uint8_t value) {
    put_uint(value, 1);
}
void c_packet_operation::put_u16(uint16_t value) {
    put_uint(value, 2);
}
void c_packet_operation::put_u32(uint32_t value) {
    put_uint(value, 4);
}
void c_packet_operation::put_u64(uint64_t value) {
    put_uint(value, 8);
}

void c_packet_operation::put_bytes(const void* bytes, size_t count) {
    if (!room(count)) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + count);
    // The insert may have moved the buffer.
    base_ = bytes_.data();
    cursor_ += count;
}

void c_packet_operation::put_zeros(size_t count) {
    if (!room(count)) return;
    bytes_.resize(bytes_.size() + count, 0);
    base_ = bytes_.data();
    cursor_ += count;
}

void c_packet_operation::patch_u32(size_t offset, uint32_t value) {
    // The offset is tested first so that the subtraction cannot wrap. The cursor stays put, and an
    // earlier failure does not stop the patch.
    if (!writing_ || offset > bytes_.size() || bytes_.size() - offset < 4) {
        failed_ = true;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const int shift = 8 * (big_endian_ ? 3 - i : i);
        bytes_[offset + i] = static_cast<uint8_t>(value >> shift);
    }
}

void c_packet_operation::begin_read(const uint8_t* bytes, size_t length) {
    bytes_.assign(bytes, bytes + length);
    begin_view(bytes_.data(), length);
}

void c_packet_operation::begin_view(const uint8_t* bytes, size_t length) {
    base_ = bytes;
    cursor_ = 0;
    // A null pointer becomes an empty message, so reading even one byte from it fails.
    limit_ = bytes ? length : 0;
    writing_ = false;
    failed_ = false;
}

const uint8_t* c_packet_operation::take(uint64_t count) {
    if (writing_ || failed_ || count > limit_ - cursor_) {
        failed_ = true;
        return nullptr;
    }
    const uint8_t* p = base_ + cursor_;
    cursor_ += count;
    return p;
}

uint64_t c_packet_operation::get_uint(int width) {
    const uint8_t* p = take(width);
    if (!p) return 0;
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big_endian_ ? width - 1 - i : i);
        value |= static_cast<uint64_t>(p[i]) << shift;
    }
    return value;
}

uint8_t c_packet_operation::get_u8() {
    return static_cast<uint8_t>(get_uint(1));
}
uint16_t c_packet_operation::get_u16() {
    return static_cast<uint16_t>(get_uint(2));
}
uint32_t c_packet_operation::get_u32() {
    return static_cast<uint32_t>(get_uint(4));
}
uint64_t c_packet_operation::get_u64() {
    return get_uint(8);
}

void c_packet_operation::get_bytes(void* out, size_t count) {
    const uint8_t* p = take(count);
    if (p) {
        std::memcpy(out, p, count);
    } else {
        std::memset(out, 0, count);
    }
}

void c_packet_operation::get_owned(std::vector<uint8_t>& out, uint64_t count) {
    out.clear();
    // The count is checked before anything is allocated, so an oversized length field costs no
    // memory.
    const uint8_t* p = take(count);
    if (p) out.assign(p, p + count);
}

void c_packet_operation::skip(uint64_t count) {
    take(count);
}
