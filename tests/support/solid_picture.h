// A decoded picture of one colour as a decode worker hands it to the grid: planes packed,
// 4:2:0 unless the format is 13 (full-height chroma).
#pragma once

#include <cstdint>
#include <vector>

#include "media/video_stream.h"

struct SolidPicture {
    std::vector<uint8_t> y, u, v;
    _S_VIDEO_STREAM s;
    SolidPicture(int w, int h, int format = 0, uint8_t luma = 80, uint8_t cb = 90,
                 uint8_t cr = 240) {
        const int cw = (w + 1) / 2;
        const int rows = format == 13 ? h : (h + 1) / 2;
        y.assign(size_t(w) * h, luma);
        u.assign(size_t(cw) * rows, cb);
        v.assign(size_t(cw) * rows, cr);
        s.planes[0] = y.data();
        s.planes[1] = u.data();
        s.planes[2] = v.data();
        s.linesize[0] = uint32_t(w);
        s.linesize[1] = s.linesize[2] = uint32_t(cw);
        s.width = w;
        s.height = h;
        s.pixel_format = format;
        s.date = 20261204;
        s.time = 170709;
    }
};
