// Raw recording areas written at test time by tests/peers/raw_area_writer.py (sparse files,
// packets from the data start) with their manifests, and a raw-area source with a copying
// sink bound to it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordings/c_talvex_direct_file.h"
#include "support/txf_fixture.h"

// Fixed by the format, written here as the literal the recorders use.
constexpr int64_t kStart = 2056320000;
// The writer's default area: 4 GiB + 64 MiB.
constexpr int64_t kArea = 4LL * 1024 * 1024 * 1024 + 64LL * 1024 * 1024;
// Where the area's length does not matter, a short one keeps laps quick.
inline const std::string kShort = R"("size": )" + std::to_string(kStart + 16 * 1024 * 1024) + ", ";

struct area_packet {
    int64_t offset = 0, local_us = 0;
    int channel = 0, length = 0;
    bool key = false;
    std::string sha1;
};

// An area from tests/peers/raw_area_writer.py and its manifest.
class raw_area {
  public:
    explicit raw_area(const std::string& spec) {
        run_recording_writer("raw_area_writer.py", dir_.path(), spec);
        std::ifstream in(dir_.path() + "/manifest.jsonl");
        std::string text;
        while (std::getline(in, text)) {
            const log_line l(text);
            area_packet p;
            p.offset = l.number("offset");
            p.local_us = l.number("local_us");
            p.channel = int(l.number("channel"));
            p.length = int(l.number("length"));
            p.key = l.text("key") == "true";
            p.sha1 = l.text("sha1");
            (l.text("kind") == "audio" ? audio : packets).push_back(p);
        }
    }
    std::wstring path() const { return widen(dir_.path() + "/area.raw"); }
    std::string folder() const { return dir_.path(); }

    std::vector<area_packet> packets;  // their video
    std::vector<area_packet> audio;    // the audio of the packets that carry it

  private:
    temp_folder dir_;
};

struct area_rig : txf_source_rig {
    area_rig() : txf_source_rig(SOURCE_RAW_AREA) {
        area = dynamic_cast<c_talvex_direct_file*>(source);
        if (area == nullptr) throw std::runtime_error("no raw-area source");
    }
    // A lap scans gigabytes of holes: slow under the thread checker on a busy machine.
    bool wait_frames(size_t n) {
        return wait_until([&] { return sink.video().size() >= n; }, std::chrono::seconds(90));
    }
    // Channel 0 played by a time search until `n` frames came after its status.
    std::vector<received_video> search(int type, int speed, int time, size_t n) {
        source->open_video(1);
        source->search_play(type, speed, 20240301, time, false);
        EXPECT_TRUE(wait_until([&] { return sink.video_after_status(5).size() >= n; }));
        source->stop();
        return sink.video_after_status(5);
    }
    c_talvex_direct_file* area = nullptr;
};
