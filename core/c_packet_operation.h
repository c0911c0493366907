// The encoding cursor shared by the message classes of both recorder protocols.
// Every read and write is bounded: going past the end of the message (or past the
// capacity given to a build) moves nothing, yields zeros and leaves the cursor failed,
// so a decoder can read a whole layout and test `ok()` once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class c_packet_operation {
  public:
    c_packet_operation() = default;
    // A copy owns a copy of the bytes (a receiver keeps an answer by copying a fresh,
    // successfully parsed one); an in-place view still points at the viewed bytes.
    c_packet_operation(const c_packet_operation& other) { *this = other; }
    c_packet_operation& operator=(const c_packet_operation& other);

    // Integer byte order of the following reads and writes (raw bytes are never reordered).
    void set_big_endian(bool big) { big_endian_ = big; }
    bool big_endian() const { return big_endian_; }

    // Writing: starts an empty message in the owned buffer; it may grow to `capacity`.
    // Only `expected` bytes are reserved, so large capacities cost nothing up front.
    void begin_write(size_t capacity, size_t expected = 0);
    void put_u8(uint8_t value);
    void put_u16(uint16_t value);
    void put_u32(uint32_t value);
    void put_u64(uint64_t value);
    void put_bytes(const void* bytes, size_t count);
    void put_zeros(size_t count);
    // Overwrites 4 bytes already written (the body length of a finished message).
    void patch_u32(size_t offset, uint32_t value);

    // Reading from a copy held in the owned buffer (the buffer is reused when big enough).
    void begin_read(const uint8_t* bytes, size_t length);
    // Reading in place from bytes the caller keeps alive while reading.
    void begin_view(const uint8_t* bytes, size_t length);
    uint8_t get_u8();
    uint16_t get_u16();
    uint32_t get_u32();
    int32_t get_i32() { return static_cast<int32_t>(get_u32()); }
    uint64_t get_u64();
    void get_bytes(void* out, size_t count);
    // Copies `count` bytes into `out` (emptied first); a count past the end fails.
    void get_owned(std::vector<uint8_t>& out, uint64_t count);
    void skip(uint64_t count);

    // False once any read or write went past the end.
    bool ok() const { return !failed_; }
    // cursor - start
    size_t position() const { return cursor_; }
    size_t remaining() const { return limit_ - cursor_; }
    // The message read, or the bytes written so far.
    const uint8_t* data() const { return base_; }
    size_t size() const { return writing_ ? bytes_.size() : limit_; }

  protected:
    // Marks the message unusable (a length that disagrees with the layout).
    void fail() { failed_ = true; }
    // Reserves `count` bytes at the cursor for reading; null (and failed) when they are not there.
    const uint8_t* take(uint64_t count);
    // Room for `count` more bytes to write; false (and failed) beyond the capacity.
    bool room(uint64_t count);
    void put_uint(uint64_t value, int width);
    uint64_t get_uint(int width);

    std::vector<uint8_t> bytes_;  // owned buffer
    const uint8_t* base_ = nullptr;
    size_t cursor_ = 0;
    size_t limit_ = 0;  // capacity when writing, message length when reading
    bool writing_ = false;
    bool big_endian_ = true;
    bool failed_ = false;
};
