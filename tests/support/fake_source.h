// A source for site tests: records the calls the site makes, answers queries
// from settable state, and delivers frames, audio and status from an I/O
// thread of its own (started by open, joined by stop, release or destruction),
// as a network source does.
// The state lives in a shared record so tests can read it after the site has
// destroyed the source. Hooks run on the thread that made the call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/i_source.h"

namespace fake {

// Stands in for a site's network source: nearly every call made on it becomes one text entry in a
// shared record, and most answers are read from fields the test sets there. Calls run on the
// caller's thread and do no real work. Deliveries go the other way: a test posts a task, the I/O
// thread takes it from the queue, and the task hands a frame, audio block or status to the
// callback the site registered. Tasks are accepted only between open and the end of the thread.
// Two separate locks are used, one for the record and one for the queue and thread state.
class source;

// Owned jointly by the test and the source through a shared_ptr, so either may go first. The
// atomics can be changed at any moment while the site runs; the hooks are plain functions with no
// lock, so set them before the calls that use them.
struct source_state {
    std::mutex lock;
    std::vector<std::string> calls;  // guarded by lock

    std::atomic<int> state{SOURCE_LOGGED_IN};
    std::atomic<bool> closed{false};
    std::atomic<bool> search{false};
    std::atomic<bool> waiting{false};
    // Per-channel answers: is_waiting_packet(channel) also gives true for the bits of
    // waiting_mask, channel_flag(channel) (end of data) for those of end_of_data_mask.
    std::atomic<uint32_t> waiting_mask{0};
    std::atomic<uint32_t> end_of_data_mask{0};
    // Independent of state and closed: stop changes those two and leaves this one as the test set
    // it.
    std::atomic<bool> logged_in{true};
    std::atomic<uint32_t> ptz_channels{0};
    std::atomic<uint32_t> month_records{0};
    std::atomic<uint32_t> month_pos{0};
    std::atomic<int> site_option{0};
    std::atomic<bool> upgrade_result{true};
    // The record range (a last date of 0: none yet).
    std::atomic<int> first_date{0}, first_time{0};
    std::atomic<int> last_date{0}, last_time{0};
    std::vector<uint8_t> talk;     // bytes of the last send_talk_audio (lock)
    _S_CONNECT_INFO connect_info;  // the source's copy; the site writes it on seek (lock)

    // Called by keep_alive on the caller's thread: lets a test report keep-alive loss.
    std::function<void(source&)> on_keep_alive;
    // Called on the I/O thread as its last act when stop asks it to end.
    std::function<void()> on_stop;
    // Called inside pause_resume, on the caller's thread, with the flag.
    std::function<void(int flag)> on_pause_resume;
    // Called inside seek, on the caller's thread, after the call is recorded.
    std::function<void()> on_seek;
    // What playback_start_time answers: where the last jump put the reading (unset: not known).
    std::atomic<frame_time> playback_start{frame_time()};

    // The lock is not recursive and is released on return, so the methods call this before taking
    // the lock themselves or running a hook.
    void add(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    // Returns a copy and leaves the list as it was; forget is what empties it.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(lock);
        calls.clear();
    }
    // Matches whole entries, arguments included: after seek(5, 6, 0, false), "seek 5 6 0 0" counts
    // 1 and "seek" counts 0.
    int count(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const auto& c : calls) n += c == call ? 1 : 0;
        return n;
    }
};

// Gives lower-case digits without padding: 0 becomes "0x0" and 26 becomes "0x1a". The longest
// result, "0xffffffff", needs 11 bytes with its terminator, so it fits in the buffer.
inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

// Builds a record entry from the name and each number after a space, in order: call("ptz_preset",
// 2, 1, 7) gives "ptz_preset 2 1 7". With no arguments it is the name alone.
template <typename... Args>
std::string call(const char* name, Args... args) {
    std::string out = name;
    ((out += " " + std::to_string(args)), ...);
    return out;
}

class source : public i_source {
  public:
    explicit source(std::shared_ptr<source_state> state) : state_(std::move(state)) {}
    ~source() override {
        // The thread uses this object's members, so it must be joined before they go; destroying a
        // std::thread that is still joinable would also end the process. "destroyed" is therefore
        // recorded after the last task has finished.
        end_thread();
        state_->add("destroyed");
    }

    // Runs a task on the I/O thread (dropped when it does not run).
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> hold(tasks_lock_);
        if (!running_) return;
        tasks_.push_back(std::move(task));
        tasks_ready_.notify_one();
    }
    // Posts and waits until the task has run (false when the thread is not running).
    bool run_on_io(std::function<void()> task) {
        // The flag is shared with the queued task because the caller may give up waiting first; a
        // flag on the caller's stack would then be gone when the task sets it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> hold(tasks_lock_);
            if (!running_) return false;
            tasks_.push_back([task, done] {
                task();
                done->store(true);
            });
            tasks_ready_.notify_one();
        }
        // Gives up after 5000 sleeps of at least 1 ms, so about five seconds or more. False can
        // thus also mean that the task was discarded by a stop or is still to run. Call this from
        // another thread: on the I/O thread it would hold up the very queue it waits for.
        for (int i = 0; i < 5000 && !done->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done->load();
    }
    // Filled in by the thread itself once it runs, so right after open it may still be the default
    // id; a completed run_on_io guarantees it is set. It keeps its value after the thread ends.
    std::thread::id io_thread_id() {
        std::lock_guard<std::mutex> hold(tasks_lock_);
        return io_id_;
    }

    // Deliveries: call these on the I/O thread (inside post).
    void video(_S_READ_V_STREAM* frame) {
        if (video_) video_(frame);
    }
    void audio(_S_READ_A_STREAM* block) {
        if (audio_) audio_(block);
    }
    void status(_S_RESULT* result) {
        // The callback is copied under the lock and called after it is released, so a receiver may
        // post a task or replace the status callback without deadlocking.
        result_callback sink;
        {
            std::lock_guard<std::mutex> hold(tasks_lock_);
            sink = status_;
        }
        if (sink) sink(result);
    }

    void initialize() override { state_->add("initialize"); }
    bool open(const _S_CONNECT_INFO* info) override {
        state_->add("open");
        {
            std::lock_guard<std::mutex> hold(state_->lock);
            // A null info keeps the connection details already in the record.
            if (info != nullptr) state_->connect_info = *info;
        }
        std::lock_guard<std::mutex> hold(tasks_lock_);
        // A second open while the thread runs only records the call and updates the details. After
        // stop or release has finished, open starts a new thread.
        if (!running_) {
            running_ = true;
            // The new thread's first step needs tasks_lock_, which is held here, so it cannot go
            // on until thread_ is assigned.
            thread_ = std::thread([this] { run(); });
        }
        return true;
    }
    void start() override { state_->add("start"); }
    void stop() override {
        state_->add("stop");
        // The join comes before the flags change, so once is_closed gives true no further delivery
        // can arrive from this thread. The on_stop hook accordingly runs while closed is not yet
        // set by this call.
        end_thread();
        state_->closed.store(true);
        state_->state.store(SOURCE_CLOSED);
    }
    void release() override {
        state_->add("release");
        // Unlike stop, this leaves closed and state unchanged.
        end_thread();
    }
    void set_video_callback(read_video_callback c) override { video_ = std::move(c); }
    void set_audio_callback(read_audio_callback c) override { audio_ = std::move(c); }
    // The callback is dropped, here and for the event and site status setters, so only the fact
    // that the site set it can be tested.
    void set_data_callback(bulk_data_callback) override { state_->add("set_data_callback"); }
    void set_event_callback(event_callback) override { state_->add("set_event_callback"); }
    void set_status_callback(result_callback c) override {
        std::lock_guard<std::mutex> hold(tasks_lock_);
        status_ = std::move(c);
    }
    void set_site_status_callback(site_result_callback) override {
        state_->add("set_site_status_callback");
    }
    void open_video(uint32_t mask) override { state_->add("open_video " + hex(mask)); }
    void close_video(uint32_t mask) override { state_->add("close_video " + hex(mask)); }
    void open_audio(uint32_t mask) override { state_->add("open_audio " + hex(mask)); }
    void close_audio(uint32_t mask) override { state_->add("close_audio " + hex(mask)); }
    void keep_alive() override {
        state_->add("keep_alive");
        if (state_->on_keep_alive) state_->on_keep_alive(*this);
    }
    void pause_resume(int channel, uint8_t flag) override {
        state_->add(call("pause_resume", channel, int(flag)));
        if (state_->on_pause_resume) state_->on_pause_resume(flag);
    }
    bool is_channel_active(int) override { return false; }
    void control_channel_playback(int mode, int speed, int value) override {
        state_->add(call("control_channel_playback", mode, speed, value));
    }
    void play_file(int type, int speed, const uint8_t*, int64_t) override {
        // Only the type and speed are recorded; the data pointer and its length are left out.
        state_->add(call("play_file", type, speed));
    }
    void search_play(int type, int speed, int date, int time, bool dst) override {
        state_->add(call("search_play", type, speed, date, time, int(dst)));
    }
    bool is_waiting_packet(int channel) override {
        // This switch overrides the mask and applies whatever the channel number is.
        if (state_->waiting.load()) return true;
        const uint32_t mask = state_->waiting_mask.load();
        // Channel -1 asks about all channels together. With a mask of 0x5, channels -1, 0 and 2
        // give true and channel 1 gives false.
        if (channel == -1) return mask != 0;
        // The range test must come first, since shifting a 32-bit value by a negative count or by
        // 32 or more is undefined.
        return channel >= 0 && channel < 32 && (mask >> channel & 1u) != 0;
    }
    void seek(int date, int time, int flag, bool dst) override {
        // Seeking does not move playback_start; a test that wants a new start time stores it, for
        // example from on_seek.
        state_->add(call("seek", date, time, flag, int(dst)));
        if (state_->on_seek) state_->on_seek();
    }
    void close_channel(int channel) override { state_->add(call("close_channel", channel)); }
    bool is_search() override { return state_->search.load(); }
    bool is_logged_in() override { return state_->logged_in.load(); }
    // Here -1 has no special meaning and gives false, like any channel outside 0 to 31.
    bool channel_flag(int channel) override {
        return channel >= 0 && channel < 32 &&
               (state_->end_of_data_mask.load() >> channel & 1u) != 0;
    }
    void request_month_records(int date) override {
        state_->add(call("request_month_records", date));
    }
    uint32_t get_month_records(int date) override {
        state_->add(call("get_month_records", date));
        return state_->month_records.load();
    }
    void request_month_pos(int date) override { state_->add(call("request_month_pos", date)); }
    uint32_t get_month_pos(int date) override {
        state_->add(call("get_month_pos", date));
        return state_->month_pos.load();
    }
    void request_day_timetable(int date) override {
        state_->add(call("request_day_timetable", date));
    }
    void get_day_timetable(int date, void* out) override {
        state_->add(call("get_day_timetable", date));
        // The fill byte depends on the date, so a test can tell neighbouring days apart: date 10
        // fills with 4 and date 11 with 5. The caller's buffer must hold kDayTableBytes.
        if (out != nullptr) std::memset(out, date % 7 + 1, kDayTableBytes);
    }
    void ptz_preset(int channel, int mode, int preset) override {
        state_->add(call("ptz_preset", channel, mode, preset));
    }
    void ptz_command(int channel, int operation, int phase) override {
        state_->add(call("ptz_command", channel, operation, phase));
    }
    // Points into the shared record and is not a copy, so what the site writes through it is what
    // the test reads there.
    _S_CONNECT_INFO* get_connect_info() override { return &state_->connect_info; }
    void request_dvr_info() override { state_->add("request_dvr_info"); }
    void get_dvr_info(_S_DVR_INFO* out) override {
        state_->add("get_dvr_info");
        // Only this field is written; the rest of the caller's structure keeps what it held.
        if (out != nullptr) out->signal_type = 1;
    }
    uint32_t get_ptz_channels() override { return state_->ptz_channels.load(); }
    int reserved41() override { return 0; }
    void reserved42() override {}
    void relay_command(int on) override { state_->add(call("relay_command", on)); }
    void reboot() override { state_->add("reboot"); }
    void get_camera_info(void* out) override {
        state_->add("get_camera_info");
        if (out != nullptr) std::memset(out, 0x5a, kCameraInfoBytes);
    }
    void set_channels(uint8_t value) override { state_->add(call("set_channels", int(value))); }
    void request_record_range() override { state_->add("request_record_range"); }
    void get_record_range(_S_REC_TIME_RANGE* out) override {
        state_->add("get_record_range");
        if (out == nullptr) return;
        out->first_date = state_->first_date.load();
        out->first_time = state_->first_time.load();
        out->last_date = state_->last_date.load();
        out->last_time = state_->last_time.load();
    }
    // This and the state query leave no entry, so polling them does not disturb the recorded
    // calls.
    bool is_closed() override { return state_->closed.load(); }
    int get_state() override { return state_->state.load(); }
    frame_time playback_start_time() const override { return state_->playback_start.load(); }
    void send_talk_audio(int a, int b, int c, void* data, uint32_t length) override {
        state_->add(call("send_talk_audio", a, b, c, length));
        // Taken only after add has returned, because add locks the same mutex. The bytes are
        // copied, so the caller may reuse its buffer, and each call replaces the previous block.
        std::lock_guard<std::mutex> hold(state_->lock);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        state_->talk.assign(bytes, bytes + length);
    }
    bool upgrade_firmware(void*, const _S_UPGRADE_INFO*, int flag) override {
        state_->add(call("upgrade_firmware", flag));
        return state_->upgrade_result.load();
    }
    void remote_backup(const _S_BACKUP_REQUEST* r) override {
        // A null request is recorded with date 0, as "remote_backup 0"; pos_backup and
        // event_search do the same.
        state_->add(call("remote_backup", r ? r->from_date : 0));
    }
    void pos_backup(const _S_BACKUP_REQUEST* r) override {
        state_->add(call("pos_backup", r ? r->from_date : 0));
    }
    int reserved55() override { return 0; }
    int get_site_option() override { return state_->site_option.load(); }
    void attach_socket(boost::asio::ip::tcp::socket*) override { state_->add("attach_socket"); }
    void event_search(const _S_BACKUP_REQUEST* r) override {
        state_->add(call("event_search", r ? r->from_date : 0));
    }
    void two_way_audio(uint8_t on) override { state_->add(call("two_way_audio", int(on))); }
    void request_firmware_info() override { state_->add("request_firmware_info"); }
    void get_firmware_info(void*) override { state_->add("get_firmware_info"); }
    void request_record_status() override { state_->add("request_record_status"); }
    void get_record_status(void* out) override {
        state_->add("get_record_status");
        // The size is counted in 32-bit words, so the caller's buffer must hold kRecordStatusWords
        // of them.
        if (out != nullptr) std::memset(out, 0x11, kRecordStatusWords * sizeof(uint32_t));
    }
    void reserved64() override {}
    void panic(uint8_t start) override { state_->add(call("panic", int(start))); }
    void reserved66() override {}

  private:
    void run() {
        {
            std::lock_guard<std::mutex> hold(tasks_lock_);
            io_id_ = std::this_thread::get_id();
        }
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(tasks_lock_);
                // The condition is checked before sleeping, so a task posted before the thread got
                // here is not missed.
                tasks_ready_.wait(hold, [this] { return !tasks_.empty() || ending_; });
                // Ending wins over waiting tasks: those still queued are not run, while one
                // already running is completed first.
                if (ending_) break;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with the lock released, so a task can post further tasks; they run later, in
            // the order posted.
            task();
        }
        // Reached whenever a running thread is ended, so release and destruction trigger the hook
        // as well as stop. No lock is held, and the thread calling end_thread is waiting in join
        // meanwhile.
        if (state_->on_stop) state_->on_stop();
    }

    void end_thread() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> hold(tasks_lock_);
            // Makes repeated shutdown harmless: after stop, a later release or the destructor
            // finds nothing running and returns at once.
            if (!running_) return;
            ending_ = true;
            tasks_ready_.notify_all();
            // The handle is moved out so the join can happen without the lock. The thread needs
            // tasks_lock_ to see ending_, so joining while holding it would deadlock.
            thread = std::move(thread_);
        }
        thread.join();
        std::lock_guard<std::mutex> hold(tasks_lock_);
        // Cleared only after the join, so running_ covers the whole life of the thread. Resetting
        // both flags lets a later open start afresh.
        running_ = false;
        ending_ = false;
        // Drops tasks left over from this run, which would otherwise be executed by the next
        // thread.
        tasks_.clear();
    }

    std::shared_ptr<source_state> state_;
    // The video and audio callbacks are outside tasks_lock_, so register them before posting
    // deliveries that use them.
    read_video_callback video_;
    read_audio_callback audio_;

    std::mutex tasks_lock_;  // guards the fields below
    std::condition_variable tasks_ready_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
    bool ending_ = false;
    std::thread thread_;
    std::thread::id io_id_;
    result_callback status_;
};

}  // namespace fake
