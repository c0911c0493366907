/*
 * Connects one source to a video pipeline per channel and to one audio transform, and keeps the
 * play clock they share. The source's reader pushes frames and audio blocks in; the clock timer
 * steps the clock; each picture or block handed on may let a paused source run again. Full queues
 * pause the source, and the housekeeping tick repeats that pause, detects a stuck audio sink and
 * sends the lag reports. initialize has to come first, because the callback setters act on the
 * source, pipelines and audio transform it creates. Plays and seeks run one at a time under the
 * play lock.
 */
#include "recordings/c_talvex_file_site.h"

#include <cstring>
#include <string>

#include "core/factories.h"
#include "core/site_clock.h"
#include "core/site_defaults.h"
#include "media/audio_transform.h"
#include "media/codec_a.h"
#include "media/site_pipelines.h"

namespace {
using site_clock::channel_bit;
using site_clock::kChannelBits;
using site_clock::keep_frame_time;
using site_clock::valid_channel;
using site_clock::whole_ms;

// Both limits are compared with the elapsed time summed up by the housekeeping tick, so the real
// interval is rounded up to the next tick.
constexpr int kKeepAliveMs = 3000;
constexpr int kLagReportMs = 500;
constexpr site_ticks::tick_rules kTickRules =
    site_ticks::talvex_rules(c_talvex_file_site::kCatchUpMs);

// How far a waiting channel's last frame may be from the clock before it lags.
int64_t lag_threshold_ms(int speed) {
    // Widened before the subtraction, so the lowest int cannot overflow. Slow and fast speeds get
    // matching allowances: -1 gives 6000 ms, -4 gives 12000, 2 gives 8000 and 4 gives 12000, while
    // 0 and 1 give 2000.
    if (speed < 0) return (2 - static_cast<int64_t>(speed)) * 2000;
    if (speed <= 1) return 2000;
    return static_cast<int64_t>(speed) * 2000 + 4000;
}
}  // namespace

c_talvex_file_site::c_talvex_file_site() : c_talvex_file_site(seams()) {}

c_talvex_file_site::c_talvex_file_site(seams s) : seams_(std::move(s)) {
    // Either seam may be left empty on its own; the empty one gets the real factory.
    if (!seams_.make_source) {
        seams_.make_source = [](int type) {
            i_source* source = nullptr;
            create_source(&source, type);
            return source;
        };
    }
    if (!seams_.make_pipeline) seams_.make_pipeline = site_pipelines::make_pipeline;
    // A default time is no date, which the lag report recognises as special and does not compare
    // with frame times.
    clock_.store(frame_time());
    for (auto& lag : lagging_) lag.store(false);
}

// release closes again by itself, so close has to tolerate running twice in a row.
c_talvex_file_site::~c_talvex_file_site() {
    close();
    release();
}

// ---- Life cycle ----------------------------------------------------------

bool c_talvex_file_site::initialize(void* user, int source_type) {
    open_video_mask_.store(0);
    audio_mask_.store(0);
    display_paused_mask_.store(0);
    if (source_ != nullptr) {
        // A second initialize without release: the earlier source is not lost, and it goes
        // only once no timer, reader or pipeline worker can reach it.
        close();
        release_source(&source_);
        source_ = nullptr;
    }
    initialize_user_ = user;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        // The earlier sink is dropped, and set_status_callback does nothing without a source, so
        // the status callback has to be set again after each initialize.
        status_sink_ = result_callback();
    }
    clock_resync_.store(false);
    current_day_.store(0);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        // Lifts the bar set by close; without this restart_clock_timer would leave the timer
        // stopped for good.
        closing_ = false;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        flow_controlled_ = false;
        audio_full_ticks_ = 0;
        audio_stalled_.store(false);
    }
    source_ = seams_.make_source(source_type == 0 ? SOURCE_SEGMENT_FILES : source_type);
    if (source_ != nullptr) {
        source_->initialize();
        source_->set_video_callback([this](_S_READ_V_STREAM* f) { receive_video(f); });
        source_->set_audio_callback([this](_S_READ_A_STREAM* b) { receive_audio(b); });
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        for (auto& p : pipelines_) {
            // close stops the pipelines but keeps them, so a second initialize reuses those and
            // fills just the empty slots.
            if (p.load() != nullptr) continue;
            i_transformV* pipe = seams_.make_pipeline();
            if (pipe == nullptr) continue;
            // The pipeline holds a pointer into this object, so it has to be released before the
            // object goes. The clock is set before the slot is filled, so a thread that finds the
            // pipeline there finds it with its clock.
            pipe->set_clock(&clock_);
            p.store(pipe);
        }
    }
    if (audio_ == nullptr) create_transform_a(&audio_, 0);
    play_mode_.store(0);
    for (auto& lag : lagging_) lag.store(false);
    // True even when the factory gave no source; the methods that need one test for null
    // themselves.
    return true;
}

void c_talvex_file_site::set_video_callback(video_callback callback, void* user) {
    // Needs the pipelines made by initialize; an empty slot is skipped. The second callback is the
    // way back from a shown picture to flow control: without it a source paused by full video
    // queues would wait for audio or the housekeeping tick to resume it.
    std::lock_guard<std::mutex> hold(channel_lock_);
    for (int i = 0; i < kMaxChannels; ++i)
        if (i_transformV* pipe = pipeline(i))
            pipe->start(
                callback, [this](int channel) { frame_shown(channel); }, user, i, 0);
}

void c_talvex_file_site::set_audio_callback(audio_callback callback, void* player) {
    if (audio_ == nullptr) return;
    // Each block handed on may be the one that lets flow control go.
    audio_callback sink = [this, callback](_S_AUDIO_STREAM* a) {
        // With an empty callback the block still counts as handed on, so audio keeps draining and
        // is not taken for stalled.
        if (callback) callback(a);
        audio_shown();
    };
    audio_->start(sink, audio_callback(), player, AUDIO_G726_24);
}

void c_talvex_file_site::set_status_callback(result_callback callback, void* user) {
    if (source_ == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        status_sink_ = std::move(callback);
        status_user_ = user;
    }
    // The source gets a forwarder instead of the caller's callback, so that receive_status can
    // reset flow control and fill in the user pointer before the caller sees the result.
    source_->set_status_callback([this](_S_RESULT* r) { receive_status(r); });
}

bool c_talvex_file_site::open(const _S_CONNECT_INFO* info) {
    play_mode_.store(0);
    speed_.store(1);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = false;
    }
    if (source_ != nullptr) {
        // A failed open leaves the source in state 1 with its type 2 sent; the
        // timers still run.
        source_->open(info);
        const bool search = is_search();
        // Pacing follows the kind of source, which is why it is set here on each open and not when
        // the pipelines are made.
        for (auto& p : pipelines_)
            if (i_transformV* pipe = p.load()) pipe->set_pacing(search);
        if (search) {
            if (info != nullptr) current_day_.store(info->date);
            const int date = play_date();
            current_day_.store(date);
            source_->request_day_timetable(date);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        flow_controlled_ = false;
    }
    // Emptied so that a time left by an earlier recording is not carried into this one.
    clock_.store(frame_time());
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        clock_timer_.restart(frame_interval_.load());
    }
    housekeeping_timer_.restart(kHousekeepingMs);
    return true;
}

bool c_talvex_file_site::close() {
    {
        // After this no reposition, from any thread, restarts the clock timer.
        std::lock_guard<std::mutex> hold(timer_lock_);
        // The flag and the stop share one hold of the lock. If they were apart, a play on another
        // thread could restart the timer between them.
        closing_ = true;
        clock_timer_.stop();
    }
    housekeeping_timer_.stop();
    if (source_ != nullptr) {
        // The reader is joined before the pipelines and the audio transform are stopped below, so
        // no frame is pushed into one that has already stopped.
        source_->stop();  // joins the reader thread
        source_->release();
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::stop_all(pipelines_);
    }
    if (audio_ != nullptr) audio_->stop();
    return true;
}

void c_talvex_file_site::release() {
    // As close first: nothing ticks, reads or shows a frame into a source or pipeline that
    // is going away (a worker's shown frame may release flow control through the source).
    close();
    if (source_ != nullptr) {
        release_source(&source_);
        source_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::release_all(pipelines_, true);
    }
    if (audio_ != nullptr) {
        release_transform_a(&audio_);
        audio_ = nullptr;
    }
    current_day_.store(0);
}

// ---- Timers --------------------------------------------------------------

bool c_talvex_file_site::clock_timer_running() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.running();
}

int c_talvex_file_site::clock_timer_period() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.period();
}

bool c_talvex_file_site::housekeeping_timer_running() {
    return housekeeping_timer_.running();
}

void c_talvex_file_site::restart_clock_timer(int type, int speed) {
    std::lock_guard<std::mutex> hold(timer_lock_);
    // Stopped in all cases, so a speed that yields no period leaves the clock standing still.
    clock_timer_.stop();
    const bool plain_type = type >= 0 && type <= 3;
    // Types 0 to 3 go back to the standard interval; other types keep the one in force.
    if (plain_type) frame_interval_.store(kFrameIntervalMs);
    int period = 0;
    if (speed < 0) {
        // A negative speed stretches the period: at an interval of 40 ms, speed -4 ticks every 160
        // ms. Speeds from 2 up do not shorten it; they tick at the standard interval.
        period = -speed * frame_interval_.load();
    } else if (speed == 1) {
        period = frame_interval_.load();
    } else if (speed >= 2) {
        period = kFrameIntervalMs;
    }
    // Speed 0 leaves the timer stopped; so does a close in progress.
    if (period > 0 && !closing_) clock_timer_.restart(period);
}

// ---- Channels ------------------------------------------------------------

void c_talvex_file_site::open_video(uint32_t mask) {
    if (source_ == nullptr) return;
    // Asked for before the source opens the channels, so the first frame of a new channel already
    // finds the request in place.
    for (int i = 0; i < kMaxChannels; ++i)
        if ((mask & channel_bit(i)) != 0)
            if (i_transformV* pipe = pipeline(i)) pipe->request_clock_sync();
    // The source replaces its channel set: it gets every open channel, not just the new ones.
    const uint32_t open = open_video_mask_.fetch_or(mask & kChannelBits) | (mask & kChannelBits);
    // fetch_or returns the mask from before the change, so the new bits are added once more: with
    // 3 open and a mask of 4, the source gets 7.
    source_->open_video(open);
}

void c_talvex_file_site::close_video(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->close_video(mask);
    // As in open_video the old value comes back, so the closed bits are removed from it again: 7
    // with a mask of 3 leaves 4, and flow control stays as it is.
    const uint32_t left = open_video_mask_.fetch_and(~mask) & ~mask;
    if (left == 0) {
        // The source has stopped its reader: a flag left set would hold the next one.
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        flow_controlled_ = false;
    }
}

void c_talvex_file_site::open_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->open_audio(mask);
    audio_mask_.fetch_or(mask);
}

void c_talvex_file_site::close_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->close_audio(mask);
    audio_mask_.store(0);
}

void c_talvex_file_site::set_audio_channel(int channel) {
    // Stored before the queue is cleared; in the other order, blocks of the old channel could
    // still be queued after the clear. -1 means that no channel is selected.
    selected_audio_.store(channel);
    if (audio_ != nullptr) audio_->clear();
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    // The stall verdict was reached on the old channel's blocks, so the new one starts with a
    // clean count.
    audio_full_ticks_ = 0;
    audio_stalled_.store(false);
}

bool c_talvex_file_site::is_channel_closed(int channel) {
    if (!valid_channel(channel)) return true;
    return (open_video_mask_.load() & channel_bit(channel)) == 0;
}

int c_talvex_file_site::open_channel_count() const {
    return site_clock::channel_count(open_video_mask_.load());
}

int c_talvex_file_site::queued_frames() {
    if (source_ == nullptr) return 0;
    const uint32_t open = open_video_mask_.load();
    int total = 0;
    for (int i = 0; i < kMaxChannels; ++i) {
        // Leftovers of closed channels do not count, because the total is weighed against the
        // number of open channels.
        if ((open & channel_bit(i)) == 0) continue;
        if (i_transformV* pipe = pipeline(i)) total += pipe->queued();
    }
    return total;
}

// ---- Flow control --------------------------------------------------------

bool c_talvex_file_site::audio_counts() const {
    // Audio may hold the source back just while a channel is selected and its sink still takes
    // blocks; otherwise video alone decides.
    return selected_audio_.load() != -1 && audio_ != nullptr && !audio_stalled_.load();
}

bool c_talvex_file_site::flow_full() {
    // Either side is enough to be full. audio_counts comes first because it also proves that
    // audio_ is not null.
    const bool audio_full = audio_counts() && audio_->queued() >= kAudioQueueLimit;
    return audio_full || site_ticks::flow_full(queued_frames(), open_channel_count());
}

void c_talvex_file_site::engage_if_full(bool resend) {
    // Per frame: the lock only once there is something to engage (the queue counts are
    // read one by one either way).
    if (!resend && (flow_controlled_.load() || !flow_full())) return;
    // The lock is recursive because the housekeeping tick calls in while holding it. The flag and
    // the queues are tested again below, since another thread may have engaged, or the queues
    // drained, before the lock was won.
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    if (flow_controlled_ && !resend) return;
    // Between the old reader's stop and the new one's start a pause is lost, yet the
    // flag would stay: the new reader would run free until the next tick.
    if (resend && repositioning_.load() != 0) return;
    if (!flow_full()) return;
    // The flag and the call to the source change under one lock, so a pause and a resume from two
    // threads reach the source in the same order as the flag's values. Callers have to make sure
    // that source_ is not null.
    flow_controlled_ = true;
    source_->pause_resume(-1, 0);
}

void c_talvex_file_site::release_if_drained() {
    // Per picture shown: the lock only while engaged.
    if (!flow_controlled_.load()) return;
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    if (!flow_controlled_) return;
    if (!site_ticks::flow_drained(queued_frames(), open_channel_count())) return;
    // Audio has to fall to its own resume bound, not merely below the limit that engages. A
    // stalled sink is left out, so its full queue cannot keep the source paused.
    if (audio_counts() && audio_->queued() > kAudioResumeBlocks) return;
    flow_controlled_ = false;
    source_->pause_resume(-1, 1);
}

void c_talvex_file_site::lift_flow_control() {
    // Unlike release_if_drained this resumes whatever the queues hold, for plays and seeks that
    // are about to move the reader.
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    if (!flow_controlled_) return;
    flow_controlled_ = false;
    source_->pause_resume(-1, 1);
}

bool c_talvex_file_site::is_flow_controlled() {
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    return flow_controlled_;
}

int c_talvex_file_site::audio_queued() {
    return audio_ != nullptr ? audio_->queued() : 0;
}

// ---- Receivers -----------------------------------------------------------

void c_talvex_file_site::receive_video(_S_READ_V_STREAM* frame) {
    if (frame == nullptr || !valid_channel(frame->channel)) return;
    i_transformV* pipe = pipeline(frame->channel);
    if (pipe == nullptr) return;
    // Pushed before the test, so that the frame just added counts towards the limit.
    pipe->push(frame);
    engage_if_full(false);
}

void c_talvex_file_site::frame_shown(int channel) {
    if (source_ == nullptr || !valid_channel(channel) || pipeline(channel) == nullptr) return;
    release_if_drained();
}

void c_talvex_file_site::audio_shown() {
    // The housekeeping tick compares this count with the one it saw last to tell whether the sink
    // still takes blocks.
    audio_handed_.fetch_add(1);
    if (source_ != nullptr) release_if_drained();
}

void c_talvex_file_site::receive_audio(_S_READ_A_STREAM* block) {
    const int selected = selected_audio_.load();
    if (selected == -1 || block == nullptr || audio_ == nullptr) return;
    if (!accepts_audio_block(block->channel_mask, selected)) return;
    // At exactly the limit one more block is taken; past it blocks are dropped. Once the sink
    // counts as stalled, audio no longer pauses the source, and this test is what bounds the
    // queue.
    if (audio_->queued() > kAudioQueueLimit) return;
    audio_->push(block);
    if (source_ != nullptr && audio_counts() && audio_->queued() >= kAudioQueueLimit)
        engage_if_full(false);
}

void c_talvex_file_site::receive_status(_S_RESULT* result) {
    if (result == nullptr) return;
    if (result->type == STATUS_PLAY_ACCEPTED || result->type == STATUS_SEEK_DONE) {
        // The old reader is stopped and the new one not yet started: whatever the
        // old one engaged does not hold the new one, and its first frames start afresh.
        site_pipelines::mark_jump(pipelines_);
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        flow_controlled_ = false;
    }
    result_callback sink;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        // The user pointer and the sink are read under one lock, so they belong together. The sink
        // is called after the lock is let go, so it may set a new status callback without blocking
        // itself.
        result->user = status_user_;
        sink = status_sink_;
    }
    if (sink) sink(result);
}

// ---- Playback ------------------------------------------------------------

void c_talvex_file_site::search_play(int type, int speed, int date, int time, bool dst) {
    if (source_ == nullptr) return;
    std::lock_guard<std::mutex> play(play_lock_);
    // Counted for the whole call, so that a housekeeping tick in the middle does not engage a
    // pause that the change of reader would lose.
    const repositioning moving(repositioning_);
    clear_buffer(-1);
    // Type 2 starts at the beginning and runs forwards, type 3 at the end and runs backwards, so
    // they are kept as modes 0 and 1. The frame position and the lag report test for mode 0.
    play_mode_.store(type == 2 ? 0 : type == 3 ? 1 : type);
    speed_.store(speed);
    lift_flow_control();
    const auto request = [&] { source_->search_play(type, speed, date, time, dst); };
    // "First" and "last" show where the source put its reader; the other plays leave the
    // clock to the pictures.
    if (type == 2 || type == 3) {
        site_pipelines::jump(clock_, *source_, frame_time(), request);
    } else {
        request();
    }
    restart_clock_timer(type, speed);
}

void c_talvex_file_site::play_from_frame(int type, int speed) {
    if (source_ == nullptr) return;
    std::lock_guard<std::mutex> play(play_lock_);
    const repositioning moving(repositioning_);
    uint8_t position[16] = {};
    int64_t offset = 0;
    // Has to come before clear_buffer, because the position is taken from what the pipelines still
    // hold.
    get_frame_position(position, &offset);
    clear_buffer(-1);
    const bool from_end = type == 2 || type == 3;
    play_mode_.store(type == 2 ? 0 : type == 3 ? 1 : type);
    speed_.store(from_end ? 1 : speed);
    lift_flow_control();
    source_->play_file(type, speed, position, offset);
    // Type 4 leaves the clock timer stopped; a later play with a speed other than 0, or an open,
    // starts it again.
    if (type == 4) {
        std::lock_guard<std::mutex> hold(timer_lock_);
        clock_timer_.stop();
        return;
    }
    restart_clock_timer(type, from_end ? 1 : speed);
}

void c_talvex_file_site::get_frame_position(uint8_t* position, int64_t* offset) {
    const bool forward = play_mode_.load() == 0;
    const uint32_t open = open_video_mask_.load();
    i_transformV* chosen = nullptr;
    frame_time kept;
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((open & channel_bit(i)) == 0) continue;
        i_transformV* pipe = pipeline(i);
        if (pipe == nullptr || pipe->is_idle()) continue;
        const frame_time t = pipe->last_time();
        // A pipeline that has no valid time yet cannot be ranked against the others.
        if (t.is_special()) continue;
        const frame_time before = kept;
        keep_frame_time(kept, t, forward);
        // A change in the kept time shows that this pipeline supplied it; with equal times the
        // lower channel stays chosen. The second test makes sure that the first candidate is taken
        // in any case.
        if (kept != before || chosen == nullptr) chosen = pipe;
    }
    uint64_t text = 0, first = 0, second = 0;
    if (chosen != nullptr) chosen->get_frame_position(&text, &first, &second);
    if (position != nullptr) {
        // The caller's buffer has to hold 16 bytes: the first 8 take the position and the rest
        // stay zero. When no pipeline qualifies, the position is all zeros and the offset is 0.
        // Either pointer may be null.
        std::memset(position, 0, 16);
        std::memcpy(position, &text, sizeof text);
    }
    if (offset != nullptr) *offset = static_cast<int64_t>(first);
}

void c_talvex_file_site::seek(int date, int time, bool dst) {
    if (source_ == nullptr || !is_search()) return;
    // Mode, speed and clock timer are left alone, so playback goes on in the same way from the new
    // time.
    std::lock_guard<std::mutex> play(play_lock_);
    const repositioning moving(repositioning_);
    // Not under the flow lock: the source's seek joins the reader, whose video
    // receiver takes it.
    lift_flow_control();
    // Set at once, so that the current day's timetable is that of the sought day before the clock
    // gets there.
    current_day_.store(date);
    site_pipelines::jump(clock_, *source_, frame_time(),
                         [&] { source_->seek(date, time, 0, dst); });
}

void c_talvex_file_site::pause_display(bool pause, int, bool flush) {
    // Every pipeline, whichever channel is named.
    site_pipelines::pause_display(pipelines_, display_paused_mask_, pause, -1, flush);
}

void c_talvex_file_site::clear_buffer(int channel) {
    site_pipelines::clear(pipelines_, channel);
}

int c_talvex_file_site::get_play_mode() {
    return source_ != nullptr ? play_mode_.load() : site_defaults::play_mode;
}

int c_talvex_file_site::get_speed() {
    return source_ != nullptr ? speed_.load() : site_defaults::speed;
}

void c_talvex_file_site::get_play_date_time(int* date, int* time) {
    site_clock::play_date_time(clock_.load(), open_video_mask_.load(), date, time);
}

int c_talvex_file_site::play_date() {
    return site_clock::play_date(clock_.load(), open_video_mask_.load());
}

bool c_talvex_file_site::is_all_empty() {
    return site_pipelines::all_idle(pipelines_, open_video_mask_.load());
}

bool c_talvex_file_site::is_waiting_packet() {
    return site_clock::waiting_packet(source_, -1, clock_resync_);
}

// ---- Ticks ---------------------------------------------------------------

void c_talvex_file_site::clock_tick(float elapsed_ms) {
    // While a packet is awaited or the open channels are all idle the clock stands still, so it
    // does not run ahead of pictures that have not come.
    if (source_ == nullptr || is_waiting_packet() || is_all_empty()) return;
    // The period is read directly and not through clock_timer_period, whose lock may be held by a
    // thread that is just stopping this timer. If that stop waits for the tick, the two would
    // block each other.
    site_ticks::clock_step(
        {pipelines_, clock_, clock_resync_, open_video_mask_.load(), display_paused_mask_.load(),
         play_mode_.load(), speed_.load(), false, kTickRules, clock_timer_.period()},
        elapsed_ms);
}

void c_talvex_file_site::housekeeping_tick(float elapsed_ms) {
    if (source_ != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        // An audio sink that takes nothing for two ticks in a row while more blocks wait
        // than the release allows stops holding video, however full its queue.
        const int audio_queued =
            selected_audio_.load() != -1 && audio_ != nullptr ? audio_->queued() : 0;
        const uint64_t handed = audio_handed_.load();
        const bool took_nothing = handed == audio_handed_seen_;
        audio_handed_seen_ = handed;
        if (audio_queued <= kAudioResumeBlocks) {
            audio_full_ticks_ = 0;
            audio_stalled_.store(false);
        } else if (!took_nothing) {
            // A sink that takes something again restarts the count, but a stall already declared
            // stays until the queue falls to the resume bound or another channel is selected.
            audio_full_ticks_ = 0;
        } else if (++audio_full_ticks_ >= kAudioStallTicks) {
            audio_stalled_.store(true);
        }
        // Comes after the stall verdict, so a pause held by a stuck audio sink can be released in
        // the same tick.
        release_if_drained();
        // Sent again while the queues stay full.
        engage_if_full(true);
    }
    keep_alive_ms_ += elapsed_ms;
    lag_ms_ += elapsed_ms;
    if (keep_alive_ms_ >= kKeepAliveMs) {
        if (source_ != nullptr) {
            source_->keep_alive();
            source_->request_dvr_info();
        }
        if (!is_waiting_packet() && source_ != nullptr && source_->is_search() && is_search()) {
            const int date = play_date();
            // 0 means that there is no date to ask for. Otherwise the current day follows the
            // clock, so playing past midnight moves on to the next day's timetable.
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
        keep_alive_ms_ = 0;
    }
    if (lag_ms_ >= kLagReportMs) {
        // Set to zero instead of reduced by the limit, so the overshoot is dropped: ticks of 200
        // ms report at 600, 1200 and 1800 ms.
        lag_ms_ = 0;
        send_lag_report();
    }
}

void c_talvex_file_site::send_lag_report() {
    if (source_ == nullptr) return;
    const int mode = play_mode_.load();
    const int64_t threshold = lag_threshold_ms(speed_.load());
    const bool waiting_packet = is_waiting_packet();
    const bool search = is_search();
    result_callback sink;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        sink = status_sink_;
        user = status_user_;
    }
    for (int i = 0; i < kMaxChannels; ++i) {
        i_transformV* pipe = pipeline(i);
        if (pipe == nullptr) continue;
        const frame_time clock = clock_.load();
        const frame_time last = pipe->last_time();
        // The distance is signed by direction. Forwards at speed 1, a clock at 10:00:00 and a last
        // frame at 10:00:03 give 3000 ms, above the 2000 allowed; a frame behind the clock gives a
        // negative value and is not far.
        bool far = false;
        if (!clock.is_special() && !last.is_special())
            far = whole_ms(mode == 0 ? last - clock : clock - last) > threshold;
        // Waiting for a packet marks all channels that have a pipeline. Otherwise a channel of a
        // searchable source lags when it is idle, or when it waits for a frame too far from the
        // clock.
        const bool lagging =
            waiting_packet || (search && (pipe->is_idle() || (pipe->is_waiting() && far)));
        lagging_[i].store(lagging);
        // The value and the result live on this stack, so the sink has to copy what it wants to
        // keep. Each report covers the channels with a pipeline, open or not, whether or not their
        // state changed.
        _S_RESULT_VALUE value;
        value.code = lagging ? 1 : 0;
        value.channel = i;
        _S_RESULT result;
        result.type = STATUS_LAG_REPORT;
        result.code = 1;
        result.value = &value;
        result.user = user;
        if (sink) sink(&result);
    }
}

bool c_talvex_file_site::is_lagging(int channel) const {
    return valid_channel(channel) && lagging_[channel].load();
}

// ---- Forwarding ----------------------------------------------------------

void c_talvex_file_site::request_month_records(int date) {
    if (source_ != nullptr) source_->request_month_records(date);
}

uint32_t c_talvex_file_site::get_month_records(int date) {
    return source_ != nullptr ? source_->get_month_records(date) : site_defaults::month_mask;
}

bool c_talvex_file_site::is_search() {
    return source_ != nullptr && source_->is_search();
}

void c_talvex_file_site::request_day_timetable(int date) {
    if (source_ != nullptr) source_->request_day_timetable(date);
}

void c_talvex_file_site::get_day_timetable(int date, void* out) {
    if (source_ != nullptr) source_->get_day_timetable(date, out);
}

void c_talvex_file_site::ptz_command(int channel, int operation, int phase) {
    if (source_ != nullptr) source_->ptz_command(channel, operation, phase);
}

void c_talvex_file_site::ptz_preset(int channel, int mode, int preset) {
    if (source_ != nullptr) source_->ptz_preset(channel, mode, preset);
}

void c_talvex_file_site::get_current_day_timetable(void* out) {
    const int day = current_day_.load();
    // is_search is false without a source, so it also guards the call that follows. On day 0 the
    // caller's buffer is left untouched.
    if (is_search() && day != 0) source_->get_day_timetable(day, out);
}

bool c_talvex_file_site::is_closed() {
    return source_ != nullptr ? source_->is_closed() : site_defaults::closed;
}

void c_talvex_file_site::get_dvr_info(_S_DVR_INFO* out) {
    // The source is not asked: the caller gets a zeroed record.
    if (out != nullptr) std::memset(out, 0, sizeof *out);
}

int c_talvex_file_site::get_state() {
    return source_ != nullptr ? source_->get_state() : site_defaults::state;
}
