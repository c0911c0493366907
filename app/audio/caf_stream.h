// The CAF byte stream the audio player makes up for itself: a fixed 68-byte header for
// 16-bit little-endian mono PCM, then the raw samples. The parser accepts only that
// layout and hands the samples back as 2-byte packets. No threads or locks: a parser is
// fed by one thread at a time, and its callbacks run on that thread before parse returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

constexpr size_t kCafHeaderSize = 68;
constexpr int32_t kCafRateCode16k = 0x4000;

// 16000 for the recorders' 16 kHz code and for a source that gives hertz, else 8000.
int caf_rate_hz(int32_t rate_code);

// The stream header: "caff" version 1, a "desc" chunk at the code's rate, and a "data"
// chunk of open-ended size with its edit count.
std::array<uint8_t, kCafHeaderSize> caf_stream_header(int32_t rate_code);

struct caf_format {
    double sample_rate = 0;
    uint32_t format_flags = 0;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    uint32_t channels_per_frame = 0;
    uint32_t bits_per_channel = 0;
};

class caf_stream_parser {
  public:
    // Once, when the data chunk's header and edit count are read.
    using ready_fn = std::function<void(const caf_format& format)>;
    // Whole packets: `bytes` is 2 * `packets`; the data is valid only during the call.
    using packets_fn = std::function<void(const uint8_t* data, uint32_t bytes, uint32_t packets)>;

    caf_stream_parser(ready_fn ready, packets_fn packets);

    // Takes the next piece of the stream, of any size. False once the stream is malformed:
    // from then on every piece is dropped.
    bool parse(const uint8_t* data, size_t length);

    bool ready() const { return reported_; }
    bool failed() const { return state_ == state::failed; }

  private:
    enum class state { file_header, chunk_header, desc_body, edit_count, skipping, data, failed };

    // Collects `need` bytes of a fixed field into pending_; true once they are all there.
    bool gather(const uint8_t*& data, size_t& length, size_t need);
    bool fail();
    bool on_file_header();
    bool on_chunk_header();
    bool on_desc_body();
    void feed_samples(const uint8_t* data, size_t length);

    ready_fn ready_;
    packets_fn packets_;
    state state_ = state::file_header;
    std::array<uint8_t, 32> pending_{};
    size_t pendingLength_ = 0;
    int64_t position_ = 0;  // bytes of the stream consumed
    bool haveDesc_ = false;
    bool reported_ = false;   // "ready" was reported; one data chunk only
    int64_t chunkLeft_ = 0;   // bytes of the chunk being skipped or of sized sample data
    bool openEnded_ = false;  // a data chunk of size -1 runs to the end of the stream
    bool haveCarry_ = false;  // an odd byte waiting for its packet's second byte
    uint8_t carry_ = 0;
    caf_format format_;
};
