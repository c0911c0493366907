// A network source wired to collecting callbacks, for tests against a fake recorder. The
// callbacks run on the source's I/O thread (and the keep-alive loss on the caller's); the
// collector copies every record under its lock and wakes waiters.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/i_source.h"

struct status_seen {
    int type = 0;
    int code = 0;
    bool has_detail = false;
    std::wstring text;
    int device_code = 0;
    int channel = 0;
    // A qev login's value: a 16-bit value, not a detail (null: none).
    const uint16_t* login_value = nullptr;
};

struct frame_seen {
    int channel = 0;
    int codec = 0;
    frame_time time;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;
    std::string title;
    int playback = 0;
    int backward = 0;
    int speed = 0;
    int frame_id = 0;
    int dvr_value[3] = {};
    int64_t serial = 0;
    uint8_t position_block[16] = {};
    uint64_t position_values[2] = {};
};

struct audio_seen {
    int codec = 0;
    int length = 0;
    uint32_t channel_mask = 0;
    int channel = 0;
    bool time_unset = false;
    int rate_code = 0;
    int format_a = 0;
    int format_b = 0;
    int reserved = 0;
    frame_time time;
};

template <class Source, class Settings>
class basic_source_harness {
  public:
    // `initialize` false leaves the source as made (an initialized source is closed until
    // it connects, and drops what it receives).
    explicit basic_source_harness(Settings settings = {}, bool initialize = true)
        : source_(std::make_unique<Source>(std::move(settings))) {
        wire(*source_);
        if (initialize) source_->initialize();
    }
    ~basic_source_harness() {
        source_->stop();
        source_->release();
    }

    Source& source() { return *source_; }
    // Runs after each status is kept, on the thread that reported it (set before open).
    std::function<void(_S_RESULT*)> status_hook;

    // Opens a connection to 127.0.0.1:port; search 1 makes it a playback connection.
    bool open(int port, uint8_t search = 0, const std::wstring& address = L"127.0.0.1") {
        _S_CONNECT_INFO info;
        info.address = address;
        info.user = L"admin";
        info.password = L"";
        info.port = port;
        info.search = search;
        info.date = search ? 20240229 : 0;
        info.time = search ? 120000 : 0;
        return source_->open(&info);
    }

    // Waits for a status of `type` (and `code` unless -1); false after the timeout.
    bool wait_status(int type, int code = -1, std::chrono::milliseconds timeout = kWait) {
        return wait([&] { return count_status(type, code) > 0; }, timeout);
    }
    bool wait_frames(size_t count, std::chrono::milliseconds timeout = kWait) {
        return wait([&] { return frames().size() >= count; }, timeout);
    }
    bool wait_audio(size_t count, std::chrono::milliseconds timeout = kWait) {
        return wait([&] { return audio().size() >= count; }, timeout);
    }
    // Evaluates `done` without the collector's lock (it may call the getters) at every
    // change, and at least every 20 ms.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::unique_lock<std::mutex> lock(lock_);
            changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    // Opened and logged in; `then` is a status the source sends after its login (-1: none).
    bool logged_in(int port, uint8_t search = 0, int then = -1) {
        return open(port, search) && wait_status(STATUS_LOGGED_IN, 1) &&
               (then < 0 || wait_status(then, 1));
    }

    std::vector<status_seen> statuses() {
        std::lock_guard<std::mutex> guard(lock_);
        return statuses_;
    }
    std::vector<frame_seen> frames() {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    std::vector<audio_seen> audio() {
        std::lock_guard<std::mutex> guard(lock_);
        return audio_;
    }
    std::vector<std::vector<uint8_t>> bulk() {
        std::lock_guard<std::mutex> guard(lock_);
        return bulk_;
    }
    std::vector<_S_EVENT_RECORD> events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    int count_status(int type, int code) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const auto& s : statuses_) n += s.type == type && (code < 0 || s.code == code);
        return n;
    }
    status_seen status_of(int type, int code = -1) {
        std::lock_guard<std::mutex> guard(lock_);
        const status_seen* s = find_status(type, code);
        if (s) return *s;
        status_seen none;
        none.type = none.code = -1;
        return none;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        statuses_.clear();
        frames_.clear();
        audio_.clear();
    }

    static constexpr std::chrono::milliseconds kWait{5000};

  protected:
    // Keep the detail of every record, not only of failures.
    void keep_every_detail() { all_details_ = true; }

  private:
    const status_seen* find_status(int type, int code) const {
        for (const auto& s : statuses_) {
            if (s.type == type && (code < 0 || s.code == code)) return &s;
        }
        return nullptr;
    }

    void wire(i_source& s) {
        s.set_status_callback([this](_S_RESULT* r) {
            status_seen seen;
            seen.type = r->type;
            seen.code = r->code;
            // Failures have a detail; other records when asked, but for a login, whose
            // value, where there is one, is a 16-bit value kept past the call.
            const bool detailed =
                r->type == STATUS_FAILURE || (all_details_ && r->type != STATUS_LOGGED_IN);
            if (r->type == STATUS_LOGGED_IN) seen.login_value = static_cast<uint16_t*>(r->value);
            if (r->value != nullptr && detailed) {
                const auto* d = static_cast<const _S_RESULT_VALUE*>(r->value);
                seen.has_detail = true;
                seen.text = d->text;
                seen.device_code = d->code;
                seen.channel = d->channel;
            }
            push([&] { statuses_.push_back(seen); });
            if (status_hook) status_hook(r);
        });
        s.set_video_callback([this](_S_READ_V_STREAM* v) {
            frame_seen f;
            f.channel = v->channel;
            f.codec = v->codec;
            f.time = *v->time;
            f.width = v->width;
            f.height = v->height;
            f.data.assign(v->data, v->data + v->length);
            f.title.assign(v->title, strnlen(v->title, sizeof v->title));
            f.playback = v->playback;
            f.backward = v->backward;
            f.speed = v->speed;
            f.frame_id = v->frame_id;
            for (int i = 0; i < 3; ++i) f.dvr_value[i] = v->dvr_value[i];
            f.serial = *v->serial;
            std::memcpy(f.position_block, v->position_block, 16);
            f.position_values[0] = v->position_values[0];
            f.position_values[1] = v->position_values[1];
            push([&] { frames_.push_back(f); });
        });
        s.set_audio_callback([this](_S_READ_A_STREAM* a) {
            audio_seen seen;
            seen.codec = a->codec;
            seen.length = a->length;
            seen.channel_mask = a->channel_mask;
            seen.channel = a->channel;
            seen.time_unset = a->time != nullptr && a->time->is_not_a_date_time();
            seen.rate_code = a->rate_code;
            seen.format_a = a->format_a;
            seen.format_b = a->format_b;
            seen.reserved = a->reserved;
            if (a->time != nullptr) seen.time = *a->time;
            push([&] { audio_.push_back(seen); });
        });
        s.set_data_callback([this](_S_BULK_DATA* d) {
            std::vector<uint8_t> bytes(d->data, d->data + d->length);
            push([&] { bulk_.push_back(bytes); });
        });
        s.set_event_callback([this](_S_EVENT_RECORD* e) {
            const _S_EVENT_RECORD copy = *e;
            push([&] { events_.push_back(copy); });
        });
    }

  protected:
    void push(const std::function<void()>& add) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            add();
        }
        changed_.notify_all();
    }

    std::atomic<bool> all_details_{false};
    std::unique_ptr<Source> source_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<status_seen> statuses_;
    std::vector<frame_seen> frames_;
    std::vector<audio_seen> audio_;
    std::vector<std::vector<uint8_t>> bulk_;
    std::vector<_S_EVENT_RECORD> events_;
};
