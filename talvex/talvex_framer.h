// Turns the byte stream of one talvex connection into whole messages. The bytes are
// written straight into the framer's kept buffer (by the socket, or by feed()), and a
// whole message is handed over as a view of that buffer: no copy, no buffer per message.
// A socket reader reads ahead (read_space, received, take): one read may carry several
// messages and the start of the next, each taken in turn before the socket is read again.
// Not thread-safe: one connection's reader owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace NAMESPACE_TALVEX_NETWORK_PACKET {

enum class header_check {
    ok,
    bad,            // header length not the bytes 00 00 00 28, or no magic
    too_large,      // body above kMaxBodyBytes: a bad header as well
    negative_body,  // reading ends silently
};

// Judges 40 header bytes; sets `body_length` when the header is ok.
header_check check_header(const uint8_t* header, int64_t& body_length);

class c_talvex_framer {
  public:
    enum result {
        NEED_MORE,   // every byte offered was taken
        MESSAGE,     // message() holds one whole message
        BAD_HEADER,  // reading ends; reported as a failure
        STOPPED,     // negative body length (or no memory for it): reading ends without a report
    };

    // The buffer is kept between messages up to this size; a larger one goes after its message.
    static constexpr size_t kKeptBytes = 1024 * 1024;
    // A read ahead offers room for this many bytes, or for what the message still misses
    // when that is more.
    static constexpr size_t kReadAheadBytes = 256 * 1024;

    // Where the next received bytes go, and how many the header or body still misses (0 once
    // reading ended or while a message is held), so a reader asks its socket for that many.
    uint8_t* next();
    size_t wanted() const;

    // `count` bytes (at most wanted()) were written at next(): judges a completed header
    // and completes a message.
    result advance(size_t count);

    // Where a read ahead writes, and `room`, how many bytes it may write there: at least
    // wanted() (0 once reading ended or while a message is held). Throws std::bad_alloc.
    uint8_t* read_space(size_t& room);
    // `count` bytes (at most the room) were written at read_space().
    void received(size_t count);
    // Judges the bytes held: MESSAGE when a whole one is there (message() holds it), NEED_MORE
    // when the socket must be read again, or how reading ended.
    result take();

    // Copies at most wanted() bytes from `data` to next() and advances; returns the number
    // taken. Stops at the end of a message, so the caller offers the rest again after
    // next_message().
    size_t feed(const uint8_t* data, size_t size, result& outcome);

    // The message completed by the last advance or take, valid until next_message().
    const uint8_t* message() const { return buffer_.get() + start_; }
    size_t message_size() const { return have_message_ ? target_ : 0; }

    // Done with the message: the framer reads the next header.
    void next_message();

    // Forgets everything: a new connection starts with a header.
    void reset();

    bool ended() const { return ended_; }

  private:
    result end(result why);
    size_t held() const { return filled_ - start_; }
    // Room for `size` bytes from the message start, keeping the bytes held (moved to the front
    // when the buffer must grow or has no room left behind them); false when there is no memory.
    bool reserve(size_t size);
    // Moves the held bytes to the front.
    void compact();
    // A new buffer of `capacity` bytes (at least the held ones), the held bytes at its front.
    bool rebuffer(size_t capacity);
    // Drops a buffer above kKeptBytes (bytes read ahead move to a smaller one).
    void trim();

    // Not value-initialised: every byte is written by the socket before it is read.
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
    size_t start_ = 0;    // where the current message starts
    size_t filled_ = 0;   // bytes received; beyond the message when read ahead
    size_t target_ = 40;  // header, then header + body
    bool have_message_ = false;
    bool ended_ = false;
    result end_ = NEED_MORE;
};

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
