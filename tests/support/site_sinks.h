// A site driven as the front end drives it (initialize, the video, audio and
// status callbacks, open), with collecting callbacks. The callbacks run on the
// pipelines' workers, the audio worker, the I/O thread and the timer threads; the
// collector copies each record under its lock and wakes waiters. `video_hook`,
// when set before open, runs in the video callback after the copy (tests block there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/i_site.h"
#include "media/audio_stream.h"
#include "media/video_stream.h"

struct site_picture {
    int channel = 0;
    int width = 0;
    int height = 0;
    int date = 0;
    int time = 0;
    int mode = 0;
    std::string title;
    void* user = nullptr;
};

struct site_status {
    int type = 0;
    int code = 0;
    void* user = nullptr;
    std::thread::id thread;
    std::wstring text;  // of a failure record (type 2), whose value is a _S_RESULT_VALUE
};

class site_sinks {
  public:
    std::function<void(_S_VIDEO_STREAM*)> video_hook;
    std::function<void(_S_AUDIO_STREAM*)> audio_hook;  // likewise, in the audio callback
    // Runs in the status callback after the copy (the front end reacts there, on that thread).
    std::function<void(_S_RESULT*)> status_hook;

    // initialize, the three callbacks and open of a live (date 0) or playback connection.
    void open(i_site& site, int port, int date = 0, int time = 0) {
        open(site, 3, L"127.0.0.1", port, date, time);
    }
    // A recording as the front end opens it: source type 0, the path as the address,
    // search mode, date 0.
    void open_file(i_site& site, const std::wstring& path, int type = 0) {
        open(site, type, path, 0, 0, 0, true);
    }
    void open(i_site& site, int type, const std::wstring& address, int port, int date, int time,
              bool search = false) {
        site.initialize(this, type);
        site.set_video_callback([this](_S_VIDEO_STREAM* v) { on_video(v); }, &video_user);
        site.set_audio_callback([this](_S_AUDIO_STREAM* a) { on_audio(a); }, &audio_player);
        site.set_status_callback([this](_S_RESULT* r) { on_status(r); }, &status_user);
        _S_CONNECT_INFO info;
        info.address = address;
        info.user = L"admin";
        info.port = port;
        info.date = date;
        info.time = time;
        info.search = search || date != 0 ? 1 : 0;
        site.open(&info);
    }

    bool wait(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait_for(hold, std::chrono::milliseconds(20));
        }
    }
    bool wait_status(int type, int code = -1) {
        return wait([&] { return count_status(type, code) > 0; });
    }
    int count_status(int type, int code = -1) {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const auto& s : statuses_) n += s.type == type && (code < 0 || s.code == code);
        return n;
    }
    size_t pictures_of(int channel) {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const auto& p : pictures_) n += p.channel == channel;
        return n;
    }
    std::vector<site_picture> pictures() {
        std::lock_guard<std::mutex> hold(lock_);
        return pictures_;
    }
    std::vector<site_status> statuses() {
        std::lock_guard<std::mutex> hold(lock_);
        return statuses_;
    }
    std::vector<int> audio_lengths() {
        std::lock_guard<std::mutex> hold(lock_);
        return audio_lengths_;
    }
    // The channel of each block, in the order of audio_lengths.
    std::vector<int> audio_channels() {
        std::lock_guard<std::mutex> hold(lock_);
        return audio_channels_;
    }
    // The samples of every block, one after the other.
    std::vector<int16_t> audio_samples() {
        std::lock_guard<std::mutex> hold(lock_);
        return audio_samples_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        pictures_.clear();
        statuses_.clear();
        audio_lengths_.clear();
        audio_channels_.clear();
        audio_samples_.clear();
    }

    int video_user = 0;
    int audio_player = 0;
    int status_user = 0;

  private:
    void on_video(_S_VIDEO_STREAM* v) {
        site_picture p;
        p.channel = v->channel;
        p.width = v->width;
        p.height = v->height;
        p.date = v->date;
        p.time = v->time;
        p.mode = v->mode;
        p.title.assign(v->title, strnlen(v->title, sizeof v->title));
        p.user = v->user;
        push([&] { pictures_.push_back(p); });
        if (video_hook) video_hook(v);
    }
    void on_audio(_S_AUDIO_STREAM* a) {
        const int length = a->user == &audio_player ? a->length : -1;
        push([&] {
            audio_lengths_.push_back(length);
            audio_channels_.push_back(a->channel);
            if (a->data != nullptr && a->length > 0) {
                const size_t at = audio_samples_.size();
                audio_samples_.resize(at + size_t(a->length) / 2);
                std::memcpy(audio_samples_.data() + at, a->data, size_t(a->length) / 2 * 2);
            }
        });
        if (audio_hook) audio_hook(a);
    }
    void on_status(_S_RESULT* r) {
        site_status s{r->type, r->code, r->user, std::this_thread::get_id(), std::wstring()};
        if (r->type == STATUS_FAILURE && r->value != nullptr)
            s.text = static_cast<_S_RESULT_VALUE*>(r->value)->text;
        push([&] { statuses_.push_back(s); });
        if (status_hook) status_hook(r);
    }
    void push(const std::function<void()>& add) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            add();
        }
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<site_picture> pictures_;
    std::vector<site_status> statuses_;
    std::vector<int> audio_lengths_;
    std::vector<int> audio_channels_;
    std::vector<int16_t> audio_samples_;
};
