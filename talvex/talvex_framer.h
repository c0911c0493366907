// Turns the byte stream of one talvex connection into whole messages.
// Not thread-safe: one connection's reader owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
        MESSAGE,     // take_message() holds one whole message
        BAD_HEADER,  // reading ends; reported as a failure
        STOPPED,     // negative body length: reading ends without a report
    };

    // Bytes still missing from the header or body being read (0 once reading ended),
    // so a reader can ask its socket for exactly that many.
    size_t wanted() const;

    // Takes at most wanted() bytes from `data`; returns the number taken. Stops at the
    // end of a message, so the caller offers the rest again after take_message().
    size_t feed(const uint8_t* data, size_t size, result& outcome);

    // The message completed by the last feed; the framer then reads the next header.
    std::vector<uint8_t> take_message();

    bool ended() const { return ended_; }

  private:
    size_t end(result why, result& outcome, size_t taken);

    std::vector<uint8_t> pending_;
    size_t target_ = 40;  // header, then header + body
    bool have_message_ = false;
    bool ended_ = false;
    result end_ = NEED_MORE;
};

}  // namespace NAMESPACE_TALVEX_NETWORK_PACKET
