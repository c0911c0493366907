// A network site over a fake source with real pipelines and manual ticks, whose video
// callback holds every worker until released: the queues then hold exactly what the test
// delivers, and each pause or continue the site asks for is recorded with the frames queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "support/network_site_rig.h"
#include "support/video_clips.h"

// A video callback that holds every worker until released.
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    std::set<int> entered;  // channels whose worker is in the callback

    void pass(_S_VIDEO_STREAM* s) {
        std::unique_lock<std::mutex> hold(lock);
        entered.insert(s->channel);
        changed.notify_all();
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return open; });
    }
    bool wait_entered(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(5), [&] { return entered.size() >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

template <class Site>
struct gated_site_rig {
    using rig = network_site_rig<Site>;
    // The site (last, so destroyed first) calls into everything above it.
    gate g;
    video_clips::encoded_clip clip =
        video_clips::encode({"mjpeg", AV_PIX_FMT_YUVJ420P, 64, 48, 1, 1});
    std::mutex lock;
    std::vector<std::pair<int, int>> flow_calls;  // (flag, frames queued at that moment)
    rig r{rig::pipelines::real, rig::ticks::manual};

    explicit gated_site_rig(bool search) {
        r.state->on_pause_resume = [this](int flag) {
            const int queued = r.queued_total();
            std::lock_guard<std::mutex> hold(lock);
            flow_calls.emplace_back(flag, queued);
        };
        r.open(search, search ? 20240309 : 0, [this](_S_VIDEO_STREAM* s) { g.pass(s); });
    }
    ~gated_site_rig() { g.release(); }

    // Delivers `per_channel` frames to each channel of 0..n-1, round robin, on the I/O thread.
    void deliver(int n, int per_channel) {
        fake::source* src = r.source.load();
        ASSERT_TRUE(src->run_on_io([&] {
            for (int i = 0; i < per_channel; ++i)
                for (int ch = 0; ch < n; ++ch) {
                    auto f = frame_record(clip.packets[0], VIDEO_CODEC_MJPEG, ch, 64, 48);
                    src->video(&f);
                }
        }));
    }
    std::vector<std::pair<int, int>> calls() {
        std::lock_guard<std::mutex> hold(lock);
        return flow_calls;
    }
    // Frames queued in the i-th pipeline the site made (one per channel, in the order the
    // channels were first opened).
    int queued(size_t i) {
        std::lock_guard<std::mutex> hold(r.made_lock);
        return i < r.made.size() ? r.made[i]->queued() : -1;
    }
};
