#include "media/movie_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "media/codec_open_lock.h"
#include "media/export_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {
constexpr int64_t kBitRate = 4000000;
constexpr int kGopSize = 12;
constexpr int kMpeg1RateDistortion = 2;
constexpr int kMpeg2MaxBFrames = 2;
// x264 runs on a decode worker under the grid's draw lock: speed over size.
constexpr char kX264Preset[] = "veryfast";
// A repetition above this is taken as garbage and writes nothing.
constexpr int32_t kMaxRepeat = 1000;
constexpr int kDivisorSignal1 = 25;
constexpr int kDivisorSignal0 = 30;
// The output's buffer: the size FFmpeg's own file output uses.
constexpr int kOutputBufferBytes = 32768;

// The output callbacks over the descriptor the open created (opaque points at it).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int write_output(void* opaque, const uint8_t* bytes, int size) {
#else
int write_output(void* opaque, uint8_t* bytes, int size) {
#endif
    const int fd = *static_cast<const int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

int64_t seek_output(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}
}  // namespace

c_export_moving_image::~c_export_moving_image() {
    close();
}

bool c_export_moving_image::open(_EXPORT_MOV_PARAM* param) {
    close();
    pictures_ = 0;
    next_pts_ = 0;
    tail_held_ = false;
    if (!param) return false;
    frame_rate_ = param->fps;
    std::memcpy(reserved_, param->reserved, sizeof reserved_);
    const size_t length = strnlen(param->path, sizeof param->path);
    // Without a terminating zero the path is not the one the caller meant.
    if (length == 0 || length == sizeof param->path) return false;
    std::string taken;
    // Written through this descriptor only: whatever stands at the name later is not ours.
    fd_ = create_export_file(param->path, &taken);
    if (fd_ < 0) return false;
    file_device_ = file_inode_ = 0;
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
        file_device_ = static_cast<uint64_t>(st.st_dev);
        file_inode_ = static_cast<uint64_t>(st.st_ino);
    }
    // The file is ours from here: a failed open removes it.
    file_created_ = true;
    auto fail = [this] {
        close();
        return false;
    };
    if (taken.size() >= sizeof path_) {
        close_output();
        remove_created_file(taken);
        file_created_ = false;
        return false;
    }
    std::memcpy(path_, taken.c_str(), taken.size() + 1);
    std::memcpy(param->path, path_, taken.size() + 1);
    if (created_hook_) created_hook_(taken);

    if (avformat_alloc_output_context2(&context_, nullptr, nullptr, path_) < 0 || !context_)
        if (avformat_alloc_output_context2(&context_, nullptr, "mpeg", path_) < 0 || !context_)
            return fail();
    format_ = context_->oformat;
    // No stream, no header: a movie of nothing is refused here.
    if (format_->video_codec == AV_CODEC_ID_NONE || param->fps <= 0 || param->width <= 0 ||
        param->height <= 0)
        return fail();

    const AVCodec* codec = avcodec_find_encoder(format_->video_codec);
    if (!codec) return fail();
    stream_ = avformat_new_stream(context_, nullptr);
    encoder_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !encoder_ || !picture_ || !packet_) return fail();
    encoder_->codec_id = format_->video_codec;
    encoder_->codec_type = AVMEDIA_TYPE_VIDEO;
    encoder_->bit_rate = kBitRate;
    encoder_->width = param->width;
    encoder_->height = param->height;
    encoder_->time_base = AVRational{1, param->fps};
    encoder_->framerate = AVRational{param->fps, 1};
    encoder_->gop_size = kGopSize;
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    if (encoder_->codec_id == AV_CODEC_ID_MPEG1VIDEO) encoder_->mb_decision = kMpeg1RateDistortion;
    if (encoder_->codec_id == AV_CODEC_ID_MPEG2VIDEO) encoder_->max_b_frames = kMpeg2MaxBFrames;
    if (format_->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (encoder_->codec_id == AV_CODEC_ID_H264 && encoder_->priv_data)
        av_opt_set(encoder_->priv_data, "preset", kX264Preset, 0);
    {
        std::lock_guard<std::mutex> hold(codec_open_lock());
        if (avcodec_open2(encoder_, codec, nullptr) < 0) return fail();
    }
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0) return fail();
    stream_->time_base = encoder_->time_base;
    // The .mov edit list is sized from it: without it the movie plays one picture short.
    stream_->avg_frame_rate = encoder_->framerate;
    av_dump_format(context_, 0, path_, 1);

    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = param->width;
    picture_->height = param->height;
    if (av_frame_get_buffer(picture_, 0) < 0) return fail();

    if (!(format_->flags & AVFMT_NOFILE) && !open_output()) return fail();
    if (avformat_write_header(context_, nullptr) < 0) return fail();
    header_written_ = true;
    // The header must reach the file now: a device that takes nothing fails the open.
    if (context_->pb) avio_flush(context_->pb);
    if (output_failed()) return fail();
    closed_ = false;
    return true;
}

bool c_export_moving_image::close() {
    const bool was_open = !closed_;
    closed_ = true;
    bool finished = was_open && !output_failed();
    if (context_ && header_written_) {
        // A movie that ends on a hold shows its last picture once more at its last frame
        // time: a container knows a picture's end only from the one after it.
        if (finished && encoder_ && tail_held_) {
            --next_pts_;
            finished = send_picture();
        }
        // The encoder holds pictures back: without the drain a short movie is empty.
        if (finished && encoder_)
            finished = avcodec_send_frame(encoder_, nullptr) >= 0 && drain_packets();
        finished = av_write_trailer(context_) >= 0 && finished && !output_failed();
    }
    if (encoder_) {
        std::lock_guard<std::mutex> hold(codec_open_lock());
        avcodec_free_context(&encoder_);
    }
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    // The last buffered bytes go out here: a failure now is a movie cut short too.
    if (!close_output()) finished = false;
    if (context_) avformat_free_context(context_);
    // A movie whose open failed leaves no file behind; it only ever made its own.
    if (file_created_ && !was_open) remove_created_file(path_);
    context_ = nullptr;
    format_ = nullptr;
    stream_ = nullptr;
    header_written_ = false;
    file_created_ = false;
    return finished || !was_open;
}

bool c_export_moving_image::output_failed() const {
    return context_ && context_->pb && context_->pb->error < 0;
}

bool c_export_moving_image::open_output() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBufferBytes));
    if (!buffer) return false;
    output_ =
        avio_alloc_context(buffer, kOutputBufferBytes, 1, &fd_, nullptr, write_output, seek_output);
    if (!output_) {
        av_free(buffer);
        return false;
    }
    context_->pb = output_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
}

bool c_export_moving_image::close_output() {
    bool closed = true;
    if (output_) {
        avio_flush(output_);
        closed = output_->error >= 0;
        av_freep(&output_->buffer);
        avio_context_free(&output_);
        if (context_) context_->pb = nullptr;
    }
    if (fd_ >= 0) {
        // A file system that writes back late says so here.
        closed = ::close(fd_) == 0 && closed;
        fd_ = -1;
    }
    return closed;
}

void c_export_moving_image::remove_created_file(const std::string& name) const {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == file_device_ &&
        static_cast<uint64_t>(st.st_ino) == file_inode_)
        std::remove(name.c_str());
}

bool c_export_moving_image::write(_EXPORT_MOV_FRAME* frame) {
    if (closed_ || !stream_ || !frame) return false;
    int32_t n = frame->repeat;
    if (n > kMaxRepeat) {
        frame->repeat = 0;
        n = 0;
    }
    if (frame->signal_type == 1)
        n /= kDivisorSignal1;
    else if (frame->signal_type == 0)
        n /= kDivisorSignal0;
    else
        return true;
    if (n <= 0) return true;

    // A picture that does not cover the movie is skipped: reading it would overrun.
    const int w = encoder_->width, h = encoder_->height;
    const int cw = (w + 1) / 2;
    if (frame->width < w || frame->height < h || !frame->planes[0] || !frame->planes[1] ||
        !frame->planes[2] || frame->strides[0] < w || frame->strides[1] < cw ||
        frame->strides[2] < cw)
        return true;
    for (int32_t i = 0; i < n; ++i)
        if (!encode_one(*frame)) return false;
    return true;
}

bool c_export_moving_image::hold(int64_t frames) {
    if (closed_ || !stream_) return false;
    // Before any picture there is nothing to hold on.
    if (frames <= 0 || pictures_ == 0) return true;
    // MPEG-1 and -2 video carry one picture per frame time: there the picture is sent again.
    if (encoder_->codec_id == AV_CODEC_ID_MPEG1VIDEO ||
        encoder_->codec_id == AV_CODEC_ID_MPEG2VIDEO) {
        for (int64_t i = 0; i < frames; ++i)
            if (!send_picture()) return false;
        return true;
    }
    next_pts_ += frames;
    tail_held_ = true;
    return true;
}

bool c_export_moving_image::encode_one(const _EXPORT_MOV_FRAME& frame) {
    if (av_frame_make_writable(picture_) < 0) return false;
    const int w = encoder_->width, h = encoder_->height;
    const int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
    const int bytes[3] = {w, (w + 1) / 2, (w + 1) / 2};
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < rows[p]; ++r)
            std::memcpy(picture_->data[p] + static_cast<ptrdiff_t>(r) * picture_->linesize[p],
                        frame.planes[p] + static_cast<ptrdiff_t>(r) * frame.strides[p],
                        static_cast<size_t>(bytes[p]));
    return send_picture();
}

bool c_export_moving_image::send_picture() {
    // One picture is one frame time of the encoder's time base; a hold before it moved
    // the clock on.
    picture_->pts = next_pts_;
    const int sent = avcodec_send_frame(encoder_, picture_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    ++pictures_;
    ++next_pts_;
    tail_held_ = false;
    return drain_packets();
}

bool c_export_moving_image::drain_packets() {
    for (;;) {
        const int got = avcodec_receive_packet(encoder_, packet_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) return false;
        av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // A packet the container refuses is skipped; a failing output ends the movie.
        av_write_frame(context_, packet_);
        av_packet_unref(packet_);
        if (output_failed()) return false;
    }
    return !output_failed();
}
