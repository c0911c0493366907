// The abstract wire message: a value object that owns the bytes it encoded or
// received. A sender builds it and sends buffer() for size() bytes; a receiver
// parses one whole message into a fresh (or reused) object.
#pragma once

#include "core/c_packet_operation.h"

class i_packet : public c_packet_operation {
  public:
    virtual ~i_packet() = default;
    // Decodes one complete message of `length` bytes; returns the bytes its layout
    // consumed, or -1 when the message is too short or its lengths do not fit it.
    // The base copies the bytes and decodes nothing.
    virtual int parse(const uint8_t* bytes, int length);
    // Encodes the message into the owned buffer; false when it cannot (nothing to send).
    // The base writes nothing.
    virtual bool build();
    // The encoded or received bytes; valid until the next build or parse.
    virtual const uint8_t* buffer() const { return data(); }
};
