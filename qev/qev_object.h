// The base of the objects inside qev messages: the three recorder-information
// objects and every object of the media container. An object decodes in place from
// the bytes it is given and copies what it keeps, so a parsed object holds no pointer
// into those bytes and can be copied freely (a data unit's payload is the exception).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/c_packet_operation.h"

namespace NAMESPACE_QEV_OBJECTS {

class c_qev_object : public c_packet_operation {
  public:
    virtual ~c_qev_object() = default;
    // Points the cursor at `bytes` without copying them; returns 0.
    virtual int attach(const uint8_t* bytes, size_t length) {
        begin_view(bytes, length);
        return 0;
    }
    // Decodes the object from at most `length` bytes: the bytes it uses, or -1 when a
    // field, a text or a block does not fit (the fields are then unusable).
    virtual int parse(const uint8_t* bytes, size_t length) = 0;

  protected:
    // Copies `count` bytes into `out` (emptied when they are not there).
    void get_text(std::string& out, uint64_t count) {
        const uint8_t* p = take(count);
        out.assign(p ? reinterpret_cast<const char*>(p) : "", p ? count : 0);
    }
    // `used` when every read fitted, else -1; drops the view of the parsed bytes.
    int finish(uint64_t used) {
        const bool good = ok() && used <= 0x7FFFFFFF;
        begin_view(nullptr, 0);
        return good ? static_cast<int>(used) : -1;
    }
};

}  // namespace NAMESPACE_QEV_OBJECTS
