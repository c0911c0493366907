/*
 * Plays a recording area that is read as a ring of block-aligned packets, presented to the base
 * class as a single segment. Opening probes the path, opens the reader and lists that segment;
 * play and seek requests become a byte offset, stop the reader and go through
 * reposition_and_play(). The read loops then walk from packet to packet, deliver what is wanted
 * and call wrap() at either end of the area. Mode, speed and position are changed after stop(),
 * since the loops use them while running.
 */
#include "recordings/c_talvex_direct_file.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "recordings/i_fileio.h"

namespace {

using txf::kBlock;
using txf::packet_header;

// Areas are mostly empty or sparse: scans over them read this much at a time.
constexpr int64_t kAreaScanChunk = 1024 * 1024;

// The filter given to scan_blocks() when any packet header will do, whatever its channel or type.
bool any_header(const packet_header&) {
    return true;
}

// A multiple of kBlock stays as it is; kBlock + 1 becomes 2 * kBlock.
int64_t round_up_block(int64_t n) {
    return (n + kBlock - 1) / kBlock * kBlock;
}

// The bytes from the header's end up to the payload's end, in whole blocks, when
// they fit the one payload buffer.
int64_t payload_extent(const txf::payload& p) {
    // Returns -1 for a payload that cannot be read. Callers test for this before
    // read_area_payload(), which does not check again.
    if (!p.usable || p.base < 0 || p.start < 0 || p.end <= p.start) return -1;
    const int64_t extent = round_up_block(int64_t(p.base) + p.end);
    return extent <= txf::kMaxPayload ? extent : -1;
}

bool valid_time_of_day(int time) {
    // The time is hhmmss as a number: 235959 passes, while 126000 fails for its 60 minutes and
    // 240000 for its hour.
    return time >= 0 && time / 10000 < 24 && time / 100 % 100 < 60 && time % 100 < 60;
}

}  // namespace

c_talvex_direct_file::c_talvex_direct_file(recorded_file_settings settings)
    : c_talvex_file(std::move(settings)) {}

c_talvex_direct_file::~c_talvex_direct_file() {
    // The reader thread runs this class's loops: it ends before this part goes.
    stop();
}

bool c_talvex_direct_file::probe_area(const std::wstring& path) {
    i_fileio* io = nullptr;
    if (!create_fileio(&io, 0) || io == nullptr) return false;
    const bool opened = io->open(path, 1, 1, 1, 0) != 0;
    if (opened) {
        uint8_t block[kBlock];
        // The results are ignored: whether the area can be opened is the whole answer of the
        // probe.
        for (int i = 0; i < 3; ++i) io->read(block, kBlock);  // asked of the area, not used
        io->close();
    }
    release_fileio(&io);
    return opened;
}

// Places a time by proportion, without looking at packet times: 060000 is 21600 of 86400 seconds,
// so it lands a quarter of the way through the packet part. Rounding up may come too close to the
// end for a whole block, in which case open_area() falls back to the data start.
int64_t c_talvex_direct_file::time_of_day_offset(int64_t size, int time) {
    const int seconds = time / 10000 * 3600 + time / 100 % 100 * 60 + time % 100;
    // Over the area's packet part only, so every time of day lands inside the area.
    const double span = double(size - kDataStart) * seconds / 86400.0;
    return kDataStart + round_up_block(static_cast<int64_t>(span));
}

bool c_talvex_direct_file::open(const _S_CONNECT_INFO* info) {
    // The reader must have ended before the state it uses is reset below.
    stop();
    opened_ = false;
    read_client_code();
    month_mask_ = 0;
    month_key_ = 0;
    stored_day_ = 0;
    reader_->close();
    resume_offset_ = -1;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        segments_.clear();
    }
    path_ = info != nullptr ? info->address : std::wstring();
    if (info == nullptr || !probe_area(path_)) {
        report_failure(kCannotFindFile);
        return false;
    }
    mode_ = 0;
    speed_ = 1;
    current_ = 0;
    if (!open_area(kDataStart)) {
        report_failure(kFileError);
        return false;
    }
    reset_channels();
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        // The list gets its one entry only after the area has opened, so a failed open leaves it
        // empty.
        segments_.assign(1, path_);
    }
    announce_open();
    return true;
}

bool c_talvex_direct_file::open_area(int64_t at) {
    reader_->close();
    // Zeroed first so that a failed open does not leave the size of the previous area behind.
    size_ = 0;
    if (!reader_->open_direct(path_)) {
        reader_->close();
        return false;
    }
    size_ = reader_->size();
    valid_ = size_;
    // No packet fits after the data start: nothing to play, and no lap to spin on.
    if (size_ <= kDataStart + kBlock) {
        reader_->close();
        return false;
    }
    // An offset before the packets, off a block boundary or without room for one block is replaced
    // by the data start rather than refused.
    if (at < kDataStart || at % kBlock != 0 || at + kBlock > size_) at = kDataStart;
    lap_seen_ = false;
    // A start in the middle covers only part of the ring, so reaching the end without a delivery
    // proves nothing yet and wrap() must allow another lap.
    full_lap_ = at == kDataStart;
    return reader_->seek(0, at) != 0;
}

// Only the target's offset counts, as there is a single segment. Channel state is reset before the
// reader moves, so the new position does not continue from the old one.
bool c_talvex_direct_file::open_segment(const play_target& target) {
    resume_offset_ = -1;
    current_ = 0;
    reset_channels();
    return !segment_name(0).empty() && open_area(target.offset);
}

bool c_talvex_direct_file::reopen_reader(int64_t at) {
    return open_area(at);
}

// Positions the reader without starting play, unlike play_time_of_day().
bool c_talvex_direct_file::seek_time_of_day(int time) {
    if (segment_name(0).empty()) return false;
    play_target target;
    target.offset = time_of_day_offset(size_, time);
    return open_segment(target);
}

bool c_talvex_direct_file::wrap(bool backward) {
    {
        std::lock_guard<std::mutex> guard(end_lock_);
        // Counted before the end-of-play test, so wait_next_lap() also wakes for the lap that ends
        // play.
        ++laps_;
    }
    end_cond_.notify_all();
    // A whole lap that delivered nothing ends play: the next one would deliver nothing
    // either (undated packets, channels not open, no key frame, fast play over a ring
    // shorter than the speed), and reading on would only spin.
    if (full_lap_ && !lap_seen_) return false;
    full_lap_ = true;
    lap_seen_ = false;
    if (!backward) return reader_->seek(0, kDataStart) != 0;
    // Backward play resumes at the last packet header in the area, found by scanning down from the
    // last block offset.
    const int64_t last = scan_blocks(reader_, txf::last_block_offset(size_), size_, true,
                                     any_header, kDataStart, kAreaScanChunk);
    return last >= 0 && reader_->seek(0, last) != 0;
}

bool c_talvex_direct_file::wait_next_lap(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(end_lock_);
    // The count is sampled under the lock that wrap() takes to raise it, so a lap ending after
    // this point is not missed. The result is also true when the reader is not busy, and false
    // only on a timeout.
    const int from = laps_;
    return end_cond_.wait_for(guard, timeout, [&] { return laps_ != from || !reader_busy_; });
}

// Decides whether a frame is due, and moves the channel's base time. The first frame taken must be
// a key frame. Below speed 2 later frames all pass; from 2 on only key frames at least `speed_`
// whole seconds from the base do. At speed 4, key frames at 0, 2, 4, 6 and 8 seconds yield 0, 4
// and 8. The channel indexes base_time_, so callers check channel_ok() first.
bool c_talvex_direct_file::take_time(const packet_header& h, const frame_time& time,
                                     bool backward) {
    frame_time& base = base_time_[h.channel];
    if (base.is_not_a_date_time()) {
        if (!h.key) return false;
        base = time;
        return true;
    }
    if (speed_ < 2) {
        if (backward) base = time;
        return true;
    }
    if (!h.key) return false;
    const int64_t ahead = (backward ? base - time : time - base).total_microseconds() / 1000000;
    // A key frame behind the base (the ring's write point) becomes the new base too.
    if (ahead < speed_ && ahead >= 0) return false;
    base = time;
    return true;
}

bool c_talvex_direct_file::read_area_payload(int64_t at, const txf::payload& p, uint8_t* buffer) {
    const int64_t extent = payload_extent(p);
    // Payload offsets count from the end of the header block, hence at + kBlock. The whole extent
    // is read, so `buffer` must hold kMaxPayload bytes.
    return reader_->seek(0, at + kBlock) && reader_->read(buffer, extent) == extent;
}

bool c_talvex_direct_file::read_area_block(int64_t at, uint8_t* block) {
    return at >= kDataStart && at + kBlock <= size_ && reader_->read(block, kBlock) == kBlock;
}

void c_talvex_direct_file::read_forward() {
    // Not zeroed: every byte handed on was read first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(txf::kMaxPayload)]);
    uint8_t block[kBlock];
    while (running_) {
        if (!pause_wait()) return;
        const int64_t at = reader_->tell();
        if (!read_area_block(at, block)) {
            // A failed read at the data start ends the loop, because wrapping would return to the
            // very same block.
            if (at == kDataStart || !wrap(false)) return;
            continue;
        }
        if (!txf::has_magic(block)) {
            // No header here: look for the next one further on, and start a new lap if the rest of
            // the area has none.
            const int64_t next = scan_blocks(reader_, at + kBlock, size_, false, any_header,
                                             kDataStart, kAreaScanChunk);
            if (next < 0 || !reader_->seek(0, next)) {
                if (!wrap(false)) return;
            }
            continue;
        }
        const packet_header h = txf::decode_header(block);
        const bool accepted = h.length_usable && txf::vendor_accepts(client_code_, h.vendor_code);
        if (accepted) {
            bool video_out = false;
            if (h.dated && h.video.present && h.channel_ok() && payload_extent(h.video) >= 0) {
                const int ch = h.channel;
                // Key frames are noted before the callback and the mask are consulted, so this
                // state is also kept for channels whose video is not wanted.
                if (h.key) {
                    need_key_[ch] = 0;
                    key_position_[ch] = at;
                }
                if (video_callback_ && (video_mask_.load() >> ch & 1)) {
                    const frame_time time = h.time.to_local_time();
                    if (take_time(h, time, false)) {
                        if (!running_) {
                            // Reading the header moved the reader on by a block. Going back leaves
                            // the position at this undelivered packet.
                            reader_->seek(0, at);
                            return;
                        }
                        // Frames are held back until the channel has had a key frame, since the
                        // ones between depend on it.
                        if (!need_key_[ch]) {
                            if (!read_area_payload(at, h.video, buffer.get())) return;
                            deliver_video(h, time, buffer.get() + h.video.base + h.video.start);
                            lap_seen_ = true;
                            video_out = true;
                        }
                    }
                }
            }
            if (h.dated && h.audio.present && h.audio_channel_ok() &&
                payload_extent(h.audio) >= 0 && audio_wanted(h)) {
                // Once its video is out the packet is finished, as in the segment source.
                if (!running_ && !video_out) {
                    reader_->seek(0, at);
                    return;
                }
                // Audio is read into the same buffer, so the packet's video must have been
                // delivered by now.
                if (!read_area_payload(at, h.audio, buffer.get())) return;
                deliver_audio(h, buffer.get() + h.audio.base + h.audio.start);
                lap_seen_ = true;
            }
        }
        // The step is counted from the packet's start, wherever the payload reads left the reader.
        // Without a usable length it advances one block, and the search for a header resumes
        // there.
        const int64_t next = at + (h.length_usable ? h.packet_length : kBlock);
        if (next + kBlock > size_ || !reader_->seek(0, next)) {
            if (!wrap(false)) return;
        }
    }
}

void c_talvex_direct_file::read_backward() {
    // Not zeroed: every byte handed on was read first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(txf::kMaxPayload)]);
    uint8_t block[kBlock];
    while (running_) {
        if (!pause_wait()) return;
        const int64_t at = reader_->tell();
        if (!read_area_block(at, block)) {
            if (!wrap(true)) return;
            continue;
        }
        int64_t previous = -1;
        if (txf::has_magic(block)) {
            const packet_header h = txf::decode_header(block);
            if (h.length_usable && txf::vendor_accepts(client_code_, h.vendor_code)) {
                // Backward play delivers key frames of video only; other frames and audio are
                // passed over.
                if (h.dated && h.video.present && h.key && h.channel_ok() &&
                    payload_extent(h.video) >= 0) {
                    const int ch = h.channel;
                    key_position_[ch] = at;
                    if (video_callback_ && (video_mask_.load() >> ch & 1)) {
                        need_key_[ch] = 0;
                        const frame_time time = h.time.to_local_time();
                        if (take_time(h, time, true)) {
                            if (!running_) {
                                reader_->seek(0, at);
                                return;
                            }
                            if (!read_area_payload(at, h.video, buffer.get())) return;
                            deliver_video(h, time, buffer.get() + h.video.base + h.video.start);
                            lap_seen_ = true;
                        }
                    }
                }
            }
            // The stored length of the packet before is a shortcut. It is used only if it is a
            // whole number of blocks and stays within the packet part; otherwise the scan below
            // finds the previous header. At the data start both fail, which leads to wrap().
            if (h.previous_length >= kBlock && h.previous_length % kBlock == 0 &&
                at - h.previous_length >= kDataStart)
                previous = at - h.previous_length;
        }
        if (previous < 0)
            previous = scan_blocks(reader_, at - kBlock, size_, true, any_header, kDataStart,
                                   kAreaScanChunk);
        if (previous < 0 || !reader_->seek(0, previous)) {
            if (!wrap(true)) return;
        }
    }
}

void c_talvex_direct_file::play_file(int type, int speed, const uint8_t* position, int64_t offset) {
    if (type == 4) {
        c_talvex_file::play_file(type, speed, position, offset);
        return;
    }
    play_target target;
    // The area has no last recording to go to.
    const wchar_t* failure =
        type == 3 ? kWrongParameter : find_segment(type, position, offset, target);
    // Type 2 is exempt because its offset is replaced by the data start below.
    if (failure == nullptr && type != 2 && target.offset < kDataStart) failure = kWrongParameter;
    if (failure != nullptr) {
        report_failure(failure);
        return;
    }
    if (type == 2) target.offset = kDataStart;
    // Reached only after all checks, so a refused request leaves the current play running.
    stop();
    // Type 2 plays from the start in mode 0.
    mode_ = type == 2 ? 0 : type;
    speed_ = speed;
    reposition_and_play(target, STATUS_PLAY_ACCEPTED);
}

void c_talvex_direct_file::search_play(int type, int speed, int, int time, bool) {
    if (type == 2 || type == 3) {
        static const uint8_t first[16] = {'0'};
        // Type 3 is passed on as well, and play_file() answers it with kWrongParameter.
        play_file(type, speed, first, 0);
        return;
    }
    if (!valid_time_of_day(time) || segment_name(0).empty()) {
        // With nothing open the file error is reported, even if the time is invalid too.
        report_failure(segment_name(0).empty() ? kFileError : kWrongParameter);
        return;
    }
    stop();
    mode_ = type;
    speed_ = speed;
    play_time_of_day(time, STATUS_PLAY_ACCEPTED);
}

void c_talvex_direct_file::seek(int, int time, int, bool) {
    if (!valid_time_of_day(time) || segment_name(0).empty()) {
        report_failure(segment_name(0).empty() ? kFileError : kWrongParameter);
        return;
    }
    stop();
    // Mode and speed are kept from the current play; only the position and the reported status
    // differ from search_play().
    play_time_of_day(time, STATUS_SEEK_DONE);
}

// Callers have checked the time and stopped the reader before this runs.
void c_talvex_direct_file::play_time_of_day(int time, int status) {
    play_target target;
    target.offset = time_of_day_offset(size_, time);
    reposition_and_play(target, status);
}

void c_talvex_direct_file::request_month_records(int date) {
    // Drops the day: 20300517 becomes 20300500. The mask is cleared with it, so no day of the
    // month is marked.
    month_key_ = date / 100 * 100;
    month_mask_ = 0;
}

void c_talvex_direct_file::request_day_timetable(int date) {
    // Only the date is kept; the area is not searched for that day.
    stored_day_ = date;
}
