#include "media/codec_v.h"

#include <cstring>

#include "media/codec_open_lock.h"
#include "media/h264_stream_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
constexpr int kNalTypeMask = 0x1f;
constexpr int kNalTypeSlice = 1;
constexpr int kNalTypeIdr = 5;
constexpr uint8_t kVopStartCode = 0xb6;  // MPEG-4 part 2: a picture follows
constexpr int kNalTypeOffset = 4;        // behind a 4-byte start code
constexpr int kMinInjectSide = 16;       // one macroblock: smaller sizes give no valid SPS

bool is_passed_through(int format) {
    // The sinks know these; everything else is turned into plain 4:2:0.
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
           format == AV_PIX_FMT_YUVJ422P;
}

// The format a caller sees for a decoded format (-1 before the first picture).
int reported_format(int format) {
    return format < 0 || is_passed_through(format) ? format : AV_PIX_FMT_YUV420P;
}

// Whether a coded frame starts a group by its own bits: an H.264 access unit whose picture is
// an IDR picture, an MPEG-4 part 2 intra picture, every Motion JPEG frame.
bool starts_group(int type, const uint8_t* data, int length) {
    if (type == VIDEO_DECODER_MJPEG) return true;
    for (int i = 0; i + 3 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const uint8_t code = data[i + 3];
        if (type == VIDEO_DECODER_H264) {
            const int nal = code & kNalTypeMask;
            if (nal == kNalTypeIdr) return true;
            if (nal == kNalTypeSlice) return false;
        } else if (code == kVopStartCode) {
            return i + 4 < length && data[i + 4] >> 6 == 0;  // vop_coding_type 0: intra
        }
    }
    return false;
}
}  // namespace

c_codec_v::~c_codec_v() {
    // Owners close first; whatever is left is only memory.
    discard_ready();
    for (AVFrame*& f : spare_) av_frame_free(&f);
    av_frame_free(&converted_);
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    sws_freeContext(to_planar_);
}

int c_codec_v::get_type() {
    return type_;
}

bool c_codec_v::open(int type) {
    std::lock_guard<std::mutex> hold(lock_);
    if (context_ != nullptr) close();
    type_ = type;
    awaiting_group_ = false;
    AVCodecID id = AV_CODEC_ID_NONE;
    switch (type) {
        case VIDEO_DECODER_H264:
            id = AV_CODEC_ID_H264;
            inject_ = true;
            break;
        case VIDEO_DECODER_MJPEG:
            id = AV_CODEC_ID_MJPEG;
            inject_ = false;
            break;
        case VIDEO_DECODER_MPEG4:
            id = AV_CODEC_ID_MPEG4;
            inject_ = true;
            break;
        default:
            close();
            return false;
    }
    codec_ = avcodec_find_decoder(id);
    if (codec_ == nullptr) {
        close();
        return false;
    }
    context_ = avcodec_alloc_context3(codec_);
    picture_ = picture_ ? picture_ : av_frame_alloc();
    packet_ = packet_ ? packet_ : av_packet_alloc();
    if (context_ == nullptr || picture_ == nullptr || packet_ == nullptr) {
        close();
        return false;
    }
    // Each frame's picture must come out of the call that received it, where the stream does
    // not reorder pictures; one that does holds them back as long as it says.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    int opened;
    {
        std::lock_guard<std::mutex> global(codec_open_lock());
        opened = avcodec_open2(context_, codec_, nullptr);
    }
    if (opened < 0) {
        close();
        return false;
    }
    return true;
}

bool c_codec_v::close() {
    if (context_ != nullptr) {
        std::lock_guard<std::mutex> global(codec_open_lock());
        avcodec_free_context(&context_);
    }
    discard_ready();
    for (AVFrame*& f : spare_) av_frame_free(&f);
    spare_.clear();
    av_frame_free(&picture_);
    av_frame_free(&converted_);
    av_packet_free(&packet_);
    sws_freeContext(to_planar_);
    to_planar_ = nullptr;
    std::vector<uint8_t>().swap(injected_);
    codec_ = nullptr;
    inject_ = false;
    awaiting_group_ = false;
    return true;
}

void c_codec_v::flush() {
    std::lock_guard<std::mutex> hold(lock_);
    if (context_ == nullptr) return;
    discard_ready();
    avcodec_flush_buffers(context_);
    awaiting_group_ = true;
}

bool c_codec_v::drain(_S_VIDEO_STREAM* stream) {
    std::lock_guard<std::mutex> hold(lock_);
    if (context_ == nullptr) return false;
    discard_ready();
    // The end of the stream makes the decoder give what it holds; the flush takes the end
    // back, so the next group can come.
    avcodec_send_packet(context_, nullptr);
    receive_all();
    avcodec_flush_buffers(context_);
    awaiting_group_ = true;
    return hand_out(stream);
}

bool c_codec_v::next_picture(_S_VIDEO_STREAM* stream) {
    std::lock_guard<std::mutex> hold(lock_);
    return context_ != nullptr && hand_out(stream);
}

int c_codec_v::reorder_depth() {
    std::lock_guard<std::mutex> hold(lock_);
    return context_ != nullptr ? context_->has_b_frames : 0;
}

// Sends one packet and takes every picture that came out.
bool c_codec_v::send(const uint8_t* data, int length) {
    av_packet_unref(packet_);
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = length;
    int sent = avcodec_send_packet(context_, packet_);
    // A full output queue refuses the packet once; emptied, it takes it.
    if (sent == AVERROR(EAGAIN)) {
        receive_all();
        sent = avcodec_send_packet(context_, packet_);
    }
    receive_all();
    packet_->data = nullptr;
    packet_->size = 0;
    return sent >= 0;
}

void c_codec_v::receive_all() {
    for (;;) {
        AVFrame* frame = nullptr;
        if (!spare_.empty()) {
            frame = spare_.back();
            spare_.pop_back();
        } else {
            frame = av_frame_alloc();
            if (frame == nullptr) return;
        }
        if (avcodec_receive_frame(context_, frame) < 0) {
            spare_.push_back(frame);
            return;
        }
        ready_.push_back(frame);
    }
}

// Pictures not taken by the caller go: the next decode gives only its own.
void c_codec_v::discard_ready() {
    for (AVFrame* frame : ready_) {
        av_frame_unref(frame);
        spare_.push_back(frame);
    }
    ready_.clear();
}

// The oldest picture received becomes the one handed out.
bool c_codec_v::hand_out(_S_VIDEO_STREAM* stream) {
    if (ready_.empty()) return false;
    AVFrame* next = ready_.front();
    ready_.pop_front();
    av_frame_unref(picture_);
    av_frame_move_ref(picture_, next);
    spare_.push_back(next);
    AVFrame* shown = planar_picture();
    if (shown == nullptr) {
        stream->got_picture = 0;
        return false;
    }
    stream->got_picture = 1;
    stream->pixel_format = shown->format;
    stream->width = shown->width;
    stream->height = shown->height;
    for (int i = 0; i < 3; ++i) {
        stream->planes[i] = shown->data[i];
        stream->linesize[i] = static_cast<uint32_t>(shown->linesize[i]);
    }
    return true;
}

AVFrame* c_codec_v::planar_picture() {
    if (is_passed_through(picture_->format)) return picture_;
    const int w = picture_->width;
    const int h = picture_->height;
    if (converted_ == nullptr || converted_->width != w || converted_->height != h) {
        av_frame_free(&converted_);
        converted_ = av_frame_alloc();
        if (converted_ == nullptr) return nullptr;
        converted_->format = AV_PIX_FMT_YUV420P;
        converted_->width = w;
        converted_->height = h;
        if (av_frame_get_buffer(converted_, 0) < 0) {
            av_frame_free(&converted_);
            return nullptr;
        }
    }
    to_planar_ =
        sws_getCachedContext(to_planar_, w, h, static_cast<AVPixelFormat>(picture_->format), w, h,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (to_planar_ == nullptr) return nullptr;
    sws_scale(to_planar_, picture_->data, picture_->linesize, 0, h, converted_->data,
              converted_->linesize);
    return converted_;
}

bool c_codec_v::decode(_S_VIDEO_STREAM* stream) {
    std::lock_guard<std::mutex> hold(lock_);
    if (context_ == nullptr) return false;
    const uint8_t* data = stream->data;
    const int length = data != nullptr ? static_cast<int>(stream->length) : 0;
    if (length < 0) return false;

    discard_ready();
    const bool injected = inject_ && length >= kNalTypeOffset + 1 &&
                          (data[kNalTypeOffset] & kNalTypeMask) == kNalTypeIdr &&
                          stream->width >= kMinInjectSide && stream->height >= kMinInjectSide;
    // After a flush a frame's references are gone: decoded, it would show another group's
    // pictures. Frames up to the next group start are skipped.
    const bool skipped =
        awaiting_group_ && stream->key_frame == 0 && !starts_group(type_, data, length);
    awaiting_group_ = skipped;
    bool taken = false;
    if (skipped) {
        // nothing sent
    } else if (injected) {
        uint8_t headers[c_h264_stream_header_manager::kMaxHeaderBytes];
        int header_length = 0;
        c_h264_stream_header_manager().write_headers(stream->width, stream->height, headers,
                                                     &header_length);
        // Overwritten at once but for the padding, which must stay zero.
        const size_t used = static_cast<size_t>(header_length) + length;
        if (injected_.size() < used + AV_INPUT_BUFFER_PADDING_SIZE)
            injected_.resize(used + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(injected_.data(), headers, header_length);
        std::memcpy(injected_.data() + header_length, data, length);
        std::memset(injected_.data() + used, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        taken = send(injected_.data(), header_length + length);
    } else {
        taken = send(data, length);
    }

    stream->consumed = static_cast<uint32_t>(length);
    stream->refused = taken ? 0 : 1;
    if (hand_out(stream)) return true;
    stream->got_picture = 0;
    stream->pixel_format = reported_format(picture_->format);
    return false;
}

bool create_codec_v(i_codec_v** out, int kind) {
    if (kind == 0) *out = new c_codec_v();
    return true;
}

bool release_codec_v(i_codec_v** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
