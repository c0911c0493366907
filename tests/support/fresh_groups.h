// The oracle of the pipelines' pictures: what a fresh plain FFmpeg decoder makes of each group
// of a stream. One decoder per group, fed from the group's key frame in sending order and
// drained at the group's end (the next key frame or the end of the stream); frames before the
// first key frame give none. A group's pictures come in the order they are shown, and each is
// told by the group's frames in the order the play reaches them (their times forward), the
// first picture by the first of them, as a pipeline shows them.
//
//   auto pictures = fresh_groups(frames, keys, times, AV_CODEC_ID_H264);  // in showing order
//   pictures[0].frame, pictures[0].digest
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/live_harness.h"
#include "support/sha1_hex.h"

// The visible planes of a 4:2:0 picture, row by row.
inline std::string picture_digest(const uint8_t* const planes[3], const int linesize[3], int width,
                                  int height) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? width : (width + 1) / 2;
        const int h = p == 0 ? height : (height + 1) / 2;
        for (int y = 0; y < h; ++y)
            bytes.insert(bytes.end(), planes[p] + y * linesize[p], planes[p] + y * linesize[p] + w);
    }
    return sha1_hex(bytes.data(), bytes.size());
}

struct fresh_picture {
    size_t frame = 0;  // index into the frames given
    std::string digest;
};

// Every picture the groups give, in the order their decoders give them: within a group the
// order it is shown in, groups in sending order. `reached[i]`: where the play reaches frame i
// (forward its time); at equal values the frame sent first.
inline std::vector<fresh_picture> fresh_groups(const std::vector<std::vector<uint8_t>>& frames,
                                               const std::vector<bool>& keys,
                                               const std::vector<int64_t>& reached, AVCodecID id) {
    std::vector<fresh_picture> out;
    std::vector<size_t> group;  // the frames sent to the group's decoder
    size_t first = 0;           // the group's first picture in `out`
    auto keep = [&](AVFrame* f) {
        const uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
        out.push_back({0, picture_digest(planes, f->linesize, f->width, f->height)});
    };
    auto tell = [&] {
        std::stable_sort(group.begin(), group.end(),
                         [&](size_t a, size_t b) { return reached[a] < reached[b]; });
        for (size_t k = first; k < out.size() && k - first < group.size(); ++k)
            out[k].frame = group[k - first];
        group.clear();
        first = out.size();
    };
    std::unique_ptr<live_harness::plain_decoder> decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (keys[i]) {
            if (decoder) {
                decoder->drain(keep);
                tell();
            }
            decoder = std::make_unique<live_harness::plain_decoder>(id);
        }
        if (!decoder) continue;
        decoder->decode(frames[i], keep);
        group.push_back(i);
    }
    if (decoder) {
        decoder->drain(keep);
        tell();
    }
    return out;
}
