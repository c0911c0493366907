// Video decoders over FFmpeg: H.264, MPEG-4 part 2 and Motion JPEG.
// Threads: open and decode run on the owning pipeline's worker and take the
// instance mutex; close runs only once that worker has stopped (or on it).
// Every FFmpeg open and close also holds codec_open_lock().
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "media/video_stream.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Decoder types given to open.
enum video_decoder_type : int {
    VIDEO_DECODER_H264 = 0,
    VIDEO_DECODER_MJPEG = 1,
    VIDEO_DECODER_MPEG4 = 2,
};

class i_codec_v {
  public:
    virtual ~i_codec_v() = default;
    virtual bool open(int type) = 0;
    virtual bool decode(_S_VIDEO_STREAM* stream) = 0;
    virtual bool close() = 0;
    virtual int get_type() = 0;
    // The next frame follows a jump: the decoder forgets every picture it holds and takes
    // frames again from the first that starts a group, so what it shows after the jump is
    // what a fresh decoder makes of that group.
    virtual void flush() = 0;
    // The group ends: the pictures the decoder still holds back come out, the first into
    // `stream` (false when there is none), the others through next_picture; then it starts
    // clean as after flush.
    virtual bool drain(_S_VIDEO_STREAM* stream) = 0;
    // Another picture that came out of the last decode or drain; false when there is none.
    virtual bool next_picture(_S_VIDEO_STREAM* stream) = 0;
    // How many frames' pictures the decoder may hold back once a decode returns (its
    // reordering delay; 0 for a stream that does not reorder).
    virtual int reorder_depth() = 0;
};

class c_codec_v : public i_codec_v {
  public:
    c_codec_v() = default;
    ~c_codec_v() override;
    c_codec_v(const c_codec_v&) = delete;
    c_codec_v& operator=(const c_codec_v&) = delete;

    bool open(int type) override;
    // True when this call produced a picture (the first of them); planes stay valid until the
    // next decode, drain, next_picture or close.
    bool decode(_S_VIDEO_STREAM* stream) override;
    bool close() override;
    int get_type() override;
    void flush() override;
    bool drain(_S_VIDEO_STREAM* stream) override;
    bool next_picture(_S_VIDEO_STREAM* stream) override;
    int reorder_depth() override;

  private:
    bool send(const uint8_t* data, int length);
    void receive_all();
    void discard_ready();
    bool hand_out(_S_VIDEO_STREAM* stream);
    AVFrame* planar_picture();

    const AVCodec* codec_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVFrame* picture_ = nullptr;  // the picture handed out
    // Pictures received and not yet handed out, oldest first; receiving into frames of their
    // own, a failing receive cannot touch picture_.
    std::deque<AVFrame*> ready_;
    std::vector<AVFrame*> spare_;  // emptied frames, reused so receiving allocates nothing
    AVFrame* converted_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* to_planar_ = nullptr;
    bool inject_ = false;
    bool awaiting_group_ = false;  // flushed: frames up to the next group start give nothing
    std::mutex lock_;
    std::vector<uint8_t> injected_;  // parameter sets + frame + padding, reused
    int type_ = -1;
};

// Kind 0 makes a closed c_codec_v into *out; other kinds leave *out. Always true.
bool create_codec_v(i_codec_v** out, int kind);
// Deletes *p when not null (close it first); does not clear *p. Always true.
bool release_codec_v(i_codec_v** p);
