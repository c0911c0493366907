// Writes an H.264 sequence and picture parameter set for a picture size, for
// recorders that send IDR frames without them.
#pragma once

#include <cstdint>

// Most-significant-bit-first writer over a fixed buffer; words are stored
// big-endian, so the bits come out as one big-endian stream.
class c_h264_bitstream {
  public:
    static constexpr int kBufferBytes = 128;

    c_h264_bitstream();
    ~c_h264_bitstream();
    c_h264_bitstream(const c_h264_bitstream&) = delete;
    c_h264_bitstream& operator=(const c_h264_bitstream&) = delete;

    void reset();
    // Appends the low n bits of value (1 <= n <= 32). Bits past the buffer are dropped.
    void put_bits(int n, uint32_t value);
    // Unsigned and signed Exp-Golomb codes.
    void put_ue(uint32_t value);
    void put_se(int32_t value);
    // One 1 bit, then 0 bits up to the next byte boundary.
    void put_trailing_bits();
    // Copies the written bytes to out (kBufferBytes at most) and stores their number.
    void flush(uint8_t* out, int* length);

  private:
    void store_word();

    uint8_t* buffer_;
    int word_index_ = 0;
    uint32_t word_ = 0;
    int bits_used_ = 0;  // in word_, 0..31
};

class c_h264_stream_header_manager {
  public:
    // Longest output for any width and height below 65536.
    static constexpr int kMaxHeaderBytes = 32;

    c_h264_stream_header_manager() = default;

    // SPS then PPS, each behind a 4-byte start code, for width x height
    // (rounded down to whole macroblocks, no cropping). Sizes below one
    // macroblock or from 65536 up write nothing and return false.
    bool write_headers(int width, int height, uint8_t* out, int* length);

  private:
    void write_sps(int width, int height);
    void write_pps();

    c_h264_bitstream bits_;
};
