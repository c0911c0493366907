// A fake i_site for the front end's tests: it records every call it gets as a text
// ("open_video(0xf)") and delivers status records and solid-colour pictures from a
// thread of its own, as the real sites do from their I/O threads and decode workers.
// Threads: calls may come from the test thread and from the delivery threads; `lock`
// guards the call log and every answer field. Deliveries run on a fresh thread that
// the delivering call joins, so a test sees their effects when the call returns.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/record/site_info.h"
#include "core/i_site.h"
#include "media/audio_stream.h"
#include "media/video_stream.h"

// Stands in for a recorder connection on both sides. The code under test drives it through the
// i_site overrides, while the test scripts what the getters answer and pushes records and pictures
// through the callbacks that were installed. Requests such as search_play or seek are logged and
// change no answer, so a test that wants a reaction sets the answer and delivers the record
// itself. FakeSiteFactory supplies these objects to SiteInfo and owns them, so release leaves an
// object and its log readable for as long as the factory lives.
class FakeSite : public i_site {
  public:
    explicit FakeSite(int kind) : kind(kind) {}

    const int kind;

    // ---- test side ----
    std::vector<std::string> calls() const {
        // Returns a copy, so the test can walk the list while another thread appends to the log.
        std::lock_guard<std::mutex> g(lock);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> g(lock);
        calls_.clear();
    }
    size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> g(lock);
        // Matches the whole text: count("open") does not count "open_video(0xf)", and a call with
        // arguments must be spelled with them.
        return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
    }
    // The calls whose text starts with `prefix`, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const auto& c : calls_)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    const _S_CONNECT_INFO& connectInfo() const { return connect_; }
    void setState(int value) {
        // open() and close() overwrite this value with 2 and 1, so set it after them. The closed
        // flag is separate and stays as it was.
        std::lock_guard<std::mutex> g(lock);
        state_ = value;
    }
    void setSearch(bool value) {
        std::lock_guard<std::mutex> g(lock);
        search_ = value;
    }
    // The playback answers: mode, speed, play clock, waiting flag, month masks by yyyymm,
    // the day table (16 x 1500 bytes) and the PTZ flag of every channel.
    void setPlayMode(int mode) {
        std::lock_guard<std::mutex> g(lock);
        playMode_ = mode;
    }
    void setSpeed(int speed) {
        std::lock_guard<std::mutex> g(lock);
        speed_ = speed;
    }
    void setPlayDateTime(int date, int time) {
        // Both halves change under one lock, so get_play_date_time cannot pair a new date with an
        // old time.
        std::lock_guard<std::mutex> g(lock);
        playDate_ = date;
        playTime_ = time;
    }
    void setWaiting(bool value) {
        std::lock_guard<std::mutex> g(lock);
        waiting_ = value;
    }
    void setMonthMask(int yyyymm, uint32_t mask) {
        std::lock_guard<std::mutex> g(lock);
        // Appends without looking for an earlier entry of the month. get_month_records lets the
        // last match win, so setting a month again replaces its answer.
        months_.emplace_back(yyyymm, mask);
    }
    void setDayTable(std::vector<uint8_t> table) {
        std::lock_guard<std::mutex> g(lock);
        dayTable_ = std::move(table);
    }
    void setPtzEnabled(bool value) {
        std::lock_guard<std::mutex> g(lock);
        ptz_ = value;
    }

    // Sends a status record on another thread, with a detail when `text` or `channel`
    // is given.
    void deliverStatus(int type, int code, const std::wstring* text = nullptr, int channel = -1) {
        // Capturing by reference, including the `text` pointer, is sound because join() keeps this
        // call's frame alive until the thread ends. A callback that waits for the test thread
        // would therefore hang here.
        std::thread([&] {
            _S_RESULT_VALUE detail;
            if (text) detail.text = *text;
            detail.channel = channel;
            _S_RESULT result;
            result.type = type;
            result.code = code;
            // Either argument is enough for a detail: channel 0 without text sends one, and text
            // alone sends one whose channel is -1. The detail and the record live on this thread's
            // stack, so both pointers are good just for the length of the callback.
            result.value = text || channel != -1 ? &detail : nullptr;
            result.user = statusUser();
            // statusCallback() hands back a copy and lets go of the lock, so the callback may call
            // into this fake again without deadlock. With no callback installed the record is
            // dropped.
            if (auto cb = statusCallback()) cb(&result);
        }).join();
    }
    // Logs in as the real site does: state 3, then the login record.
    void logIn() {
        // The state goes first, so a status callback that asks get_state() while handling the
        // login record already reads 3.
        setState(3);
        deliverStatus(STATUS_LOGGED_IN, 1);
    }
    // A solid-colour 4:2:0 picture of the given YUV values, on another thread.
    void deliverPicture(int channel, uint8_t y, uint8_t u, uint8_t v, int width = 64,
                        int height = 48, int mode = 0, int date = 20261204, int time = 170709) {
        std::thread([=] {
            // Chroma is halved in each direction and rounded up, so odd sizes keep their last
            // column and row: 64x48 gives 32x24, and 65x49 gives 33x25.
            const int cw = (width + 1) / 2, ch = (height + 1) / 2;
            std::vector<uint8_t> py(static_cast<size_t>(width * height), y);
            std::vector<uint8_t> pu(static_cast<size_t>(cw * ch), u);
            std::vector<uint8_t> pv(static_cast<size_t>(cw * ch), v);
            _S_VIDEO_STREAM pic;
            // The planes point into this thread's vectors, which go when the thread ends. A
            // receiver that keeps the picture has to copy the pixels during the callback.
            pic.planes[0] = py.data();
            pic.planes[1] = pu.data();
            pic.planes[2] = pv.data();
            // Rows are packed without padding, so the strides equal the plane widths: 64, 32 and
            // 32 for the default size. The plane sizes above count on this.
            pic.linesize[0] = static_cast<uint32_t>(width);
            pic.linesize[1] = pic.linesize[2] = static_cast<uint32_t>(cw);
            pic.width = width;
            pic.height = height;
            pic.got_picture = 1;
            pic.pixel_format = 0;
            pic.channel = channel;
            pic.mode = mode;
            pic.date = date;
            pic.time = time;
            // The title counts from one while the channel counts from zero: channel 0 is "CAM 1".
            std::snprintf(pic.title, sizeof pic.title, "CAM %d", channel + 1);
            {
                // The inner block ends this guard before videoCallback() takes the same mutex.
                // Held any longer, the thread would deadlock with itself.
                std::lock_guard<std::mutex> g(lock);
                pic.user = videoUser_;
            }
            if (auto cb = videoCallback()) cb(&pic);
        }).join();
    }

    // ---- i_site ----
    bool initialize(void* user, int source_type) override {
        // log() takes and drops the mutex by itself, and the mutex is not recursive, so it must
        // run before the guard below. The other overrides that both log and store keep the same
        // order.
        log("initialize(" + std::to_string(source_type) + ")");
        std::lock_guard<std::mutex> g(lock);
        initUser_ = user;
        return true;
    }
    void set_video_callback(video_callback cb, void* user) override {
        log("set_video_callback");
        std::lock_guard<std::mutex> g(lock);
        video_ = cb;
        videoUser_ = user;
    }
    void set_audio_callback(audio_callback cb, void* player) override {
        log("set_audio_callback");
        std::lock_guard<std::mutex> g(lock);
        audio_ = cb;
        audioUser_ = player;
    }
    void set_status_callback(result_callback cb, void* user) override {
        log("set_status_callback");
        std::lock_guard<std::mutex> g(lock);
        status_ = cb;
        statusUser_ = user;
    }
    void reserved6() override {}
    bool open(const _S_CONNECT_INFO* info) override {
        // Logged as the bare word "open", the exact text that FakeSiteFactory::openSites counts.
        log("open");
        std::lock_guard<std::mutex> g(lock);
        // Takes a copy, so the caller's record need not outlive the call; `info` must not be null.
        connect_ = *info;
        // State 2 lasts until the test calls logIn() or setState(), as opening does not log in by
        // itself.
        state_ = 2;
        closed_ = false;
        return true;
    }
    bool close() override {
        log("close");
        std::lock_guard<std::mutex> g(lock);
        // State 1 differs from the initial 0, so a closed fake can be told from one that was not
        // opened. Closing again is logged again and still returns true.
        state_ = 1;
        closed_ = true;
        return true;
    }
    // Frees nothing, since the factory holds the object.
    void release() override { log("release"); }
    void open_video(uint32_t mask) override { log("open_video(" + hex(mask) + ")"); }
    void close_video(uint32_t mask) override { log("close_video(" + hex(mask) + ")"); }
    void open_audio(uint32_t mask) override { log("open_audio(" + hex(mask) + ")"); }
    void close_audio(uint32_t mask) override { log("close_audio(" + hex(mask) + ")"); }
    void search_play(int type, int speed, int date, int time, bool dst) override {
        // Flags print as 0 or 1, so a call looks like "search_play(1,2,20261204,170709,0)". The
        // mode and speed that the getters answer stay as the test set them.
        log("search_play(" + std::to_string(type) + "," + std::to_string(speed) + "," +
            std::to_string(date) + "," + std::to_string(time) + "," + std::to_string(dst) + ")");
    }
    void play_from_frame(int, int) override { log("play_from_frame"); }
    void get_frame_position(uint8_t*, int64_t*) override {}
    void pause_display(bool pause, int channel, bool flush) override {
        log("pause_display(" + std::to_string(pause) + "," + std::to_string(channel) + "," +
            std::to_string(flush) + ")");
    }
    void clear_buffer(int channel) override {
        log("clear_buffer(" + std::to_string(channel) + ")");
    }
    int get_play_mode() override {
        std::lock_guard<std::mutex> g(lock);
        return playMode_;
    }
    int get_speed() override {
        std::lock_guard<std::mutex> g(lock);
        return speed_;
    }
    void seek(int date, int time, bool dst) override {
        log("seek(" + std::to_string(date) + "," + std::to_string(time) + "," +
            std::to_string(dst) + ")");
    }
    void get_play_date_time(int* date, int* time) override {
        std::lock_guard<std::mutex> g(lock);
        *date = playDate_;
        // With no date set, the caller gets date 0 and its time variable is left untouched.
        if (playDate_) *time = playTime_;
    }
    void request_month_records(int date) override {
        // No answer follows by itself: the test gives the mask with setMonthMask and sends any
        // record with deliverStatus.
        log("request_month_records(" + std::to_string(date) + ")");
    }
    uint32_t get_month_records(int date) override {
        std::lock_guard<std::mutex> g(lock);
        uint32_t mask = 0;
        // Dividing by 100 drops the day, so 20261204 looks up 202612. The loop runs to the end so
        // that a later entry overrides an earlier one; a month with no entry gives 0.
        for (const auto& [month, m] : months_)
            if (month == date / 100) mask = m;
        return mask;
    }
    void request_month_pos(int) override {}
    uint32_t get_month_pos(int) override { return 0; }
    bool is_search() override {
        std::lock_guard<std::mutex> g(lock);
        return search_;
    }
    void request_day_timetable(int date) override {
        log("request_day_timetable(" + std::to_string(date) + ")");
    }
    void get_day_timetable(int, void*) override {}
    void ptz_command(int channel, int operation, int phase) override {
        log("ptz_command(" + std::to_string(channel) + "," + std::to_string(operation) + "," +
            std::to_string(phase) + ")");
    }
    void relay_command(int) override {}
    void reboot() override {}
    void get_camera_info(void*) override {}
    void set_channels(uint8_t) override {}
    void ptz_preset(int channel, int mode, int preset) override {
        log("ptz_preset(" + std::to_string(channel) + "," + std::to_string(mode) + "," +
            std::to_string(preset) + ")");
    }
    void get_current_day_timetable(void* out) override {
        std::lock_guard<std::mutex> g(lock);
        // The copy stops at 16 * 1500 = 24000 bytes, the room `out` must have for a full table. A
        // shorter table leaves the rest of `out` as it was, and an empty one leaves all of it.
        if (!dayTable_.empty())
            std::memcpy(out, dayTable_.data(), std::min<size_t>(dayTable_.size(), 16 * 1500));
    }
    bool is_waiting_packet() override {
        std::lock_guard<std::mutex> g(lock);
        return waiting_;
    }
    bool is_channel_closed(int) override { return false; }
    void set_channel_value(int, int) override {}
    // One flag answers for all channels, whatever number is asked.
    bool is_ptz_enabled(int) override {
        std::lock_guard<std::mutex> g(lock);
        return ptz_;
    }
    bool is_closed() override {
        std::lock_guard<std::mutex> g(lock);
        return closed_;
    }
    void request_dvr_info() override {}
    void get_dvr_info(_S_DVR_INFO* out) override { *out = _S_DVR_INFO{}; }
    int get_state() override {
        std::lock_guard<std::mutex> g(lock);
        return state_;
    }
    uint8_t get_user_flag() override { return 0; }
    void set_user_flag(int) override {}
    void send_talk_audio(int, int, int, void*, uint32_t) override {}
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int) override { return false; }
    void request_record_range() override { log("request_record_range"); }
    void get_record_range(_S_REC_TIME_RANGE*) override {}
    int get_site_option() override { return -1; }
    void remote_backup(const _S_BACKUP_REQUEST*) override {}
    void pos_backup(const _S_BACKUP_REQUEST*) override {}
    int reserved54() override { return 0; }
    void set_audio_channel(int channel) override {
        log("set_audio_channel(" + std::to_string(channel) + ")");
    }
    void event_search(const _S_BACKUP_REQUEST*) override {}
    void two_way_audio(uint8_t) override {}
    void request_record_status() override {}
    void get_record_status(void*) override {}
    void panic(uint8_t) override {}
    frame_time get_clock() override { return frame_time(); }
    void set_clock(const frame_time&) override {}
    bool is_all_empty() override { return true; }
    void set_free_run() override {}
    void clear_free_run() override {}

  private:
    static std::string hex(uint32_t v) {
        // The longest text, "0xffffffff" with its terminator, takes 11 bytes. Mask 15 prints as
        // "0xf" and mask 0 as "0x0".
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", v);
        return b;
    }
    void log(std::string call) {
        std::lock_guard<std::mutex> g(lock);
        calls_.push_back(std::move(call));
    }
    result_callback statusCallback() {
        // Returning a copy lets the caller invoke it after the guard has gone.
        std::lock_guard<std::mutex> g(lock);
        return status_;
    }
    void* statusUser() {
        std::lock_guard<std::mutex> g(lock);
        return statusUser_;
    }
    video_callback videoCallback() {
        std::lock_guard<std::mutex> g(lock);
        return video_;
    }

    // Mutable because const readers such as calls() and count() lock it too.
    mutable std::mutex lock;
    std::vector<std::string> calls_;
    _S_CONNECT_INFO connect_;
    int state_ = 0;
    // Starts true, so a fake that has not been opened reports itself closed.
    bool closed_ = true;
    bool search_ = false;
    int playMode_ = 0;
    int speed_ = 1;
    int playDate_ = 0;
    int playTime_ = 0;
    bool waiting_ = false;
    std::vector<std::pair<int, uint32_t>> months_;
    std::vector<uint8_t> dayTable_;
    bool ptz_ = true;
    void* initUser_ = nullptr;
    video_callback video_;
    void* videoUser_ = nullptr;
    audio_callback audio_;
    void* audioUser_ = nullptr;
    result_callback status_;
    void* statusUser_ = nullptr;
};

// Installs itself as the records' site factory while it lives and keeps every fake it
// made, also after release (released ones are marked), so tests can read their logs.
class FakeSiteFactory {
  public:
    // Kinds that make nothing, as an unregistered kind does.
    explicit FakeSiteFactory(std::vector<int> emptyKinds = {})
        : emptyKinds_(std::move(emptyKinds)) {
        // Both functions capture `this`, so the factory must outlive the records that make or
        // release sites through it. DocumentFixture declares it before the document for that
        // reason: the document is destroyed first.
        SiteInfo::setSiteFactory({[this](int kind) -> i_site* {
                                      std::lock_guard<std::mutex> g(lock_);
                                      if (std::find(emptyKinds_.begin(), emptyKinds_.end(), kind) !=
                                          emptyKinds_.end())
                                          return nullptr;
                                      // Each fake is a separate heap object, so pointers already
                                      // handed out stay good when the vector grows.
                                      sites_.push_back(std::make_unique<FakeSite>(kind));
                                      return sites_.back().get();
                                  },
                                  [this](i_site* site) {
                                      std::lock_guard<std::mutex> g(lock_);
                                      // The release is just noted. The cast is unchecked and
                                      // relies on the site having come from the function above.
                                      released_.push_back(static_cast<FakeSite*>(site));
                                  }});
    }
    // Runs before the members are destroyed, so the installed functions are replaced while the
    // fakes still exist.
    ~FakeSiteFactory() { SiteInfo::setSiteFactory({}); }
    // A copy would not be the object that the installed functions point to, and its destructor
    // would uninstall them.
    FakeSiteFactory(const FakeSiteFactory&) = delete;
    FakeSiteFactory& operator=(const FakeSiteFactory&) = delete;

    void setEmptyKinds(std::vector<int> kinds) {
        // Affects sites requested from now on; fakes already made stay.
        std::lock_guard<std::mutex> g(lock_);
        emptyKinds_ = std::move(kinds);
    }
    // The cast is unchecked, so the record's site must be a fake. A null pointer stays null.
    static FakeSite* of(const SiteInfo& record) { return static_cast<FakeSite*>(record.iSite()); }
    bool released(const FakeSite* site) const {
        std::lock_guard<std::mutex> g(lock_);
        // Comparing addresses is enough, because no fake is freed while the factory lives and so
        // no address is used twice.
        return std::find(released_.begin(), released_.end(), site) != released_.end();
    }
    size_t made() const {
        std::lock_guard<std::mutex> g(lock_);
        // Includes released fakes, but not requests for an empty kind, which add nothing.
        return sites_.size();
    }
    // The fakes made so far that were opened and not released.
    std::vector<FakeSite*> openSites() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<FakeSite*> out;
        // "Opened" is read from the call log: a fake that was closed but not released is still
        // listed, and one whose log was emptied by clearCalls() drops out until it is opened
        // again. count() takes the fake's lock while the factory's is held; FakeSite holds no lock
        // of its own when it runs a callback, so the two cannot be taken in the opposite order.
        for (const auto& s : sites_)
            if (std::find(released_.begin(), released_.end(), s.get()) == released_.end() &&
                s->count("open") > 0)
                out.push_back(s.get());
        return out;
    }

  private:
    mutable std::mutex lock_;
    std::vector<int> emptyKinds_;
    std::vector<std::unique_ptr<FakeSite>> sites_;
    std::vector<FakeSite*> released_;
};
