// Recordings written at test time by tests/peers/txf_writer.py, their manifests, and a
// receiving site that copies every record a recorded-file source hands it.
//
//   txf_recording rec(R"({"segments": [{"name": "cam_00.TXF"}]})");
//   rec.path("cam_00.TXF");          rec.video();   // manifest entries in file order
//   txf_sink sink; sink.bind(*source);  sink.wait_idle(...);
//
// The sink's receivers run on the source's reader thread; `lock` guards its lists.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/factories.h"
#include "core/i_source.h"
#include "recordings/c_talvex_file.h"
#include "recordings/recordings_kinds.h"
#include "support/peer_process.h"
#include "support/sha1_hex.h"
#include "support/temp_folder.h"

struct manifest_entry {
    std::string kind, file, title, sha1, local;
    int segment = 0, packet = 0, channel = 0, coding = 0, width = 0, height = 0;
    int audio_channel = 0;
    int64_t offset = 0, payload_offset = 0, length = 0, local_us = 0;
    bool key = false, forward = false, backward = false;
    int64_t key_position = -1;  // the channel's last key-frame header so far in its segment
};

struct manifest_segment {
    std::string file, path;
    int64_t size = 0, valid = 0, first_local_us = 0, last_local_us = 0;
    int packets = 0;
};

// Runs a writer of tests/peers/ (txf_writer.py, raw_area_writer.py) with a JSON spec into
// `out`. Single quotes in the spec are not allowed (it is passed through the shell).
inline void run_recording_writer(const std::string& script, const std::string& out,
                                 const std::string& spec) {
    const char* root = std::getenv("RC_SOURCE_DIR");
    const std::string writer = std::string(root ? root : RC_SOURCE_DIR) + "/tests/peers/" + script;
    const std::string command =
        "python3 '" + writer + "' --out '" + out + "' --spec '" + spec + "'";
    if (spec.find('\'') != std::string::npos || std::system(command.c_str()) != 0)
        throw std::runtime_error(script + " failed: " + spec);
}

class txf_recording {
  public:
    explicit txf_recording(const std::string& spec) {
        run_recording_writer("txf_writer.py", dir_.path(), spec);
        std::ifstream in(dir_.path() + "/manifest.jsonl");
        std::string text;
        while (std::getline(in, text)) {
            const log_line l(text);
            if (l.text("kind") == "segment") {
                manifest_segment s;
                s.file = l.text("file");
                s.path = l.text("path");
                s.size = l.number("size");
                s.valid = l.number("valid");
                s.first_local_us = l.number("first_local_us");
                s.last_local_us = l.number("last_local_us");
                s.packets = int(l.number("packets"));
                segments_.push_back(s);
                continue;
            }
            manifest_entry e;
            e.kind = l.text("kind");
            e.file = l.text("file");
            e.title = l.text("title");
            e.sha1 = l.text("sha1");
            e.local = l.text("local");
            e.segment = int(l.number("segment"));
            e.packet = int(l.number("packet"));
            e.channel = int(l.number("channel"));
            e.coding = int(l.number("coding"));
            e.width = int(l.number("width"));
            e.height = int(l.number("height"));
            e.audio_channel = int(l.number("audio_channel"));
            e.offset = l.number("offset");
            e.payload_offset = l.number("payload_offset");
            e.length = l.number("length");
            e.local_us = l.number("local_us");
            e.key = l.text("key") == "true";
            e.forward = l.text("forward") == "true";
            e.backward = l.text("backward") == "true";
            entries_.push_back(e);
        }
        std::map<std::pair<int, int>, int64_t> keys;
        for (auto& e : entries_) {
            if (e.kind != "video") continue;
            if (e.key) keys[{e.segment, e.channel}] = e.offset;
            auto it = keys.find({e.segment, e.channel});
            e.key_position = it == keys.end() ? -1 : it->second;
        }
    }

    std::string folder() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    std::wstring wpath(const std::string& name) const { return widen(path(name)); }
    const std::vector<manifest_entry>& entries() const { return entries_; }
    const std::vector<manifest_segment>& segments() const { return segments_; }
    std::vector<manifest_entry> of_kind(const std::string& kind) const {
        std::vector<manifest_entry> out;
        for (const auto& e : entries_)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::vector<manifest_entry> video() const { return of_kind("video"); }

  private:
    temp_folder dir_;
    std::vector<manifest_entry> entries_;
    std::vector<manifest_segment> segments_;
};

inline int64_t micros_since_epoch(const frame_time& t) {
    static const frame_time epoch(boost::gregorian::date(1970, 1, 1));
    return (t - epoch).total_microseconds();
}

struct received_video {
    int seq = 0;
    int count = 0;  // 1 for the first video frame since the last clear
    int channel = 0;
    std::string sha1, title, position_block;
    int64_t time_us = 0;
    uint8_t codec = 0, stream_flag = 0;
    int width = 0, height = 0, backward = 0, speed = 0, playback = 0, frame_id = 0;
    uint64_t position_values[2] = {};
    int64_t serial = 0;
    bool title_tail_zero = true;
};

struct received_audio {
    int seq = 0;
    std::string sha1;
    uint8_t codec = 0;
    uint32_t channel_mask = 0;
    int channel = 0, rate = 0, bits = 0, channels = 0, length = 0;
    bool time_unset = false;
};

struct received_status {
    int seq = 0, type = 0, code = 0, channel = 0;
    std::wstring text;
    bool has_value = false;
};

class txf_sink {
  public:
    void bind(i_source& source) {
        source.set_video_callback([this](_S_READ_V_STREAM* v) { on_video(v); });
        source.set_audio_callback([this](_S_READ_A_STREAM* a) { on_audio(a); });
        source.set_status_callback([this](_S_RESULT* r) { on_status(r); });
    }
    std::vector<received_video> video() const {
        std::lock_guard<std::mutex> g(lock);
        return video_;
    }
    std::vector<received_audio> audio() const {
        std::lock_guard<std::mutex> g(lock);
        return audio_;
    }
    std::vector<received_status> statuses() const {
        std::lock_guard<std::mutex> g(lock);
        return statuses_;
    }
    // The frames delivered after the last status of `type` (all when there is none).
    std::vector<received_video> video_after_status(int type) const {
        std::lock_guard<std::mutex> g(lock);
        int seq = 0;
        for (const auto& s : statuses_)
            if (s.type == type) seq = s.seq;
        std::vector<received_video> out;
        for (const auto& v : video_)
            if (v.seq > seq) out.push_back(v);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        video_.clear();
        audio_.clear();
        statuses_.clear();
    }
    // Called inside every video delivery, on the reader thread (after the copy).
    std::function<void(const received_video&)> on_frame;

    mutable std::mutex lock;

  private:
    void on_video(_S_READ_V_STREAM* v) {
        received_video r;
        r.channel = v->channel;
        r.sha1 = sha1_hex(v->data, size_t(v->length));
        r.title.assign(v->title, strnlen(v->title, 20));
        r.title_tail_zero =
            std::all_of(v->title + 20, v->title + kTitleBytes, [](char c) { return c == 0; });
        r.position_block.assign(reinterpret_cast<const char*>(v->position_block),
                                strnlen(reinterpret_cast<const char*>(v->position_block), 16));
        r.time_us = v->time && !v->time->is_special() ? micros_since_epoch(*v->time) : -1;
        r.codec = v->codec;
        r.stream_flag = v->stream_flag;
        r.width = v->width;
        r.height = v->height;
        r.backward = v->backward;
        r.speed = v->speed;
        r.playback = v->playback;
        r.frame_id = v->frame_id;
        r.position_values[0] = v->position_values[0];
        r.position_values[1] = v->position_values[1];
        r.serial = v->serial ? *v->serial : 0;
        {
            std::lock_guard<std::mutex> g(lock);
            r.seq = ++seq_;
            r.count = int(video_.size()) + 1;
            video_.push_back(r);
        }
        if (on_frame) on_frame(r);
    }
    void on_audio(_S_READ_A_STREAM* a) {
        received_audio r;
        r.sha1 = sha1_hex(a->data, size_t(a->length));
        r.codec = a->codec;
        r.channel_mask = a->channel_mask;
        r.channel = a->channel;
        r.rate = a->rate_code;
        r.bits = a->format_a;
        r.channels = a->format_b;
        r.length = a->length;
        r.time_unset = a->time != nullptr && a->time->is_not_a_date_time();
        std::lock_guard<std::mutex> g(lock);
        r.seq = ++seq_;
        audio_.push_back(r);
    }
    void on_status(_S_RESULT* res) {
        received_status r;
        r.type = res->type;
        r.code = res->code;
        if (res->value != nullptr) {
            const auto* v = static_cast<_S_RESULT_VALUE*>(res->value);
            r.has_value = true;
            r.text = v->text;
            r.channel = v->channel;
        }
        std::lock_guard<std::mutex> g(lock);
        r.seq = ++seq_;
        statuses_.push_back(r);
    }

    int seq_ = 0;
    std::vector<received_video> video_;
    std::vector<received_audio> audio_;
    std::vector<received_status> statuses_;
};

// A recorded-file source (segment files unless told) made through the factory, with a
// sink bound to it.
struct txf_source_rig {
    explicit txf_source_rig(int type = SOURCE_SEGMENT_FILES) {
        register_recordings_kinds();
        create_source(&source, type);
        file = dynamic_cast<c_talvex_file*>(source);
        if (file == nullptr) throw std::runtime_error("no recorded-file source");
        sink.bind(*source);
        source->initialize();
    }
    ~txf_source_rig() { release_source(&source); }
    txf_source_rig(const txf_source_rig&) = delete;
    txf_source_rig& operator=(const txf_source_rig&) = delete;

    bool open(const std::wstring& path) {
        _S_CONNECT_INFO info;
        info.address = path;
        return source->open(&info);
    }
    // The reader thread has ended (within a generous deadline).
    bool wait_end() { return file->wait_reader_end(std::chrono::seconds(20)); }
    // Plays channel 0 with audio channel 0, stops from inside the first frame's delivery
    // (before its packet's audio) and, once the reader ended there, starts again. False
    // when the first play did not end after that one frame.
    bool stop_inside_first_frame_and_restart() {
        sink.on_frame = [this](const received_video& f) {
            if (f.count == 1) source->close_video(0xFFFF);
        };
        source->open_audio(1);
        source->open_video(1);
        const bool ended = wait_end();
        sink.on_frame = nullptr;
        if (!ended || sink.video().size() != 1) return false;
        source->open_video(1);
        return true;
    }
    template <typename Pred>
    bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    i_source* source = nullptr;
    c_talvex_file* file = nullptr;
    txf_sink sink;
};

// The manifest's video entries that a play delivers, by a predicate on each.
template <typename Pred>
std::vector<manifest_entry> select_video(const txf_recording& rec, Pred pred) {
    std::vector<manifest_entry> out;
    for (const auto& e : rec.video())
        if (pred(e)) out.push_back(e);
    return out;
}

// Segments 00, 01 and 03 (list 0, 1, 2) at 10:00, 11:00 and 12:00 local, written with
// zone -20 and daylight, one packet slot a second; two H.264 and two MPEG-4 channels
// of two sizes; audio channel 5 on channel 0's packets; audio-only and empty packets;
// a trailer with key frames past it.
inline const char* kThreeSegmentRecording = R"({"channels": [
    {"channel": 0, "codec": "h264", "size": "160x120"},
    {"channel": 1, "codec": "h264", "size": "176x144"},
    {"channel": 2, "codec": "mpeg4", "size": "160x120"},
    {"channel": 3, "codec": "mpeg4", "size": "176x144"}],
  "gop": 5, "clip_frames": 10, "zone": -20, "dst": 1,
  "audio": {"audio_channel": 5, "host": 0, "every": 2, "bytes": 60},
  "segments": [
    {"name": "cam_00.TXF", "start": [2024, 2, 29, 14, 0, 0, 0], "frames": 16,
     "interval_ms": 1000, "audio_only": [2], "empty": [4]},
    {"name": "cam_01.TXF", "start": [2024, 2, 29, 15, 0, 0, 0], "frames": 8,
     "interval_ms": 1000, "first_frame": 3, "trailer": {"kind": "smaller", "beyond": 2}},
    {"name": "cam_03.TXF", "start": [2024, 2, 29, 16, 0, 0, 0], "frames": 8,
     "interval_ms": 1000, "first_frame": 7, "trailer": {"kind": "exact"}}]})";
