// The movie writer: encodes a running sequence of YUV 4:2:0 pictures into a movie file,
// the container chosen from the file name, coded by that container's default encoder.
// The file is made by an exclusive create and written through that descriptor only.
// Threads: no lock of its own; the owner serialises every call (a movie export's worker).
// The encoder opens and closes under codec_open_lock().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

struct _EXPORT_MOV_PARAM {
    char path[1024] = {};  // zero-terminated; open puts the name it took here
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t pixel_format = 0;  // the pictures' decoder format; not read by the writer
    int32_t reserved[3] = {};
};

struct _EXPORT_MOV_FRAME {
    uint8_t* planes[4] = {};  // Y, U, V of a 4:2:0 picture at least the movie's size
    int32_t strides[4] = {};
    int32_t width = 0;
    int32_t height = 0;
    int32_t reserved = 0;
    int32_t repeat = 0;       // copies = repeat / 25 (signal type 1) or repeat / 30 (0)
    int32_t signal_type = 0;  // any other value writes nothing
};

class i_export_movie {
  public:
    virtual ~i_export_movie() = default;
    // Only while closed. Never replaces a file: a path that is taken gets the next
    // numbered name. False leaves the writer closed and removes only the file it made.
    virtual bool open(_EXPORT_MOV_PARAM* param) = 0;
    // Drains the encoder, writes the trailer and closes the file; false when any of that
    // failed, or a write had failed before: the file is then unfinished, and kept. True
    // when closed already.
    virtual bool close() = 0;
    // False when closed, or when the output failed (disk full, file gone); a picture
    // the container refuses or one that does not cover the movie size is skipped.
    virtual bool write(_EXPORT_MOV_FRAME* frame) = 0;
    // The picture written last stays on for `frames` more frame times; the movie keeps its
    // length. Containers with timestamps encode none of them; an MPEG-1/2 stream, which
    // carries one picture per frame time, encodes the picture again for each. False when
    // closed.
    virtual bool hold(int64_t frames) = 0;
    virtual bool is_open() = 0;
};

class c_export_moving_image : public i_export_movie {
  public:
    c_export_moving_image() = default;
    // Closes an open movie, so that no file is left without its trailer.
    ~c_export_moving_image() override;
    c_export_moving_image(const c_export_moving_image&) = delete;
    c_export_moving_image& operator=(const c_export_moving_image&) = delete;

    bool open(_EXPORT_MOV_PARAM* param) override;
    bool close() override;
    bool write(_EXPORT_MOV_FRAME* frame) override;
    bool hold(int64_t frames) override;
    bool is_open() override { return !closed_; }

    // Pictures handed to the encoder since the open.
    int64_t pictures() const { return pictures_; }
    // Test seam: runs in the open once the file is created, with its name, before
    // anything is written to it.
    void set_created_hook(std::function<void(const std::string& file)> hook) {
        created_hook_ = std::move(hook);
    }

  private:
    bool encode_one(const _EXPORT_MOV_FRAME& frame);
    // Hands the picture in picture_ to the encoder at the next frame time.
    bool send_picture();
    // Writes every packet the encoder has ready; false on an output failure.
    bool drain_packets();
    bool output_failed() const;
    // Output through the descriptor the open created.
    bool open_output();
    // Flushes and frees the output and closes the descriptor; false when any of it failed.
    bool close_output();
    // Removes the file the open created, unless another file stands at its name by now.
    void remove_created_file(const std::string& name) const;

    const AVOutputFormat* format_ = nullptr;
    AVFormatContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVIOContext* output_ = nullptr;
    int fd_ = -1;
    uint64_t file_device_ = 0;
    uint64_t file_inode_ = 0;
    int64_t pictures_ = 0;
    int64_t next_pts_ = 0;    // frame times since the open, held ones included
    bool tail_held_ = false;  // a hold came after the last picture encoded
    bool closed_ = true;
    int32_t frame_rate_ = 30;
    int32_t reserved_[3] = {};
    bool header_written_ = false;
    bool file_created_ = false;
    char path_[1024] = {};
    std::function<void(const std::string& file)> created_hook_;
};
