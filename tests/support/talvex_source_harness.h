// The talvex network source wired to collecting callbacks (support/source_harness.h),
// for tests against the fake talvex recorder.
#pragma once

#include "support/peer_process.h"
#include "support/source_harness.h"
#include "talvex/talvex_network_source.h"

class source_harness
    : public basic_source_harness<c_talvex_network_source, talvex_source_settings> {
  public:
    using basic_source_harness::basic_source_harness;
    // The talvex source asks for camera information once logged in.
    bool logged_in(int port, uint8_t search = 0) {
        return basic_source_harness::logged_in(port, search, STATUS_CAMERA_INFO);
    }
};

// The recorder for one test; config as in tests/peers/talvex_recorder.py.
inline std::unique_ptr<peer_process> start_recorder(const std::string& config = "{}") {
    return std::make_unique<peer_process>("talvex_recorder.py", talvex_recorder_args(config));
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
