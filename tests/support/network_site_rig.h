// A network site wired to a fake source (support/fake_source.h), for the site tests
// of both network protocols.
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "support/fake_source.h"
#include "support/fake_video_pipeline.h"

// A frame record over coded bytes, as a source hands it to its site.
inline _S_READ_V_STREAM frame_record(const std::vector<uint8_t>& bytes, uint8_t codec, int channel,
                                     int width, int height) {
    _S_READ_V_STREAM f;
    f.data = bytes.data();
    f.length = static_cast<int32_t>(bytes.size());
    f.codec = codec;
    f.channel = channel;
    f.width = width;
    f.height = height;
    return f;
}

// A network site wired to a fake source, with real or fake video pipelines and
// real or manual timer ticks. `Site` has the seams of the network sites.
template <class Site>
struct network_site_rig {
    enum class pipelines { real, fake };
    enum class ticks { real, manual };

    std::shared_ptr<fake::source_state> state = std::make_shared<fake::source_state>();
    std::atomic<fake::source*> source{nullptr};  // owned by the site until release
    bool make_no_source = false;

    std::mutex made_lock;
    std::vector<i_transformV*> made;  // every pipeline the site made, in order (owned by the site)

    std::unique_ptr<Site> site;

    // `before_clock_tick`, when given, runs before each tick of a real clock timer.
    network_site_rig(pipelines p, ticks t, boost::function<void()> before_clock_tick = {}) {
        typename Site::seams seams;
        seams.before_clock_tick = std::move(before_clock_tick);
        seams.make_source = [this]() -> i_source* {
            if (make_no_source) return nullptr;
            auto* s = new fake::source(state);
            source.store(s);
            return s;
        };
        const bool fake_pipes = p == pipelines::fake;
        seams.make_pipeline = [this, fake_pipes]() -> i_transformV* {
            i_transformV* pipe = nullptr;
            if (fake_pipes) {
                pipe = new fake::video_pipeline();
            } else {
                create_transform_v(&pipe, 0);
            }
            std::lock_guard<std::mutex> hold(made_lock);
            made.push_back(pipe);
            return pipe;
        };
        seams.manual_ticks = t == ticks::manual;
        site = std::make_unique<Site>(seams);
    }

    int made_count() {
        std::lock_guard<std::mutex> hold(made_lock);
        return static_cast<int>(made.size());
    }
    // The fake pipeline the site started for `channel` (fake pipelines only).
    fake::video_pipeline* fake_pipe(int channel) {
        std::lock_guard<std::mutex> hold(made_lock);
        for (auto* p : made) {
            auto* f = static_cast<fake::video_pipeline*>(p);
            if (f->channel == channel) return f;
        }
        return nullptr;
    }
    int queued_total() {
        std::lock_guard<std::mutex> hold(made_lock);
        int n = 0;
        for (auto* p : made) n += p->queued();
        return n;
    }

    // initialize, the three callbacks (empty unless given) and open.
    void open(bool search = false, int date = 0, video_callback video = video_callback(),
              audio_callback audio = audio_callback(), result_callback status = result_callback(),
              void* status_user = nullptr) {
        site->initialize(nullptr, 0);
        site->set_video_callback(std::move(video), &video_user);
        site->set_audio_callback(std::move(audio), &audio_player);
        site->set_status_callback(std::move(status), status_user);
        state->search.store(search);
        _S_CONNECT_INFO info;
        info.address = L"127.0.0.1";
        info.port = 9000;
        info.search = search ? 1 : 0;
        info.date = date;
        site->open(&info);
    }

    ~network_site_rig() {
        if (site) {
            site->close();
            site->release();
        }
    }

    int video_user = 0;
    int audio_player = 0;
};
