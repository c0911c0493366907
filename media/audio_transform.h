// The audio pipeline of a site: blocks are decoded on the thread that pushes
// them and handed in order to the sink by a worker, which keeps the three
// newest blocks queued.
#pragma once

#include "core/i_site.h"
#include "core/records.h"
#include "media/audio_stream.h"

class i_transformA {
  public:
    virtual ~i_transformA() = default;
    // Makes and opens the decoder and starts the worker; ignored while running.
    // `second` is kept and never called.
    virtual void start(audio_callback sink, audio_callback second, void* user, int audio_type) = 0;
    // Stops and joins the worker, closes the decoder, drops the queue; ignored while stopped.
    virtual void stop() = 0;
    // Decodes one block and queues it; nothing before start or after stop.
    virtual void push(const _S_READ_A_STREAM* block) = 0;
    virtual int queued() = 0;
    virtual void clear() = 0;
};

// Kind 0 makes the pipeline; other kinds make nothing. Always true.
bool create_transform_a(i_transformA** out, int kind);
// Destroys *p when not null, stopping it when running. Always true.
bool release_transform_a(i_transformA** p);
