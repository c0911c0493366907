#include "media/video_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "media/codec_v.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace pt = boost::posix_time;

struct c_transformV::queued_frame {
    _S_READ_V_STREAM info;  // its pointers are cleared: the fields below own the data
    // info.length bytes, then the decoder's zero padding. Kept when the frame is reused, so
    // only a frame larger than any before allocates; never zero-filled beyond the padding.
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    frame_time time;
    int64_t serial = -1;
    // Pushed first after a clear or a jump (drop), or where dropping ended (drain).
    group_end end_before = group_end::none;
    uint64_t taken_resets = 0;  // resets_ when the worker took it
    uint64_t taken_pauses = 0;  // pauses_ when the worker took it, kTakenPaused while paused

    void fill(const uint8_t* data, int32_t length) {
        const size_t needed = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
        if (needed > capacity) {
            bytes.reset(new uint8_t[needed]);
            capacity = needed;
        }
        if (length > 0) std::memcpy(bytes.get(), data, static_cast<size_t>(length));
        std::memset(bytes.get() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    }
};

namespace {
// Codec kind of a frame to the decoder type it needs; -1 for frames not decoded.
int decoder_type_for(uint8_t kind) {
    switch (kind) {
        case VIDEO_CODEC_H264:
            return VIDEO_DECODER_H264;
        case VIDEO_CODEC_MPEG4:
            return VIDEO_DECODER_MPEG4;
        case VIDEO_CODEC_MJPEG:
            return VIDEO_DECODER_MJPEG;
        default:
            return -1;
    }
}

int64_t whole_ms(const pt::time_duration& d) {
    return d.total_microseconds() / 1000;
}

void fill_date_time(const frame_time& t, _S_VIDEO_STREAM* out) {
    if (t.is_special()) return;  // left 0
    const auto ymd = t.date().year_month_day();
    out->date = static_cast<int32_t>(ymd.year) * 10000 + ymd.month * 100 + ymd.day;
    const pt::time_duration day = t.time_of_day();
    out->time = day.hours() * 10000 + day.minutes() * 100 + static_cast<int32_t>(day.seconds());
}
}  // namespace

bool pace_holds(frame_time t, frame_time c, bool backward) {
    if (!backward) return t > c && whole_ms(t - c) >= kPaceAheadMs;
    return t < c && whole_ms(c - t) >= kPaceAheadMs;
}

pace_step pace_frame(frame_time t, frame_time c, bool backward, int speed) {
    pace_step step;
    if (!backward) {
        if (t > c) {
            step.hold = pace_holds(t, c, backward);
            return step;
        }
        const int64_t late = whole_ms(c - t);
        const int64_t window = speed <= 0 ? kPaceWindowMs : kPaceWindowMs * speed;
        if (late > window) {
            step.move_clock = true;
            step.clock =
                speed < 2 ? t - pt::milliseconds(kPaceResyncMs) : t + pt::milliseconds(window);
        }
        return step;
    }
    // Backward: the clock runs down.
    if (t < c) {
        step.hold = pace_holds(t, c, backward);
        return step;
    }
    const int64_t late = whole_ms(t - c);
    const int64_t window = speed <= 0 ? kPaceWindowMs : kPaceWindowMs * speed + kPaceWindowMs;
    if (late > window) {
        step.move_clock = true;
        step.clock = speed < 2 ? t + pt::milliseconds(kPaceResyncMs) : t - pt::milliseconds(window);
    }
    return step;
}

void play_clock::store(const frame_time& t) {
    now_.store(t);
    wake_released(t);
}

frame_time play_clock::exchange(const frame_time& t) {
    const frame_time replaced = now_.exchange(t);
    wake_released(t);
    return replaced;
}

bool play_clock::compare_exchange(frame_time& expected, const frame_time& t) {
    if (!now_.compare_exchange_strong(expected, t)) return false;
    wake_released(t);
    return true;
}

void play_clock::wake_released(const frame_time& t) {
    // A holder that registers after this load reads the clock after registering.
    if (holder_count_.load() == 0) return;
    std::lock_guard<std::mutex> hold(holders_lock_);
    for (const holder& h : holders_)
        if (t.is_special() || !pace_holds(h.time, t, h.backward)) h.pipe->wake_hold();
}

void play_clock::add_holder(c_transformV* pipe, const frame_time& t, bool backward) {
    std::lock_guard<std::mutex> hold(holders_lock_);
    holders_.push_back({pipe, t, backward});
    ++holder_count_;
}

void play_clock::remove_holder(c_transformV* pipe) {
    std::lock_guard<std::mutex> hold(holders_lock_);
    for (size_t i = 0; i < holders_.size(); ++i) {
        if (holders_[i].pipe != pipe) continue;
        holders_[i] = holders_.back();
        holders_.pop_back();
        --holder_count_;
        return;
    }
}

c_transformV::c_transformV()
    : make_decoder_([] {
          i_codec_v* codec = nullptr;
          create_codec_v(&codec, 0);
          return codec;
      }) {}

c_transformV::~c_transformV() {
    // A running worker must not outlive its object.
    stop();
}

void c_transformV::start(video_callback sink, drained_callback drained, void* user, int channel,
                         int decoder_type) {
    std::lock_guard<std::mutex> control(control_lock_);
    if (started_.load()) return;
    started_.store(true);
    paused_.store(false);
    user_ = user;
    sink_ = std::move(sink);
    drained_ = std::move(drained);
    channel_ = channel;
    last_frame_id_.store(-1);
    waiting_.store(true);
    idle_.store(true);
    last_serial_ = -1;
    taken_serial_ = -1;
    last_backward_ = -1;
    pending_end_ = group_end::none;
    last_time_.store(frame_time());
    previous_time_.store(frame_time());
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        dropping_ = false;
        jump_pending_ = false;
        peak_ = queue_bound();
        dropped_ = 0;
    }
    stored_width_ = -1;
    stored_height_ = -1;
    {
        std::lock_guard<std::mutex> hold(position_lock_);
        std::memset(position_block_, 0, sizeof position_block_);
        positions_[0] = positions_[1] = ~0ull;
    }
    decoder_ = make_decoder_();
    decoder_->open(decoder_type);
    worker_ = std::thread([this] { run(); });
}

void c_transformV::stop() {
    std::lock_guard<std::mutex> control(control_lock_);
    if (!started_.load()) return;
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        started_.store(false);
        paused_.store(false);
        data_ready_.notify_all();
    }
    {
        std::lock_guard<std::mutex> hold(pause_lock_);
        resumed_.notify_all();
    }
    wake_hold();
    worker_.join();
    held_.clear();
    if (decoder_ != nullptr) {
        decoder_->close();
        release_codec_v(&decoder_);
        decoder_ = nullptr;
    }
    clear();
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        spare_.clear();
    }
    last_serial_ = -1;
}

void c_transformV::push(const _S_READ_V_STREAM* frame) {
    const int32_t length = frame->data != nullptr && frame->length > 0 ? frame->length : 0;
    const bool key = frame->key_frame != 0;
    std::unique_ptr<queued_frame> copy;
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        if (!started_.load()) return;
        // Inside an episode only a key frame can end it: the rest is not even copied.
        if (dropping_ && !key) {
            ++dropped_;
            return;
        }
        if (!spare_.empty()) {
            copy = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!copy) copy = std::make_unique<queued_frame>();
    copy->info = *frame;
    copy->info.length = length;
    copy->fill(frame->data, length);
    copy->info.data = nullptr;
    copy->info.title[kTitleBytes - 1] = 0;  // at most 255 bytes and a terminating zero
    copy->time = frame->time != nullptr ? *frame->time : frame_time();
    copy->serial = frame->serial != nullptr ? *frame->serial : -1;
    copy->info.time = nullptr;
    copy->info.serial = nullptr;

    bool wake = false;
    bool began = false;
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        // stop clears the flag under this lock: a frame that races a stop never lands.
        if (!started_.load()) return;
        const bool was_dropping = dropping_;
        if (!admit(length, key, &began)) {
            ++dropped_;
            if (spare_.size() < kSpareFrames) spare_.push_back(std::move(copy));
        } else {
            copy->end_before = jump_pending_  ? group_end::drop
                               : was_dropping ? group_end::drain
                                              : group_end::none;
            jump_pending_ = false;
            queue_.push_back(std::move(copy));
            queued_bytes_ += length;
            queue_size_.store(static_cast<int>(queue_.size()));
            peak_.frames = std::max(peak_.frames, static_cast<int>(queue_.size()));
            peak_.bytes = std::max(peak_.bytes, queued_bytes_);
            // Only a worker that waits needs waking; a busy one finds the frame when it pops.
            wake = worker_waits_;
        }
    }
    if (began)
        std::fprintf(stderr, "video queue full : %d, dropping to the next key frame\n",
                     channel_.load());
    // Woken after the unlock, so the worker does not wake only to wait for this lock.
    if (wake) data_ready_.notify_one();
}

bool c_transformV::admit(int32_t length, bool key, bool* began) {
    const int frames = static_cast<int>(queue_.size());
    const bool frame_bound = bound_.frames > 0;
    const bool byte_bound = bound_.bytes > 0;
    const bool fits = (!frame_bound || frames + 1 <= bound_.frames) &&
                      (!byte_bound || queued_bytes_ + length <= bound_.bytes);
    if (dropping_) {
        // A bound lifted meanwhile is met by any queue: the next key frame ends the episode,
        // as the decoder needs the start of a group whose earlier frames were dropped.
        const bool at_half = (!frame_bound || frames <= bound_.frames / 2) &&
                             (!byte_bound || queued_bytes_ <= bound_.bytes / 2);
        if (!key || !at_half || !fits) return false;
        dropping_ = false;
        return true;
    }
    if (fits) return true;
    // A key frame that does not fit goes with its group.
    dropping_ = true;
    *began = true;
    return false;
}

void c_transformV::set_bound(const queue_bound& bound) {
    std::lock_guard<std::mutex> hold(queue_lock_);
    bound_ = bound;
}

queue_bound c_transformV::queue_peak() {
    std::lock_guard<std::mutex> hold(queue_lock_);
    return peak_;
}

uint64_t c_transformV::dropped() {
    std::lock_guard<std::mutex> hold(queue_lock_);
    return dropped_;
}

void c_transformV::recycle(std::unique_ptr<queued_frame> frame) {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (spare_.size() < kSpareFrames) spare_.push_back(std::move(frame));
}

int c_transformV::queued() {
    return queue_size_.load();
}

void c_transformV::pause(bool pause) {
    if (pause) {
        // Counted after the flag is set: a worker that reads the new count reads the flag set.
        if (!paused_.exchange(true)) ++pauses_;
        wake_hold();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pause_lock_);
        paused_.store(false);
        reset_previous_time();
        resumed_.notify_all();
    }
    wake_hold();
}

void c_transformV::set_clock(play_clock* clock) {
    clock_.store(clock);
    wake_hold();  // a held frame looks at the new clock
}

void c_transformV::wake_hold() {
    {
        std::lock_guard<std::mutex> hold(hold_lock_);
        ++wakes_;
    }
    hold_wake_.notify_one();
}

void c_transformV::clear() {
    std::deque<std::unique_ptr<queued_frame>> dropped;
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        // Counted with the queue emptied: a frame taken before is of what was flushed.
        reset_previous_time();
        last_time_.store(frame_time());
        jump_pending_ = true;
        dropped.swap(queue_);
        queue_size_.store(0);
        queued_bytes_ = 0;
        while (!dropped.empty() && spare_.size() < kSpareFrames) {
            spare_.push_back(std::move(dropped.back()));
            dropped.pop_back();
        }
    }
    wake_hold();
}

void c_transformV::mark_jump() {
    std::lock_guard<std::mutex> hold(queue_lock_);
    jump_pending_ = true;
}

void c_transformV::reset_previous_time() {
    // Counted first: a worker that stores its frame's time after this sees the count moved.
    ++resets_;
    previous_time_.store(frame_time());
}

void c_transformV::get_frame_position(uint64_t* a, uint64_t* b, uint64_t* c) {
    std::lock_guard<std::mutex> hold(position_lock_);
    std::memcpy(a, position_block_, sizeof *a);
    *b = positions_[0];
    *c = positions_[1];
}

void c_transformV::set_value(int, int value) {
    stored_value_.store(value);
}

void c_transformV::run() {
    while (started_.load()) {
        std::unique_ptr<queued_frame> frame;
        {
            std::unique_lock<std::mutex> hold(queue_lock_);
            if (queue_.empty()) {
                idle_.store(true);
                waiting_.store(true);
                hold.unlock();
                if (drained_) drained_(channel_);
                hold.lock();
                worker_waits_ = true;
                data_ready_.wait(hold, [this] { return !queue_.empty() || !started_.load(); });
                worker_waits_ = false;
                continue;
            }
            idle_.store(false);
            frame = std::move(queue_.front());
            queue_.pop_front();
            queue_size_.store(static_cast<int>(queue_.size()));
            queued_bytes_ -= frame->info.length;
            frame->taken_resets = resets_.load();
            // The count before the flag: a pause(true) that sets the flag after this read counts
            // after it too, so the frame is not shown.
            const uint64_t pauses = pauses_.load();
            frame->taken_pauses = paused_.load() ? kTakenPaused : pauses;
        }
        show(std::move(frame));
        if (paused_.load()) {
            std::unique_lock<std::mutex> hold(pause_lock_);
            resumed_.wait(hold, [this] { return !paused_.load() || !started_.load(); });
        }
    }
}

bool c_transformV::needs_new_decoder(const queued_frame& frame) {
    const int wanted = decoder_type_for(frame.info.codec);
    bool remake = decoder_ == nullptr;
    if (!remake && wanted >= 0 && decoder_->get_type() != wanted) remake = true;
    // An H.264 channel keeps its decoder across announced size changes until a
    // size has been stored by a change of codec.
    const bool size_unchecked = stored_width_ == -1 && stored_height_ == -1 &&
                                frame.info.codec == VIDEO_CODEC_H264 && decoder_ != nullptr &&
                                decoder_->get_type() == VIDEO_DECODER_H264;
    const int64_t stored = int64_t{stored_width_} * stored_height_;
    const int64_t announced = int64_t{frame.info.width} * frame.info.height;
    if (!size_unchecked && stored != announced) {
        remake = true;
        stored_width_ = frame.info.width;
        stored_height_ = frame.info.height;
    }
    return remake;
}

void c_transformV::remake_decoder(const queued_frame& frame) {
    if (decoder_ != nullptr) {
        decoder_->close();
        release_codec_v(&decoder_);
        decoder_ = nullptr;
    }
    decoder_ = make_decoder_();
    const int wanted = decoder_type_for(frame.info.codec);
    if (wanted >= 0) decoder_->open(wanted);
}

void c_transformV::show(std::unique_ptr<queued_frame> frame) {
    // Where the frames stop following on from the last one decoded, the decoder's pictures
    // are another group's: it starts clean, so the group shows as a fresh decoder shows it.
    const int backward = frame->info.backward != 0 ? 1 : 0;
    group_end end = frame->end_before;
    if ((last_backward_ != -1 && backward != last_backward_) ||
        (backward && frame->info.key_frame != 0) ||
        (frame->serial != -1 && taken_serial_ != -1 && frame->serial < taken_serial_))
        end = std::max(end, group_end::drain);
    pending_end_ = std::max(pending_end_, end);
    last_backward_ = backward;
    taken_serial_ = frame->serial;

    if (needs_new_decoder(*frame)) {
        // The old decoder's held pictures go before it does.
        if (!held_.empty()) end_group(std::max(pending_end_, group_end::drain));
        remake_decoder(*frame);
    }
    if (frame->info.codec == VIDEO_CODEC_NONE) {
        finish(*frame, nullptr);
        recycle(std::move(frame));
        return;
    }
    if (pending_end_ != group_end::none) end_group(pending_end_);
    pending_end_ = group_end::none;
    decode(std::move(frame));
}

void c_transformV::end_group(group_end end) {
    if (end == group_end::drain && !held_.empty()) {
        _S_VIDEO_STREAM picture;
        for (bool got = decoder_->drain(&picture); got; got = decoder_->next_picture(&picture))
            finish_first(&picture);
        // What the decoder did not give at the end it never will.
        while (!held_.empty()) finish_first(nullptr);
        return;
    }
    decoder_->flush();
    // The pictures of the position a jump left are not shown.
    while (!held_.empty()) {
        recycle(std::move(held_.front()));
        held_.pop_front();
    }
}

void c_transformV::fill_record(const queued_frame& frame, _S_VIDEO_STREAM* record) const {
    record->data = frame.bytes.get();
    record->length = static_cast<uint32_t>(frame.info.length);
    record->codec = frame.info.codec;
    record->user = user_;
    fill_date_time(frame.time, record);
    record->channel = frame.info.channel;
    record->mode = frame.info.playback;
    record->width = frame.info.width;
    record->height = frame.info.height;
    record->key_frame = frame.info.key_frame;
    std::memcpy(record->dvr_value, frame.info.dvr_value, sizeof record->dvr_value);
    std::memcpy(record->title, frame.info.title, sizeof record->title);
    record->title[kTitleBytes - 1] = 0;
}

void c_transformV::decode(std::unique_ptr<queued_frame> frame) {
    _S_VIDEO_STREAM in;
    fill_record(*frame, &in);
    // The result is not used: got_picture decides.
    decoder_->decode(&in);
    // A refused frame gives no picture: what this call gave goes to the frames before.
    std::unique_ptr<queued_frame> refused;
    if (in.refused != 0)
        refused = std::move(frame);
    else
        held_.push_back(std::move(frame));
    for (bool got = in.got_picture != 0; got; got = decoder_->next_picture(&in)) finish_first(&in);
    if (refused) {
        finish(*refused, nullptr);
        recycle(std::move(refused));
    }
    // Past the decoder's delay a frame gives no picture any more.
    const size_t depth = static_cast<size_t>(std::max(0, decoder_->reorder_depth()));
    while (held_.size() > depth) finish_first(nullptr);
}

void c_transformV::finish_first(const _S_VIDEO_STREAM* picture) {
    if (held_.empty()) return;  // a picture of no frame given
    // Pictures come out in the order they are shown, frames go in in the order they are coded,
    // and a recorder stamps them in either order: each picture goes with the held frame the play
    // reaches first (forward the earliest time, backward the latest; the held frames are of one
    // direction), at equal or untimed times the one decoded first.
    auto first = held_.begin();
    for (auto it = std::next(first); it != held_.end(); ++it) {
        const frame_time a = (*first)->time, b = (*it)->time;
        if (a.is_special() || b.is_special()) continue;
        if ((*first)->info.backward != 0 ? b > a : b < a) first = it;
    }
    std::unique_ptr<queued_frame> frame = std::move(*first);
    held_.erase(first);
    finish(*frame, picture);
    recycle(std::move(frame));
}

void c_transformV::finish(queued_frame& frame, const _S_VIDEO_STREAM* picture) {
    _S_VIDEO_STREAM record;
    fill_record(frame, &record);
    if (picture != nullptr) {
        std::memcpy(record.planes, picture->planes, sizeof record.planes);
        std::memcpy(record.linesize, picture->linesize, sizeof record.linesize);
        record.width = picture->width;
        record.height = picture->height;
        record.got_picture = picture->got_picture;
        record.consumed = static_cast<uint32_t>(frame.info.length);
        record.pixel_format = picture->pixel_format;
    }

    const frame_time t = frame.time;
    const bool timed = !t.is_special();
    // A frame taken before a clear or a resume is of what was flushed (the position before a
    // jump): it neither sets the clock nor counts as the last frame taken.
    // The clock is read before the check and written only if it still holds that value, so
    // a jump after the check wins and the request stays for the next frame. Any other writer
    // (a tick, another channel's resync or pacing) only makes it look again, as pacing does:
    // a request left over would pull the clock to the next frame's time, a frame ahead.
    auto flushed = [&] { return resets_.load() != frame.taken_resets; };
    if (timed && sync_requested_.load()) {
        if (play_clock* clock = clock_.load()) {
            frame_time seen = clock->load();
            while (!flushed()) {
                if (before_clock_write_) before_clock_write_(clock_write::resync);
                if (clock->compare_exchange(seen, t)) {
                    sync_requested_.store(false);
                    break;
                }
            }
        }
    }
    frame_time previous = previous_time_.load();
    if (previous.is_special()) previous = t;
    if (last_serial_ == -1) last_serial_ = frame.serial;

    waiting_.store(false);
    {
        // Under clear's lock: a clear either comes before the check or resets the store.
        std::lock_guard<std::mutex> hold(queue_lock_);
        if (!flushed()) last_time_.store(t);
    }
    record.interval_ms = timed && !previous.is_special() ? whole_ms(t - previous) : 0;
    if (record.interval_ms < 0) record.interval_ms = -record.interval_ms;
    const int64_t serial = frame.serial;
    record.serial_gap =
        serial == -1 || serial <= last_serial_ ? -1 : (serial - last_serial_) / 1000;
    previous_time_.store(t);
    // A clear or resume since the frame was taken wins: it is shown at once, and its pacing
    // moves no clock.
    if (flushed()) previous_time_.store(frame_time());
    last_serial_ = serial;

    pace(t, frame.info.backward != 0, frame.info.speed);

    last_frame_id_.store(frame.info.frame_id);
    {
        std::lock_guard<std::mutex> hold(position_lock_);
        std::memcpy(position_block_, frame.info.position_block, sizeof position_block_);
        positions_[0] = frame.info.position_values[0];
        positions_[1] = frame.info.position_values[1];
    }
    // A frame in the worker's hands while the display was paused is not shown, also when the
    // resume came before the worker was done with it: the display goes on with the frames
    // queued after the resume (around a jump, the old position's is the one in hand). As with
    // a clear, a pause does not wait for a sink call already past this check.
    const bool shows = !paused_.load() && frame.taken_pauses == pauses_.load();
    if (shows && record.got_picture != 0) {
        if (sink_) sink_(&record);
        if (drained_) drained_(channel_);
    }
}

void c_transformV::pace(frame_time t, bool backward, int speed) {
    if (!pacing_.load() || paused_.load() || t.is_special()) return;
    for (;;) {
        // Read before the checks: an event after them ends the wait below.
        const uint64_t seen = wakes_.load();
        if (!started_.load()) break;
        play_clock* clock = clock_.load();
        if (clock == nullptr) break;
        // Read before the flush check: a move is written only over this value, so a jump
        // after the check wins.
        const frame_time c = clock->load();
        // clear, pause(false) and stop reset the previous time: show at once.
        const frame_time previous = previous_time_.load();
        if (previous.is_special() || previous != t) break;
        if (c.is_special()) break;
        const pace_step step = pace_frame(t, c, backward, speed);
        if (step.move_clock) {
            if (before_clock_write_) before_clock_write_(clock_write::pace);
            frame_time expected = c;
            if (!clock->compare_exchange(expected, step.clock)) continue;  // look again
        }
        if (!step.hold) break;
        waiting_.store(true);
        // Forward play reports the hold and each wake that still holds, so flow control
        // sees the frame this worker took off the queue.
        if (!backward && drained_) drained_(channel_);
        wait_for_clock(clock, t, backward, seen);
        if (paused_.load()) break;
    }
    waiting_.store(false);
}

void c_transformV::wait_for_clock(play_clock* clock, frame_time t, bool backward, uint64_t seen) {
    if (sleep_) {
        sleep_(kPaceStepMs);
        return;
    }
    clock->add_holder(this, t, backward);
    // A store before the registration went unseen by it: read the clock once more.
    const frame_time c = clock->load();
    if (!c.is_special() && pace_holds(t, c, backward)) {
        std::unique_lock<std::mutex> hold(hold_lock_);
        hold_wake_.wait_for(hold, std::chrono::milliseconds(kPaceHoldCheckMs),
                            [&] { return wakes_.load() != seen; });
    }
    clock->remove_holder(this);
}

bool create_transform_v(i_transformV** out, int kind) {
    if (kind == 0) *out = new c_transformV();
    return true;
}

bool release_transform_v(i_transformV** p) {
    if (p != nullptr && *p != nullptr) delete *p;
    return true;
}
