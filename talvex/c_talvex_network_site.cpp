/*
 * Runs one network connection for live viewing or for searching recordings, between a source that
 * talks to the recorder and one picture pipeline per channel. Frames enter through receive_video,
 * wait in a pipeline and are reported back by frame_shown; these two pause and resume the source
 * by the total queued. The pipelines share clock_, which search_play and seek move to a new
 * position and clock_tick advances. A housekeeping timer sends keep-alives and repeated requests.
 * Call initialize first, then set callbacks, open the connection and open channels; close stops
 * the traffic and release frees the objects.
 */
#include "talvex/c_talvex_network_site.h"

#include <cstdio>
#include <cstring>

#include "core/factories.h"
#include "core/site_clock.h"
#include "core/site_defaults.h"
#include "media/audio_transform.h"
#include "media/codec_a.h"
#include "media/site_pipelines.h"
#include "media/site_ticks.h"
#include "talvex/playback_start.h"

namespace pt = boost::posix_time;

namespace {
using site_clock::channel_bit;
using site_clock::kChannelBits;
using site_clock::keep_frame_time;
using site_clock::valid_channel;

constexpr int kTotalMs = 15000;  // recorder information and record range
constexpr int kKeepAliveMs = 1000;
constexpr int kDayCheckMs = 5000;
constexpr int kDayRefreshMs = 600000;
constexpr int kSpareMs = 500;
// Clock tick: a gap to the pipelines' frames beyond this (times speed + 1 at
// speed 2 and above) moves the clock.
constexpr int64_t kClockJumpMs = 5000;
constexpr site_ticks::tick_rules kTickRules = site_ticks::talvex_rules(kClockJumpMs);

}  // namespace

c_talvex_network_site::c_talvex_network_site() : c_talvex_network_site(seams()) {}

// Fills in the real factories just where the caller supplied none, so either one can be replaced
// alone. The clock starts as not-a-date-time, meaning no position yet.
c_talvex_network_site::c_talvex_network_site(seams s) : seams_(std::move(s)) {
    if (!seams_.make_source) {
        seams_.make_source = [] {
            i_source* source = nullptr;
            create_source(&source, SOURCE_TALVEX_NETWORK);
            return source;
        };
    }
    if (!seams_.make_pipeline) seams_.make_pipeline = site_pipelines::make_pipeline;
    clock_.store(frame_time());
}

c_talvex_network_site::~c_talvex_network_site() {
    // Order matters: close ends the timers, the source's I/O thread and the pipelines' work before
    // release frees what they use.
    close();
    release();
}

// ---- Life cycle ----------------------------------------------------------

bool c_talvex_network_site::initialize(void* user, int) {
    open_video_mask_.store(0);
    audio_mask_.store(0);
    display_paused_mask_.store(0);
    source_ = nullptr;  // the holder released any earlier source
    initialize_user_ = user;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        status_sink_ = result_callback();
    }
    clock_resync_.store(false);
    current_day_.store(0);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = false;
    }
    // Type 3 whatever the holder passes.
    source_ = seams_.make_source();
    // The callbacks capture this, so the source must be stopped before this object goes away. A
    // null source is tolerated: the method still returns true, and later calls test source_
    // themselves.
    if (source_ != nullptr) {
        source_->initialize();
        source_->set_video_callback([this](_S_READ_V_STREAM* f) { receive_video(f); });
        source_->set_audio_callback([this](_S_READ_A_STREAM* b) { receive_audio(b); });
    }
    if (audio_ == nullptr) create_transform_a(&audio_, 0);
    play_mode_.store(0);
    return true;
}

void c_talvex_network_site::set_video_callback(video_callback callback, void* user) {
    // The sink is only stored here. open_video hands it to a pipeline's start, which does nothing
    // on a channel already open, so set it before opening channels.
    std::lock_guard<std::mutex> hold(channel_lock_);
    video_sink_ = std::move(callback);
    video_user_ = user;
}

void c_talvex_network_site::set_audio_callback(audio_callback callback, void* player) {
    if (audio_ != nullptr)
        audio_->start(std::move(callback), audio_callback(), player, AUDIO_G726_24);
}

void c_talvex_network_site::set_status_callback(result_callback callback, void* user) {
    if (source_ == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        status_sink_ = std::move(callback);
        status_user_ = user;
    }
    source_->set_status_callback([this](_S_RESULT* r) { receive_status(r); });
}

bool c_talvex_network_site::open(const _S_CONNECT_INFO* info) {
    // Nothing else touches the accumulators once the housekeeping timer is stopped.
    housekeeping_timer_.stop();
    total_ms_ = keep_alive_ms_ = day_check_ms_ = day_refresh_ms_ = spare_ms_ = 0;
    // A search starts at -1 until search_play sets a mode; live viewing starts at 0. get_clock
    // takes 0 alone as forward play.
    play_mode_.store(info != nullptr && info->search != 0 ? -1 : 0);
    speed_.store(1);
    logged_in_seen_.store(false);
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = false;
    }
    if (source_ != nullptr) {
        source_->open(info);
        if (is_search()) {
            if (info != nullptr) current_day_.store(info->date);
            // clock_ is cleared further down, so play_date still works from the time an earlier
            // connection left there. When it yields a day, that day replaces info->date; on 0 no
            // table is requested.
            const int date = play_date();
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
    }
    {
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        // A pause left over from an earlier connection would make receive_video skip its check,
        // and the source would not be paused when the queues fill.
        flow_controlled_ = false;
    }
    clock_.store(frame_time());
    {
        std::lock_guard<std::mutex> hold(timer_lock_);
        clock_timer_.restart(frame_interval_.load());
    }
    housekeeping_timer_.restart(kHousekeepingMs);
    return true;
}

bool c_talvex_network_site::close() {
    {
        // After this no search_play, from any thread, restarts the clock timer.
        std::lock_guard<std::mutex> hold(timer_lock_);
        closing_ = true;
        clock_timer_.stop();
    }
    housekeeping_timer_.stop();
    // The source goes quiet before the pipelines stop, so receive_video cannot push into a
    // pipeline that is being stopped.
    if (source_ != nullptr) {
        source_->stop();  // joins the I/O thread
        source_->release();
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::stop_all(pipelines_);
    }
    if (audio_ != nullptr) audio_->stop();
    std::lock_guard<std::recursive_mutex> hold(talk_lock_);
    if (talk_encoder_ != nullptr) talk_encoder_->close();
    return true;
}

void c_talvex_network_site::release() {
    // source_, audio_ and talk_encoder_ are set to null once released, so a second run, such as
    // the destructor's after the holder's own, skips them.
    if (source_ != nullptr) {
        release_source(&source_);
        source_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        site_pipelines::release_all(pipelines_, false);
    }
    if (audio_ != nullptr) {
        release_transform_a(&audio_);
        audio_ = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(talk_lock_);
        if (talk_encoder_ != nullptr) {
            release_codec_a(&talk_encoder_);
            talk_encoder_ = nullptr;
        }
        talk_buffer_.clear();
        talk_buffer_.shrink_to_fit();
    }
    current_day_.store(0);
}

// ---- Timers --------------------------------------------------------------

bool c_talvex_network_site::clock_timer_running() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.running();
}

int c_talvex_network_site::clock_timer_period() {
    std::lock_guard<std::mutex> hold(timer_lock_);
    return clock_timer_.period();
}

bool c_talvex_network_site::housekeeping_timer_running() {
    return housekeeping_timer_.running();
}

// ---- Channels ------------------------------------------------------------

void c_talvex_network_site::open_video(uint32_t mask) {
    // Pipelines are made on a channel's first opening and kept by close_video, so a reopened
    // channel starts the same object again. When none can be made the channel is passed over here,
    // and receive_video drops its frames.
    if (source_ == nullptr) return;
    const bool pacing = is_search();
    {
        std::lock_guard<std::mutex> hold(channel_lock_);
        for (int i = 0; i < kMaxChannels; ++i) {
            if ((mask & channel_bit(i)) == 0) continue;
            i_transformV* pipe = pipeline(i);
            // An open channel's pipeline runs already: its start does nothing, and the
            // user's pause of its display stands.
            const bool starting =
                pipe == nullptr || (open_video_mask_.load() & channel_bit(i)) == 0;
            if (pipe == nullptr) {
                pipe = seams_.make_pipeline();
                if (pipe == nullptr) continue;
                pipelines_[i].store(pipe);
            }
            pipe->set_clock(&clock_);
            pipe->start(
                video_sink_, [this](int channel) { frame_shown(channel); }, video_user_, i, 0);
            pipe->set_pacing(pacing);
            pipe->request_clock_sync();
            if (starting) display_paused_mask_.fetch_and(~channel_bit(i));  // start resumes it
        }
        // The new channels are not in open_video_mask_ yet, so they are added by hand. With
        // channels 0 and 1 open and mask naming 2, the bounds are worked out for three channels.
        apply_queue_bounds(open_video_mask_.load() | (mask & kChannelBits));
    }
    source_->open_video(mask);  // bit 31 (IP model group) goes to the source
    // Set last: receive_video drops a channel's frames until its bit is here, and by then the
    // pipeline has been started.
    open_video_mask_.fetch_or(mask & kChannelBits);
}

void c_talvex_network_site::close_video(uint32_t mask) {
    if (source_ != nullptr) {
        // Source and mask go first, so that new frames are turned away before the pipeline is
        // stopped. The pipeline object stays in pipelines_ for the next opening.
        source_->close_video(mask);
        open_video_mask_.fetch_and(~mask);
    }
    std::lock_guard<std::mutex> hold(channel_lock_);
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((mask & channel_bit(i)) == 0) continue;
        i_transformV* pipe = pipeline(i);
        if (pipe == nullptr) continue;
        pipe->request_clock_sync();
        pipe->stop();
        display_paused_mask_.fetch_and(~channel_bit(i));
    }
    apply_queue_bounds(open_video_mask_.load());
}

// Callers hold channel_lock_. The bound depends on how many channels are open, so a change to one
// channel means setting it again on the whole open set. With two open in a search, network_bound
// gets 2 * kFlowPausePerChannel.
void c_talvex_network_site::apply_queue_bounds(uint32_t open_mask) {
    // The pause point is a sum over the open channels, so each queue may hold up to twice
    // that. A live connection's source drops what comes while paused: no bound there.
    const int open = site_clock::channel_count(open_mask);
    const queue_bound bound = is_search() && open > 0
                                  ? site_pipelines::network_bound(kFlowPausePerChannel * open)
                                  : queue_bound();
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((open_mask & channel_bit(i)) == 0) continue;
        if (i_transformV* pipe = pipeline(i)) pipe->set_bound(bound);
    }
}

void c_talvex_network_site::open_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->open_audio(mask);
    audio_mask_.fetch_or(mask);
}

void c_talvex_network_site::close_audio(uint32_t mask) {
    if (source_ == nullptr) return;
    source_->close_audio(mask);
    audio_mask_.fetch_and(~mask);
}

void c_talvex_network_site::set_audio_channel(int channel) {
    // Blocks still queued belong to the channel selected before, so they are cleared rather than
    // played under the new selection. With -1 selected, receive_audio drops what arrives.
    selected_audio_.store(channel);
    if (audio_ != nullptr) audio_->clear();
}

bool c_talvex_network_site::is_channel_closed(int channel) {
    if (!valid_channel(channel)) return true;
    return (open_video_mask_.load() & channel_bit(channel)) == 0;
}

void c_talvex_network_site::set_channel_value(int channel, int value) {
    if (!valid_channel(channel)) return;
    if (i_transformV* pipe = pipeline(channel)) pipe->set_value(channel, value);
}

int c_talvex_network_site::open_channel_count() const {
    return site_clock::channel_count(open_video_mask_.load());
}

int c_talvex_network_site::queued_frames() {
    if (source_ == nullptr) return 0;
    const uint32_t open = open_video_mask_.load();
    int total = 0;
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((open & channel_bit(i)) == 0) continue;
        if (i_transformV* pipe = pipeline(i)) total += pipe->queued();
    }
    return total;
}

// ---- Receivers -----------------------------------------------------------

void c_talvex_network_site::receive_video(_S_READ_V_STREAM* frame) {
    if (frame == nullptr || !valid_channel(frame->channel)) return;
    if ((open_video_mask_.load() & channel_bit(frame->channel)) == 0) return;
    i_transformV* pipe = pipeline(frame->channel);
    if (pipe == nullptr) return;
    pipe->push(frame);
    // Most frames change nothing: looked at without the lock first, decided under it.
    if (flow_controlled_.load() || !site_ticks::flow_full(queued_frames(), open_channel_count()))
        return;
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    // Tested again because another thread may have paused or resumed since the unlocked look. The
    // flag and the command change together under flow_lock_, so pause and resume reach the source
    // in the order they were decided.
    if (!flow_controlled_ && site_ticks::flow_full(queued_frames(), open_channel_count())) {
        flow_controlled_ = true;
        source_->pause_resume(-1, 0);
    }
}

// Reached from a pipeline through the function given to start. It is the counterpart of
// receive_video: once flow_drained accepts the queued total, the pause is lifted with a single
// pause_resume(-1, 1).
void c_talvex_network_site::frame_shown(int channel) {
    if (source_ == nullptr || !valid_channel(channel) || pipeline(channel) == nullptr) return;
    if (!flow_controlled_.load()) return;  // decided under the lock, as it is set
    std::lock_guard<std::recursive_mutex> hold(flow_lock_);
    if (flow_controlled_ && site_ticks::flow_drained(queued_frames(), open_channel_count())) {
        flow_controlled_ = false;
        source_->pause_resume(-1, 1);
    }
}

void c_talvex_network_site::receive_audio(_S_READ_A_STREAM* block) {
    const int selected = selected_audio_.load();
    std::printf("<Recv Audio> %d\n", selected);
    if (selected == -1 || block == nullptr || audio_ == nullptr) return;
    if (!accepts_audio_block(block->channel_mask, selected)) return;
    // Dropping new blocks above the limit bounds how far sound can lag. At exactly
    // kAudioQueueLimit a block is still taken, so the queue can reach the limit plus one.
    if (audio_->queued() > kAudioQueueLimit) return;
    audio_->push(block);
}

void c_talvex_network_site::receive_status(_S_RESULT* result) {
    if (result == nullptr) return;
    result_callback sink;
    {
        // The sink is copied under the lock and called after it is released. status_lock_ is not
        // recursive, so a sink that called set_status_callback from inside would otherwise block
        // itself.
        std::lock_guard<std::mutex> hold(status_lock_);
        result->user = status_user_;
        sink = status_sink_;
    }
    if (sink) sink(result);
}

// ---- Talk ----------------------------------------------------------------

void c_talvex_network_site::send_talk_audio(int a, int b, int c, void* pcm, uint32_t length) {
    // The encoder is created on the first call and the buffer grows to the longest input so far.
    // After a call with 640 bytes, one with 320 still offers the encoder 640 bytes of output room.
    std::lock_guard<std::recursive_mutex> hold(talk_lock_);
    if (talk_encoder_ == nullptr) {
        create_codec_a(&talk_encoder_, 0);
        if (talk_encoder_ != nullptr) talk_encoder_->open(AUDIO_G726_24);
    }
    if (talk_buffer_.size() < length) talk_buffer_.resize(length);
    if (talk_encoder_ == nullptr || pcm == nullptr || length == 0) return;
    _S_CODEC_A_DATA request;
    request.input = static_cast<const uint8_t*>(pcm);
    request.input_length = static_cast<int32_t>(length);
    request.output = talk_buffer_.data();
    request.output_length = static_cast<int32_t>(talk_buffer_.size());
    talk_encoder_->encode(&request);
    if (source_ != nullptr && request.output_length > 0)
        source_->send_talk_audio(a, b, c, talk_buffer_.data(),
                                 static_cast<uint32_t>(request.output_length));
}

// ---- Playback ------------------------------------------------------------

void c_talvex_network_site::search_play(int type, int speed, int date, int time, bool dst) {
    if (source_ == nullptr) return;
    // Overlapping calls (main and I/O thread) take effect one after the other, whole.
    std::lock_guard<std::mutex> play(play_lock_);
    clear_buffer(-1);
    // Types 0, 2 and 3 all become mode 0; on this side 2 and 3 differ from 0 in the target worked
    // out below. An unknown type leaves the mode as it was.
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
        case 5:
            play_mode_.store(5);
            break;
        default:
            break;
    }
    speed_.store(speed);
    // "First" and "last" land where the source will start playback.
    frame_time target;
    if ((type == 2 || type == 3) && speed != 0)
        target = jump_target(
            type == 2 ? talvex_playback::start_kind::first : talvex_playback::start_kind::last,
            date, time);
    // target stays not-a-date-time for other types and for speed 0. The source gets the caller's
    // date and time unchanged, as jump_target works on its own copies.
    site_pipelines::jump(clock_, *source_, target,
                         [&] { source_->search_play(type, speed, date, time, dst); });

    std::lock_guard<std::mutex> hold(timer_lock_);
    clock_timer_.stop();
    // Type 4 ends with speed 0 and the timer stopped, whatever speed was passed, so clock ticks do
    // not move the clock in this mode.
    if (type == 4) {
        speed_.store(0);
        return;
    }
    const bool plain_type = type >= 0 && type <= 3;
    int period = 0;
    // A negative speed stretches the tick: with an interval of 40 ms, -3 gives a period of 120 ms.
    // At 2 and above the tick keeps its normal length, and clock_tick hands the speed to
    // clock_step instead.
    if (speed < 0) {
        if (plain_type) frame_interval_.store(kFrameIntervalMs);
        period = -speed * frame_interval_.load();
    } else if (speed == 1) {
        if (plain_type) frame_interval_.store(kFrameIntervalMs);
        period = frame_interval_.load();
    } else if (speed >= 2) {
        frame_interval_.store(kFrameIntervalMs);
        period = kFrameIntervalMs;
    }
    // Speed 0 leaves the timer stopped; so does a close in progress.
    if (period > 0 && !closing_) clock_timer_.restart(period);
}

void c_talvex_network_site::seek(int date, int time, bool dst) {
    if (source_ == nullptr || !is_search()) return;
    if (_S_CONNECT_INFO* info = source_->get_connect_info()) {
        info->date = date;
        info->time = time;
        info->dst = dst ? 1 : 0;
    }
    clear_buffer(-1);
    {
        // clear_buffer has just dropped the queued frames, so there may be no frame left whose
        // showing would lift the pause. It is lifted here, or the source could stay paused and
        // send nothing for the new position.
        std::lock_guard<std::recursive_mutex> hold(flow_lock_);
        if (flow_controlled_) {
            flow_controlled_ = false;
            source_->pause_resume(-1, 1);
        }
    }
    current_day_.store(date);
    site_pipelines::jump(clock_, *source_,
                         jump_target(talvex_playback::start_kind::clamp, date, time),
                         [&] { source_->seek(date, time, 0, dst); });
}

frame_time c_talvex_network_site::jump_target(talvex_playback::start_kind kind, int date,
                                              int time) {
    // start_time corrects date and time against the recorded range, and the corrected pair becomes
    // the returned frame time. The range is zeroed first, so its fields are defined even if the
    // source writes nothing.
    _S_REC_TIME_RANGE range;
    std::memset(&range, 0, sizeof range);
    source_->get_record_range(&range);
    talvex_playback::start_time(
        range.first_date, range.first_time,
        PACKED_DATETIME::from_date_time(range.last_date, range.last_time, false, false), date, time,
        kind);
    return site_clock::frame_time_of(date, time);
}

void c_talvex_network_site::pause_display(bool pause, int channel, bool flush) {
    site_pipelines::pause_display(pipelines_, display_paused_mask_, pause, channel, flush);
}

void c_talvex_network_site::clear_buffer(int channel) {
    site_pipelines::clear(pipelines_, channel);
}

int c_talvex_network_site::get_play_mode() {
    return source_ != nullptr ? play_mode_.load() : site_defaults::play_mode;
}

int c_talvex_network_site::get_speed() {
    return source_ != nullptr ? speed_.load() : site_defaults::speed;
}

void c_talvex_network_site::get_play_date_time(int* date, int* time) {
    site_clock::play_date_time(clock_.load(), open_video_mask_.load(), date, time);
}

int c_talvex_network_site::play_date() {
    return site_clock::play_date(clock_.load(), open_video_mask_.load());
}

frame_time c_talvex_network_site::get_clock() {
    // Prefers the pipelines' own frame times to clock_: each busy open channel offers its last
    // time, and keep_frame_time settles between them by direction. If none has a usable time,
    // clock_ is the answer.
    const bool forward = play_mode_.load() == 0;
    const uint32_t open = open_video_mask_.load();
    frame_time kept;
    for (int i = 0; i < kMaxChannels; ++i) {
        if ((open & channel_bit(i)) == 0) continue;
        i_transformV* pipe = pipeline(i);
        if (pipe == nullptr || pipe->is_idle()) continue;
        const frame_time t = pipe->last_time();
        if (t.is_special()) continue;
        keep_frame_time(kept, t, forward);
    }
    return kept.is_special() ? clock_.load() : kept;
}

bool c_talvex_network_site::is_all_empty() {
    return site_pipelines::all_idle(pipelines_, open_video_mask_.load());
}

bool c_talvex_network_site::is_waiting_packet() {
    return site_clock::waiting_packet(source_, -1, clock_resync_);
}

// ---- Ticks ---------------------------------------------------------------

void c_talvex_network_site::clock_tick(float elapsed_ms) {
    // Waiting for a packet or having all open pipelines idle stops the step, so the clock does not
    // run ahead of pictures that have not arrived.
    if (source_ == nullptr || is_waiting_packet() || is_all_empty()) return;
    // The masks, mode and speed are read once, so the step works on one set of values. timer_lock_
    // is not taken: close and search_play hold it while stopping this timer, and a tick asking for
    // it would wait on them.
    site_ticks::clock_step(
        {pipelines_, clock_, clock_resync_, open_video_mask_.load(), display_paused_mask_.load(),
         play_mode_.load(), speed_.load(), free_run_.load(), kTickRules, clock_timer_.period()},
        elapsed_ms);
}

void c_talvex_network_site::housekeeping_tick(float elapsed_ms) {
    // One timer serves several jobs, each with its own elapsed-time counter. A counter goes back
    // to 0 rather than down by its period, so periods round up to whole ticks: at 400 ms a tick,
    // the 1000 ms keep-alive goes out every 1200 ms.
    total_ms_ += elapsed_ms;
    keep_alive_ms_ += elapsed_ms;
    day_check_ms_ += elapsed_ms;
    day_refresh_ms_ += elapsed_ms;
    spare_ms_ += elapsed_ms;

    // Runs once per connection, as open clears logged_in_seen_. The first tick that finds the
    // login done asks for the recorder information without waiting for the 15-second round, and in
    // a search also for the last recorded day if the range is known.
    if (source_ != nullptr && !logged_in_seen_.load() && source_->is_logged_in()) {
        logged_in_seen_.store(true);
        source_->request_dvr_info();
        if (source_->is_search()) {
            _S_REC_TIME_RANGE range;
            std::memset(&range, 0, sizeof range);
            get_record_range(&range);
            if (range.last_date != 0) request_day_timetable(range.last_date);
        }
    }
    if (total_ms_ >= kTotalMs) {
        if (source_ != nullptr) source_->request_dvr_info();
        request_record_range();
        total_ms_ = 0;
    }
    if (keep_alive_ms_ >= kKeepAliveMs) {
        if (source_ != nullptr) source_->keep_alive();
        request_record_status();
        keep_alive_ms_ = 0;
    }
    auto both_search = [this] { return source_ != nullptr && source_->is_search() && is_search(); };
    if (day_check_ms_ >= kDayCheckMs) {
        // Follows playback across midnight: the new day's table is requested at the next check
        // after the day changes. While a packet is awaited nothing is sent, yet the counter
        // restarts, so the next try is a full period later.
        if (play_date() != current_day_.load() && !is_waiting_packet() && both_search()) {
            const int date = play_date();
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
        day_check_ms_ = 0;
    }
    if (day_refresh_ms_ >= kDayRefreshMs) {
        // Unlike the check above, this asks even when the day is the same, so the table of the
        // playing day is requested again every ten minutes.
        if (!is_waiting_packet() && both_search()) {
            const int date = play_date();
            if (date != 0) {
                current_day_.store(date);
                source_->request_day_timetable(date);
            }
        }
        day_refresh_ms_ = 0;
    }
    if (spare_ms_ >= kSpareMs) spare_ms_ = 0;
}

// ---- Forwarding ----------------------------------------------------------

void c_talvex_network_site::request_month_records(int date) {
    // Without a source, the forwarders from here on drop requests, getters that return a value
    // give a default or false, and getters with an out pointer leave the caller's memory as it
    // was.
    if (source_ != nullptr) source_->request_month_records(date);
}

uint32_t c_talvex_network_site::get_month_records(int date) {
    return source_ != nullptr ? source_->get_month_records(date) : site_defaults::month_mask;
}

void c_talvex_network_site::request_month_pos(int date) {
    if (source_ != nullptr) source_->request_month_pos(date);
}

uint32_t c_talvex_network_site::get_month_pos(int date) {
    return source_ != nullptr ? source_->get_month_pos(date) : site_defaults::month_mask;
}

bool c_talvex_network_site::is_search() {
    return source_ != nullptr && source_->is_search();
}

void c_talvex_network_site::request_day_timetable(int date) {
    // current_day_ is the day get_current_day_timetable reads, so it moves with the request. In a
    // search the housekeeping check turns it back to the playing day if the two differ.
    if (source_ == nullptr) return;
    current_day_.store(date);
    source_->request_day_timetable(date);
}

void c_talvex_network_site::get_day_timetable(int date, void* out) {
    if (source_ != nullptr) source_->get_day_timetable(date, out);
}

void c_talvex_network_site::ptz_command(int channel, int operation, int phase) {
    if (source_ != nullptr) source_->ptz_command(channel, operation, phase);
}

void c_talvex_network_site::relay_command(int on) {
    if (source_ != nullptr) source_->relay_command(on);
}

void c_talvex_network_site::reboot() {
    if (source_ != nullptr) source_->reboot();
}

void c_talvex_network_site::get_camera_info(void* out) {
    if (source_ != nullptr) source_->get_camera_info(out);
}

void c_talvex_network_site::set_channels(uint8_t value) {
    if (source_ != nullptr) source_->set_channels(value);
}

void c_talvex_network_site::ptz_preset(int channel, int mode, int preset) {
    if (source_ != nullptr) source_->ptz_preset(channel, mode, preset);
}

void c_talvex_network_site::get_current_day_timetable(void* out) {
    const int day = current_day_.load();
    // is_search is false without a source, so it also guards the pointer.
    if (is_search() && day != 0) source_->get_day_timetable(day, out);
}

bool c_talvex_network_site::is_ptz_enabled(int channel) {
    if (source_ == nullptr || !valid_channel(channel)) return false;
    const uint32_t bit = channel_bit(channel);
    // Needs both masks: with PTZ on channels 1 and 2 and channels 0 and 1 open, only channel 1 is
    // enabled.
    return (source_->get_ptz_channels() & bit) != 0 && (open_video_mask_.load() & bit) != 0;
}

bool c_talvex_network_site::is_closed() {
    return source_ != nullptr ? source_->is_closed() : site_defaults::closed;
}

void c_talvex_network_site::request_dvr_info() {
    if (source_ != nullptr) source_->request_dvr_info();
}

void c_talvex_network_site::get_dvr_info(_S_DVR_INFO* out) {
    if (source_ != nullptr) source_->get_dvr_info(out);
}

int c_talvex_network_site::get_state() {
    return source_ != nullptr ? source_->get_state() : site_defaults::state;
}

bool c_talvex_network_site::upgrade_firmware(void* image, const _S_UPGRADE_INFO* info, int flag) {
    // Without a source nothing was sent.
    return source_ != nullptr && source_->upgrade_firmware(image, info, flag);
}

void c_talvex_network_site::request_record_range() {
    if (source_ != nullptr) source_->request_record_range();
}

void c_talvex_network_site::get_record_range(_S_REC_TIME_RANGE* out) {
    if (source_ != nullptr) source_->get_record_range(out);
}

int c_talvex_network_site::get_site_option() {
    return source_ != nullptr ? source_->get_site_option() : site_defaults::site_option;
}

void c_talvex_network_site::remote_backup(const _S_BACKUP_REQUEST* request) {
    if (source_ != nullptr) source_->remote_backup(request);
}

void c_talvex_network_site::pos_backup(const _S_BACKUP_REQUEST* request) {
    if (source_ != nullptr) source_->pos_backup(request);
}

void c_talvex_network_site::event_search(const _S_BACKUP_REQUEST* request) {
    if (source_ != nullptr) source_->event_search(request);
}

void c_talvex_network_site::two_way_audio(uint8_t on) {
    if (source_ != nullptr) source_->two_way_audio(on);
}

void c_talvex_network_site::request_record_status() {
    if (source_ != nullptr) source_->request_record_status();
}

void c_talvex_network_site::get_record_status(void* out) {
    if (source_ != nullptr) source_->get_record_status(out);
}

void c_talvex_network_site::panic(uint8_t start) {
    if (source_ != nullptr) source_->panic(start);
}
