/*
 * Joins one recorder source to a video pipeline per channel and a single audio pipeline, and runs
 * the clock that paces playback. Frames enter through the source's callbacks and are queued in the
 * channel's pipeline; when the pipeline reports a shown frame, the site lifts a flow-control hold
 * or stops a channel whose recording has ended. A timer tick moves the play clock, and a slower
 * one keeps the connection alive and follows the day timetable. The calls go initialize, the
 * callbacks, open, then the channels; close stops threads before release gives the objects up.
 * Without a source, forwarded requests do nothing and queries give defaults.
 */
#include "qev/c_qev_network_site.h"

#include <cstdio>

#include "core/factories.h"
#include "core/site_clock.h"
#include "core/site_defaults.h"
#include "media/audio_transform.h"
#include "media/codec_a.h"
#include "media/site_pipelines.h"
#include "media/site_ticks.h"

namespace {
using site_clock::channel_bit;
using site_clock::kChannelBits;
using site_clock::valid_channel;

// The housekeeping tick comes every 500 ms, so this step falls due about every sixth tick and the
// 30000 ms one about every sixtieth.
constexpr float kKeepAliveStepMs = 3000;
constexpr float kSpareStepMs = 500;
constexpr float kDayRefreshStepMs = 30000;
// Clock tick: a gap to the frames beyond this (speed × this + this at fast play) moves the clock.
constexpr int64_t kClockJumpMs = 2000;
constexpr site_ticks::tick_rules kTickRules = site_ticks::qev_rules(kClockJumpMs);

}  // namespace

c_qev_network_site::c_qev_network_site() : c_qev_network_site(seams()) {}

// Each empty maker is filled on its own, so a test can replace the source and keep the real
// pipelines, or the other way round.
c_qev_network_site::c_qev_network_site(seams s) : seams_(std::move(s)) {
    if (!seams_.make_source) {
        seams_.make_source = [] {
            // Starts as null, so a creation that sets nothing gives null, which initialize tests
            // for.
            i_source* source = nullptr;
            create_source(&source, SOURCE_QEV_NETWORK);
            return source;
        };
    }
    if (!seams_.make_pipeline) seams_.make_pipeline = site_pipelines::make_pipeline;
    clock_.store(frame_time());
}

// close comes first: it ends the timers, the source's I/O thread and the pipelines, which all call
// into this object, before release gives up what they use.
c_qev_network_site::~c_qev_network_site() {
    close();
    release();
}

// ---- Life cycle ----------------------------------------------------------

bool c_qev_network_site::initialize(void* user, int) {
    // A source still held would keep its I/O thread running once forgotten.
    if (source_ != nullptr) {
        close();
        release();
    }
    open_video_mask_.store(0);
    audio_mask_.store(0);
    display_paused_mask_.store(0);
    stop_sent_mask_.store(0);
    // No channel's audio reaches the shared player until the user picks one.
    selected_audio_.store(-1);
    initialize_user_ = user;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        status_sink_ = result_callback();
        status_user_ = nullptr;
    }
    resync_.store(false);
    current_day_.store(0);
    {
        // close leaves this flag set, and search_play would then never start the clock timer
        // again.
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = false;
    }
    // Made before the source, whose I/O thread starts in its initialize.
    if (audio_ == nullptr) create_transform_a(&audio_, 0);
    // Always the qev source, whatever type the holder passes.
    source_ = seams_.make_source();
    // If the maker gives null, no callbacks are bound and the later operations find no source to
    // work on.
    if (source_ != nullptr) {
        source_->initialize();
        source_->set_video_callback([this](_S_READ_V_STREAM* f) { on_video_frame(f); });
        source_->set_audio_callback([this](_S_READ_A_STREAM* b) { on_audio_frame(b); });
    }
    play_mode_.store(0);
    {
        std::lock_guard<std::mutex> hold(flow_lock_);
        held_.fill(false);
    }
    return true;
}

// open_video hands the sink to a pipeline when it starts it, so a sink set here serves channels
// opened afterwards. The lock keeps the sink and its user value together for an open on the I/O
// thread.
void c_qev_network_site::set_video_callback(video_callback callback, void* user) {
    std::lock_guard<std::mutex> hold(channel_lock_);
    video_sink_ = std::move(callback);
    video_user_ = user;
}

// Needs initialize first, which makes the audio pipeline; before that the call has no effect.
// close gives the pipeline up, so the callback has to be set again after the next initialize.
void c_qev_network_site::set_audio_callback(audio_callback callback, void* player) {
    if (audio_ != nullptr)
        audio_->start(std::move(callback), audio_callback(), player, AUDIO_G726_24);
}

// The source is bound to on_status and not to the caller's sink, so the sink can be exchanged
// under status_lock_. It is stored before the binding, so the first status already finds it.
void c_qev_network_site::set_status_callback(result_callback callback, void* user) {
    if (source_ == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        status_sink_ = std::move(callback);
        status_user_ = user;
    }
    source_->set_status_callback([this](_S_RESULT* r) { on_status(r); });
}

bool c_qev_network_site::open(const _S_CONNECT_INFO* info) {
    // Nothing else touches the counters once the housekeeping timer is stopped.
    housekeeping_timer_.stop();
    keep_alive_ms_ = 0;
    spare_ms_ = 0;
    play_mode_.store(0);
    speed_.store(1);
    stop_sent_mask_.store(0);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = false;
    }
    if (source_ != nullptr) {
        source_->open(info);
        // The source is asked only after its open. A date in the connection record is the first
        // choice for the current day; a date from the play clock, which is reset only further
        // down, replaces it and also requests that day's timetable.
        if (is_search()) {
            if (info != nullptr) current_day_.store(info->date);
            const int date = play_date();
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
    }
    {
        std::lock_guard<std::mutex> hold(flow_lock_);
        held_.fill(false);
    }
    clock_.store(frame_time());
    // A fast play of the last connection must not slow this one's clock.
    clock_period_.store(kClockPeriodMs);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        clock_timer_.restart(kClockPeriodMs);
    }
    housekeeping_timer_.restart(kHousekeepingMs);
    return true;
}

// Ends things in order: first the clock timer, so nothing moves the clock, then housekeeping, then
// the source that feeds the pipelines, and the pipelines last. Repeating it is possible because
// the source and audio pipeline are tested for null.
bool c_qev_network_site::close() {
    {
        // After this no search_play, from any thread, restarts the clock timer.
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = true;
        clock_timer_.stop();
    }
    housekeeping_timer_.stop();
    // channel_lock_ must not be held here. The I/O thread may be inside open_video waiting for
    // that lock, and joining it would then never end.
    if (source_ != nullptr) {
        source_->stop();
        source_->release();  // joins the I/O thread
    }
    {
        // A decode worker in on_frame_shown takes flow_lock_ but not this lock, so it can finish
        // its call while the pipelines are being stopped.
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::stop_all(pipelines_);
    }
    stop_audio_pipeline();
    clock_.store(frame_time());
    return true;
}

void c_qev_network_site::release() {
    if (source_ != nullptr) {
        release_source(&source_);
        source_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::release_all(pipelines_, false);
    }
    stop_audio_pipeline();
    current_day_.store(0);
}

// Called by both close and release; the null test makes the second call do nothing.
void c_qev_network_site::stop_audio_pipeline() {
    if (audio_ == nullptr) return;
    audio_->stop();
    release_transform_a(&audio_);
    audio_ = nullptr;
}

// ---- Timers --------------------------------------------------------------

bool c_qev_network_site::clock_timer_running() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.running();
}

int c_qev_network_site::clock_timer_period() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.period();
}

bool c_qev_network_site::housekeeping_timer_running() {
    return housekeeping_timer_.running();
}

// ---- Channels ------------------------------------------------------------

void c_qev_network_site::open_video(uint32_t mask) {
    if (source_ == nullptr) return;
    const bool pacing = is_search();
    std::lock_guard<std::mutex> hold(channel_lock_);
    for (int i = 0; i < kMaxChannels; ++i) {
        const uint32_t bit = channel_bit(i);
        // An open channel is not opened again: a second open request would
        // restart a playback channel, and the user's pause of its display stands.
        if ((mask & bit) == 0 || (open_video_mask_.load() & bit) != 0) continue;
        i_transformV* pipe = pipeline(i);
        // close_video only stops a pipeline and leaves it in the array, so a reopened channel uses
        // the same one again. When none can be made, the channel's bit stays clear and the source
        // gets no request for it.
        if (pipe == nullptr) {
            pipe = seams_.make_pipeline();
            if (pipe == nullptr) continue;
            pipelines_[i].store(pipe);
        }
        // All pipelines share this one clock by pointer, so a seek or a tick reaches every channel
        // at once.
        pipe->set_clock(&clock_);
        pipe->set_bound(site_pipelines::network_bound(kFlowPause));
        pipe->request_clock_sync();
        pipe->start(
            video_sink_, [this](int channel) { on_frame_shown(channel); }, video_user_, i, 0);
        pipe->set_pacing(pacing);
        display_paused_mask_.fetch_and(~bit);
        stop_sent_mask_.fetch_and(~bit);
        // Set before the request, so the channel's first frames are taken.
        open_video_mask_.fetch_or(bit);
        // Sent while channel_lock_ is held, because the source reads the date, time and dst of the
        // connection record that seek_to writes under the same lock.
        source_->open_video(static_cast<uint32_t>(i));
    }
}

void c_qev_network_site::close_video(uint32_t mask) {
    if (source_ == nullptr) return;
    std::lock_guard<std::mutex> hold(channel_lock_);
    for (int i = 0; i < kMaxChannels; ++i) {
        const uint32_t bit = channel_bit(i);
        if ((mask & bit) == 0) continue;
        i_transformV* pipe = pipeline(i);
        if (pipe == nullptr) continue;
        // Out of the mask first: no frame of a closing channel counts towards flow control.
        open_video_mask_.fetch_and(~bit);
        source_->close_video(static_cast<uint32_t>(i));
        pipe->stop();
        display_paused_mask_.fetch_and(~bit);
        // Taken inside channel_lock_; code that needs both must keep this order. The hold is
        // dropped without a continue request, since the stream has just been closed.
        std::lock_guard<std::mutex> flow(flow_lock_);
        held_[i] = false;  // the stream it held is gone
    }
}

void c_qev_network_site::open_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->open_audio(mask);
    audio_mask_.fetch_or(mask & kChannelBits);
}

void c_qev_network_site::close_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->close_audio(mask);
    audio_mask_.fetch_and(~(mask & kChannelBits));
}

// Channel -1 silences the audio, as on_audio_frame drops blocks while nothing is selected. The
// queue is cleared so that blocks of the previous channel are not heard after the change.
void c_qev_network_site::set_audio_channel(int channel) {
    selected_audio_.store(channel);
    if (audio_ != nullptr) audio_->clear();
}

bool c_qev_network_site::is_channel_closed(int channel) {
    if (!valid_channel(channel)) return true;
    return (open_video_mask_.load() & channel_bit(channel)) == 0;
}

// ---- Receivers -----------------------------------------------------------

void c_qev_network_site::on_video_frame(_S_READ_V_STREAM* frame) {
    if (frame == nullptr || !valid_channel(frame->channel)) return;
    const int ch = frame->channel;
    if ((open_video_mask_.load() & channel_bit(ch)) == 0) return;
    i_transformV* pipe = pipeline(ch);
    if (pipe == nullptr) return;
    pipe->push(frame);
    // Test, flag and request form one step under the lock, so pause and continue reach the source
    // in the order in which held_ changes. The pause goes out once, when the queue reaches 60; the
    // continue waits until it has drained to 30, so a queue hovering around one limit does not
    // send a request per frame.
    std::lock_guard<std::mutex> hold(flow_lock_);
    if (!held_[ch] && pipe->queued() >= kFlowPause) {
        std::fprintf(stderr, "flow control on : %d\n", ch);
        held_[ch] = true;
        source_->pause_resume(ch, 0);
    }
}

// The flag test makes this a no-op for a channel that is not held, so seek_to can call it for
// every channel.
void c_qev_network_site::release_hold(int channel) {
    if (!held_[channel]) return;
    std::fprintf(stderr, "flow control off : %d\n", channel);
    held_[channel] = false;
    source_->pause_resume(channel, 1);
}

void c_qev_network_site::on_frame_shown(int channel) {
    if (source_ == nullptr || !valid_channel(channel)) return;
    i_transformV* pipe = pipeline(channel);
    if (pipe == nullptr) return;
    {
        // The scope ends before stop_ended_channel, so the stop request is not sent under
        // flow_lock_.
        std::lock_guard<std::mutex> hold(flow_lock_);
        if (pipe->queued() <= kFlowResume) release_hold(channel);
    }
    stop_ended_channel(channel);
}

// Waits for an empty queue, so frames already received are still shown before the channel is
// closed. It runs on the decode worker after a shown frame and on the housekeeping thread. The
// sent bit is cleared by open, open_video and seek_to, which lets the channel be stopped again
// later.
void c_qev_network_site::stop_ended_channel(int channel) {
    if ((open_video_mask_.load() & channel_bit(channel)) == 0) return;
    i_transformV* pipe = pipeline(channel);
    if (pipe == nullptr || pipe->queued() != 0) return;
    if (!is_search() || !source_->channel_flag(channel)) return;
    // The drained callback and the housekeeping step may both see the end: one stop.
    if ((stop_sent_mask_.fetch_or(channel_bit(channel)) & channel_bit(channel)) != 0) return;
    source_->close_channel(channel);
}

void c_qev_network_site::on_audio_frame(_S_READ_A_STREAM* block) {
    const int selected = selected_audio_.load();
    if (selected == -1 || block == nullptr || audio_ == nullptr) return;
    if (!accepts_audio_block(block->channel_mask, selected)) return;
    // With 9 blocks queued one more is still taken; with 10 the block is dropped. This limits how
    // far the sound can fall behind.
    if (audio_->queued() > kAudioQueueLimit) return;
    // Overwrites whatever codec the block carries with the one the audio pipeline was started
    // with.
    block->codec = AUDIO_G726_24;
    audio_->push(block);
}

void c_qev_network_site::on_status(_S_RESULT* result) {
    if (result == nullptr) return;
    // The sink is copied under the lock and called after it is released. A sink that sets a new
    // status callback would otherwise wait for a lock its own thread holds.
    result_callback sink;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        result->user = status_user_;
        sink = status_sink_;
    }
    if (sink) sink(result);
}

// ---- Playback ------------------------------------------------------------

void c_qev_network_site::search_play(int type, int speed, int date, int time, bool dst) {
    // A live connection has nothing to play: its channels would wait for ever.
    if (source_ == nullptr || !is_search()) return;
    // Overlapping calls (main and I/O thread) take effect one after the other, whole.
    std::lock_guard<std::mutex> play(play_lock_);
    for (int i = 0; i < kMaxChannels; ++i) clear_buffer(i);
    switch (type) {
        case 0:
        case 2:
        case 3:
            play_mode_.store(0);
            break;
        case 1:
            play_mode_.store(1);
            break;
        case 4:
            play_mode_.store(4);
            break;
        default:
            break;
    }
    // Speed 0 is a pause whatever the type. An unknown type with another speed keeps the mode that
    // was set before.
    if (speed == 0) play_mode_.store(4);
    speed_.store(speed);
    source_->control_channel_playback(play_mode_.load(), speed, 0);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        clock_timer_.stop();
        // A pause ends here: the clock timer stays stopped and no seek is made, so the clock keeps
        // its place. get_speed then answers 0 even if type 4 came with another speed.
        if (type == 4 || speed == 0) {
            speed_.store(0);
            return;
        }
        // Puts back the 30 ms base that fast play replaced with 1000. Without it, slow play at -4
        // after fast play would tick every 4000 ms instead of 4 × 30 = 120 ms.
        if (type >= 0 && type <= 3) clock_period_.store(kClockPeriodMs);
        int period = clock_period_.load();
        if (speed < 0) {
            period = -speed * clock_period_.load();  // slow play, 30 ms of clock per tick
        } else if (speed >= 2) {
            clock_period_.store(kFastPeriodMs);
            period = kFastPeriodMs;
        }
        // A search_play that overlaps close finds closing_ set and leaves the timer stopped.
        if (!closing_) clock_timer_.restart(period);
    }
    // "First" and "last" land at the date and time they seek to; forward and backward go on
    // from where the clock is.
    seek_to(date, time, dst, type == 2 || type == 3);
}

void c_qev_network_site::seek(int date, int time, bool dst) {
    seek_to(date, time, dst, true);
}

// Type 0 and 1 plays come here with `jump` false: the source still gets the date and time, but the
// clock is handed an unset time instead of the target.
void c_qev_network_site::seek_to(int date, int time, bool dst, bool jump) {
    if (source_ == nullptr || !is_search()) return;
    {
        // A login's open_video reads the date and dst on the I/O thread under this lock.
        std::lock_guard<std::mutex> hold(channel_lock_);
        if (_S_CONNECT_INFO* info = source_->get_connect_info()) {
            info->date = date;
            info->time = time;
            info->dst = dst ? 1 : 0;
        }
    }
    // Holds must be lifted here. Once its queue is cleared, a paused channel may have no frame
    // left to show, and on_frame_shown would then never send the continue.
    for (int i = 0; i < kMaxChannels; ++i) {
        clear_buffer(i);
        std::lock_guard<std::mutex> hold(flow_lock_);
        release_hold(i);
    }
    current_day_.store(date);
    stop_sent_mask_.store(0);  // a new stretch of recording gets its own end
    site_pipelines::jump(clock_, *source_,
                         jump ? site_clock::frame_time_of(date, time) : frame_time(),
                         [&] { source_->seek(date, time, 1, dst); });
}

void c_qev_network_site::pause_display(bool pause, int channel, bool flush) {
    site_pipelines::pause_display(pipelines_, display_paused_mask_, pause, channel, flush);
}

void c_qev_network_site::clear_buffer(int channel) {
    site_pipelines::clear(pipelines_, channel);
}

int c_qev_network_site::get_play_mode() {
    return source_ != nullptr ? play_mode_.load() : site_defaults::play_mode;
}

int c_qev_network_site::get_speed() {
    return source_ != nullptr ? speed_.load() : site_defaults::speed;
}

void c_qev_network_site::get_play_date_time(int* date, int* time) {
    // One read of the clock serves both the test and the conversion, so a tick in between cannot
    // mix two values.
    const frame_time clock = clock_.load();
    // An infinite clock counts as unset too: the time stays as the caller set it.
    site_clock::play_date_time(clock.is_special() ? frame_time() : clock, open_video_mask_.load(),
                               date, time);
}

int c_qev_network_site::play_date() {
    return site_clock::play_date(clock_.load(), open_video_mask_.load());
}

bool c_qev_network_site::is_all_empty() {
    return site_pipelines::all_idle(pipelines_, open_video_mask_.load());
}

// One open channel that waits is enough for true; closed channels do not count.
bool c_qev_network_site::is_waiting_packet() {
    const uint32_t open = open_video_mask_.load();
    for (int i = 0; i < kMaxChannels; ++i)
        if ((open & channel_bit(i)) != 0 && site_clock::waiting_packet(source_, i, resync_))
            return true;
    return false;
}

// ---- Ticks ---------------------------------------------------------------

void c_qev_network_site::on_play_timer(float elapsed_ms) {
    // The clock stands still while an open channel waits for data or all open ones are idle, so it
    // does not run ahead of the pictures.
    if (source_ == nullptr || is_waiting_packet() || is_all_empty()) return;
    // Masks, mode and speed are read once for the whole step. The period comes straight from the
    // timer because clock_timer_period takes timer_lock_, which close and search_play hold while
    // they stop this timer; a stop waiting for the tick would then block both.
    site_ticks::clock_step(
        {pipelines_, clock_, resync_, open_video_mask_.load(), display_paused_mask_.load(),
         play_mode_.load(), speed_.load(), free_run_.load(), kTickRules, clock_timer_.period()},
        elapsed_ms);
}

void c_qev_network_site::on_status_timer(float elapsed_ms) {
    keep_alive_ms_ += elapsed_ms;
    spare_ms_ += elapsed_ms;
    day_refresh_ms_ += elapsed_ms;
    if (keep_alive_ms_ >= kKeepAliveStepMs) {
        if (source_ != nullptr) {
            source_->keep_alive();
            source_->request_dvr_info();
            if (is_search()) {
                const int date = play_date();
                // True when playback has run into another day, for example past midnight. The new
                // day is stored before the request, so the next step does not ask for it again.
                if (date != 0 && date != current_day_.load() && !is_waiting_packet()) {
                    current_day_.store(date);
                    source_->request_day_timetable(date);
                }
                // An end of data that came after the queue drained.
                for (int i = 0; i < kMaxChannels; ++i) stop_ended_channel(i);
            }
        }
        keep_alive_ms_ = 0;
    }
    // Unlike the step above, this asks again for an unchanged date. The counter restarts even when
    // the request is skipped, so the next attempt comes a full 30 seconds later.
    if (day_refresh_ms_ >= kDayRefreshStepMs) {
        if (source_ != nullptr && is_search() && !is_waiting_packet()) {
            const int date = play_date();
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
        day_refresh_ms_ = 0;
    }
    if (spare_ms_ >= kSpareStepMs) spare_ms_ = 0;
}

// ---- Forwarding ----------------------------------------------------------

void c_qev_network_site::request_month_records(int date) {
    if (source_ != nullptr) source_->request_month_records(date);
}

uint32_t c_qev_network_site::get_month_records(int date) {
    return source_ != nullptr ? source_->get_month_records(date) : site_defaults::month_mask;
}

// Also false without a source, so a caller that gets true may use source_ without a test of its
// own.
bool c_qev_network_site::is_search() {
    return source_ != nullptr && source_->is_search();
}

void c_qev_network_site::request_day_timetable(int date) {
    if (source_ != nullptr) source_->request_day_timetable(date);
}

// Without a source `out` is not written, so the caller should set it beforehand.
void c_qev_network_site::get_day_timetable(int date, void* out) {
    if (source_ != nullptr) source_->get_day_timetable(date, out);
}

void c_qev_network_site::ptz_command(int channel, int operation, int phase) {
    if (source_ != nullptr) source_->ptz_command(channel, operation, phase);
}

void c_qev_network_site::relay_command(int on) {
    if (source_ != nullptr) source_->relay_command(on);
}

void c_qev_network_site::reboot() {
    if (source_ != nullptr) source_->reboot();
}

void c_qev_network_site::get_camera_info(void* out) {
    if (source_ != nullptr) source_->get_camera_info(out);
}

void c_qev_network_site::set_channels(uint8_t value) {
    if (source_ != nullptr) source_->set_channels(value);
}

void c_qev_network_site::ptz_preset(int channel, int mode, int preset) {
    if (source_ != nullptr) source_->ptz_preset(channel, mode, preset);
}

void c_qev_network_site::get_current_day_timetable(void* out) {
    const int day = current_day_.load();
    // A day of -1 is the value before initialize, when no day has been chosen.
    if (is_search() && day != -1) source_->get_day_timetable(day, out);
}

// Needs both the source's PTZ bit and an open channel; a number outside the channel range gives
// false before a bit is made from it.
bool c_qev_network_site::is_ptz_enabled(int channel) {
    if (source_ == nullptr || !valid_channel(channel)) return false;
    const uint32_t bit = channel_bit(channel);
    return (source_->get_ptz_channels() & bit) != 0 && (open_video_mask_.load() & bit) != 0;
}

bool c_qev_network_site::is_closed() {
    return source_ != nullptr ? source_->is_closed() : site_defaults::closed;
}

void c_qev_network_site::request_dvr_info() {
    if (source_ != nullptr) source_->request_dvr_info();
}

void c_qev_network_site::get_dvr_info(_S_DVR_INFO* out) {
    if (source_ != nullptr) source_->get_dvr_info(out);
}

int c_qev_network_site::get_state() {
    return source_ != nullptr ? source_->get_state() : site_defaults::state;
}
