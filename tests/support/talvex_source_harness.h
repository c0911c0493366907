// The talvex network source wired to collecting callbacks (support/source_harness.h),
// for tests against the fake talvex recorder.
#pragma once

#include <algorithm>
#include <mutex>
#include <tuple>

#include "support/peer_process.h"
#include "support/source_harness.h"
#include "talvex/talvex_network_source.h"

class source_harness
    : public basic_source_harness<c_talvex_network_source, talvex_source_settings> {
  public:
    // `initialize` false leaves the source open to receive_in_pieces.
    explicit source_harness(talvex_source_settings settings = {}, bool initialize = true)
        : basic_source_harness(std::move(settings), initialize) {
        source().set_site_status_callback([this](_S_SITE_RESULT* r) {
            auto seen = std::make_tuple(r->result.type, r->result.code, r->address);
            {
                std::lock_guard<std::mutex> guard(site_lock_);
                site_statuses_.push_back(seen);
            }
            push([] {});
        });
    }
    // The site-status callback writes this class's members: the I/O thread is joined before
    // they go, not only in the base's destructor.
    ~source_harness() {
        source().stop();
        source().release();
    }
    // The talvex source asks for camera information once logged in.
    bool logged_in(int port, uint8_t search = 0) {
        return basic_source_harness::logged_in(port, search, STATUS_CAMERA_INFO);
    }

    // The site-status records: type, code and the address stamped on them.
    std::vector<std::tuple<int, int, std::wstring>> site_statuses() {
        std::lock_guard<std::mutex> guard(site_lock_);
        return site_statuses_;
    }

    // Feeds `bytes` to the source's receive path in pieces of `step` bytes, as reads would;
    // every callback has run when it returns. For a source made with `initialize` false.
    void receive_in_pieces(const std::vector<uint8_t>& bytes, size_t step) {
        for (size_t at = 0; at < bytes.size(); at += step)
            source().receive_bytes(bytes.data() + at, std::min(step, bytes.size() - at));
    }

  private:
    std::mutex site_lock_;
    std::vector<std::tuple<int, int, std::wstring>> site_statuses_;
};

// The recorder for one test; config as in tests/peers/talvex_recorder.py.
inline std::unique_ptr<peer_process> start_recorder(const std::string& config = "{}") {
    return std::make_unique<peer_process>("talvex_recorder.py", talvex_recorder_args(config));
}

// Closes the source's connection and waits until the recorder has read all it sent: a
// request that is not logged by then was never sent.
inline void close_and_drain(source_harness& h, peer_process& recorder) {
    h.source().stop();
    ASSERT_TRUE(recorder.wait_for([](const log_line& l) { return l.has("peer_closed"); }));
}

// A video frame sent by the recorder's control line; `second` tells the frames apart.
inline std::string video_line(int channel, int frame_type, int second,
                              const std::string& date = "2024, 2, 29") {
    return "{\"op\": \"video\", \"channel\": " + std::to_string(channel) +
           ", \"frame_type\": " + std::to_string(frame_type) + ", \"time\": [" + date +
           ", 12, 0, " + std::to_string(second) + ", 250]}";
}

inline std::vector<int> seconds_of(const std::vector<frame_seen>& frames, int channel) {
    std::vector<int> out;
    for (const auto& f : frames) {
        if (f.channel == channel) out.push_back(static_cast<int>(f.time.time_of_day().seconds()));
    }
    return out;
}
