// A planar YUV gradient picture whose rows are wider than the picture, as decoders
// hand them out, and its packed form as ffmpeg's raw output lays it out.
#pragma once

#include <cstdint>
#include <vector>

#include "support/video_clips.h"

struct padded_picture {
    int w, h, crows, pad;
    std::vector<uint8_t> y, u, v;
    // crows: h for 4:2:2, (h + 1) / 2 for 4:2:0; `index` moves the levels.
    padded_picture(int w_, int h_, int crows_, int index, int pad_ = 24)
        : w(w_), h(h_), crows(crows_), pad(pad_) {
        const int cw = cwidth();
        y.assign(size_t(w + pad) * h, 0);
        u.assign(size_t(cw + pad) * crows, 0);
        v.assign(u.size(), 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * (w + pad) + c] = video_clips::luma(index, c, r, w, h);
        for (int r = 0; r < crows; ++r)
            for (int c = 0; c < cw; ++c) {
                u[r * (cw + pad) + c] = uint8_t(video_clips::chroma_u(index) + c * 40 / cw);
                v[r * (cw + pad) + c] = uint8_t(video_clips::chroma_v(index) - r * 40 / crows);
            }
    }
    int cwidth() const { return (w + 1) / 2; }
    int stride(int plane) const { return (plane == 0 ? w : cwidth()) + pad; }
    uint8_t* plane(int p) { return p == 0 ? y.data() : p == 1 ? u.data() : v.data(); }
    std::vector<uint8_t> packed() const {
        std::vector<uint8_t> out;
        for (int r = 0; r < h; ++r) out.insert(out.end(), &y[r * (w + pad)], &y[r * (w + pad)] + w);
        for (const auto* p : {&u, &v})
            for (int r = 0; r < crows; ++r)
                out.insert(out.end(), &(*p)[r * stride(1)], &(*p)[r * stride(1)] + cwidth());
        return out;
    }
};
