// Scales a decoded picture and converts its pixel format in one pass, into
// buffers the caller owns. Each converter belongs to one thread at a time.
#pragma once

#include <cstdint>

struct SwsContext;

// libswscale's fast bilinear scaler: speed over quality, display included.
constexpr int kConvertScalerFlags = 1;

// The system's pixel-format codes; any other code means YUV 4:2:0 planar.
enum convert_format : int32_t {
    CONVERT_YUV420P = 0,
    CONVERT_BGRA = 1,
    CONVERT_RGBA = 2,
    CONVERT_RGB24 = 3,
    CONVERT_BGR24 = 4,
    CONVERT_YUYV422 = 5,   // source only: as destination gives YUV 4:2:0
    CONVERT_YUVJ422P = 6,  // source only: as destination gives YUV 4:2:0
};

struct _S_CONVERT_FRAME {
    uint8_t* src_planes[4] = {};
    int32_t src_strides[4] = {};
    int32_t src_format = 0;
    int32_t src_width = 0;
    int32_t src_height = 0;
    uint8_t* dst_planes[4] = {};
    int32_t dst_strides[4] = {};
    int32_t dst_format = 0;
    int32_t dst_width = 0;
    int32_t dst_height = 0;
    int32_t reserved = 0;
};

class i_post_processing {
  public:
    virtual bool init() = 0;
    virtual bool convert(_S_CONVERT_FRAME* frame) = 0;
    virtual bool release() = 0;
    virtual ~i_post_processing() = default;
};

class c_ffmpeg_swscale : public i_post_processing {
  public:
    c_ffmpeg_swscale() = default;
    ~c_ffmpeg_swscale() override;
    c_ffmpeg_swscale(const c_ffmpeg_swscale&) = delete;
    c_ffmpeg_swscale& operator=(const c_ffmpeg_swscale&) = delete;

    bool init() override { return true; }
    // False without writing when libswscale refuses the geometry or formats,
    // or when a destination plane is missing or its stride is shorter than a row.
    bool convert(_S_CONVERT_FRAME* frame) override;
    bool release() override;

  private:
    uint8_t* dst_planes_[4] = {};
    int dst_strides_[4] = {};
    // Kept while geometry and formats repeat, which is every frame of a tile.
    SwsContext* context_ = nullptr;
    int flags_ = kConvertScalerFlags;
};

// Kind 0 makes a c_ffmpeg_swscale into *out; other kinds leave *out. Always true.
bool create_post_processing(i_post_processing** out, int kind);
// Deletes *p when not null; does not clear *p. Always true.
bool release_post_processing(i_post_processing** p);
