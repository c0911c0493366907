/*
 * Plays a recording stored as a row of segment files, forwards packet by packet or backwards from
 * key frame to key frame, and finds places in it by time. Opening lists the segments and leaves
 * the shared reader at a start position; starting launches one thread, which decodes headers,
 * hands payloads to the callbacks and moves on through the segments. While that thread runs, the
 * shared reader, current segment and channel state belong to it, so a reposition first stops and
 * joins it, then sets direction and speed, moves the reader and starts again. Searches use readers
 * of their own, and the segment list has its own lock.
 */
#include "recordings/c_talvex_file.h"

#include <algorithm>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/site_clock.h"
#include "core/wide_text.h"
#include "talvex/talvex_network_source.h"

namespace {

using txf::kBlock;
using txf::packet_header;

// A private reader for one operation, released when it goes.
class private_reader {
  public:
    private_reader() { create_fileio(&io_, 0); }
    ~private_reader() { release_fileio(&io_); }
    private_reader(const private_reader&) = delete;
    private_reader& operator=(const private_reader&) = delete;
    i_fileio* operator->() const { return io_; }
    i_fileio* get() const { return io_; }
    // Tests for a reader that was not created, which the arrow operator does not, so callers go
    // through this before they read.
    bool open(const std::wstring& path) { return io_ != nullptr && io_->open(path, 1, 1, 1, 0); }

  private:
    i_fileio* io_ = nullptr;
};

// On success the reader stands just past the block, and on failure the output keeps its old value.
// The backward loop uses this on the shared reader, so it has to seek again before its next turn.
bool read_header(i_fileio* r, int64_t at, packet_header& out) {
    uint8_t block[kBlock];
    if (at < 0 || !r->seek(0, at) || r->read(block, kBlock) != kBlock) return false;
    out = txf::decode_header(block);
    return true;
}

bool usable_header(const packet_header& h) {
    return h.usable();
}
bool key_header(const packet_header& h) {
    return h.key_video();
}
// Does not ask for a time, so the forward walk can step over an undated packet by its length
// instead of searching block by block for the next header.
bool walkable_header(const packet_header& h) {
    return h.magic && h.length_usable;
}

// The packet's video ends inside the valid data: a file cut inside it (a power loss, a
// copy taken while recording) holds only part of the frame.
bool video_inside(const packet_header& h, int64_t at, int64_t valid) {
    return at + h.video.offset() + h.video.length() <= valid;
}

// Clears bits 16 to 25 of the packed value before converting it. Search targets are whole seconds,
// so a header at 12:00:05.400 must compare as equal to a target of 12:00:05 and not as later.
frame_time without_ms(const PACKED_DATETIME& t) {
    PACKED_DATETIME copy = t;
    copy.value &= ~(uint64_t(0x3FF) << 16);
    return copy.to_local_time();
}

std::string utf8(const std::wstring& text) {
    std::string out;
    if (!wide_to_utf8(text, out)) out = "?";
    return out;
}

}  // namespace

c_talvex_file::c_talvex_file(recorded_file_settings settings) : settings_(std::move(settings)) {
    create_fileio(&reader_, 0);
    reset_channels();
}

// The thread reads through the shared reader without a lock, so the reader may be released only
// once the thread has been joined. After a stop that has already joined, the second join finds no
// thread and returns.
c_talvex_file::~c_talvex_file() {
    stop();
    join_reader();
    release_fileio(&reader_);
}

// ---------------------------------------------------------------- format operations

int64_t c_talvex_file::scan_blocks(i_fileio* r, int64_t from, int64_t limit, bool backward,
                                   const std::function<bool(const packet_header&)>& take,
                                   int64_t floor, int64_t chunk_bytes) {
    // Returns the offset of the first block with a magic that the predicate accepts, or -1 when
    // there is none or a read fails. Headers sit on block boundaries, so the start is rounded down
    // to one and the chunk size to whole blocks.
    if (from < floor || chunk_bytes < kBlock) return -1;
    from = from / kBlock * kBlock;
    chunk_bytes = chunk_bytes / kBlock * kBlock;
    std::vector<uint8_t> chunk(static_cast<size_t>(chunk_bytes));
    while (backward ? from >= floor : from + kBlock <= limit) {
        // Backwards, a chunk ends with the block at the current position. With blocks of size B, a
        // position of 10B and chunks of 4B, it reads blocks 7 to 10, tests them as 10, 9, 8, 7,
        // and the next pass starts from 6B.
        const int64_t first =
            backward ? std::max<int64_t>(floor, from - chunk_bytes + kBlock) : from;
        int64_t want = backward ? from + kBlock - first : std::min(chunk_bytes, limit - first);
        want = std::min(want, limit - first) / kBlock * kBlock;
        if (want <= 0 || !r->seek(0, first)) return -1;
        // Rounding down drops a block that was read in part, so no header is decoded from bytes
        // left over in the chunk.
        const int64_t got = r->read(chunk.data(), want) / kBlock * kBlock;
        if (got <= 0) return -1;
        const int64_t blocks = got / kBlock;
        for (int64_t i = 0; i < blocks; ++i) {
            // Blocks are tested in the direction of the search, so the match nearest to the start
            // wins.
            const int64_t k = backward ? blocks - 1 - i : i;
            const uint8_t* block = chunk.data() + k * kBlock;
            if (txf::has_magic(block) && take(txf::decode_header(block))) return first + k * kBlock;
        }
        if (got < want && !backward) return -1;  // the file ended
        if (backward) {
            if (first <= floor) return -1;
            from = first - kBlock;
        } else {
            from = first + got;
        }
    }
    return -1;
}

int64_t c_talvex_file::data_size(i_fileio* reader) {
    if (reader == nullptr) return 0;
    // The position is put back at the end, so asking for the size does not move the caller's
    // reader. A missing reader counts as size 0, and a trailer that cannot be read is passed on as
    // null.
    const int64_t at = reader->tell();
    const int64_t size = reader->size();
    uint8_t tail[16];
    const bool whole = size >= txf::kTrailerBytes && reader->seek(2, -txf::kTrailerBytes) &&
                       reader->read(tail, sizeof tail) == int64_t(sizeof tail);
    // The trailer's last 40 bytes are not used: the rule needs the first 16 only.
    uint8_t trailer[txf::kTrailerBytes] = {};
    std::memcpy(trailer, tail, sizeof tail);
    reader->seek(0, at);
    return txf::valid_length(size, whole ? trailer : nullptr);
}

int64_t c_talvex_file::first_dated_header(i_fileio* r, int64_t valid) {
    return scan_blocks(r, 0, valid, false, usable_header);
}

// Scans from the start or from the last block towards the middle, then reads the found block again
// because the scan returns just its offset. When the decoded time is special the result is false,
// yet the output has been overwritten with that special value, so callers can test the value
// itself.
bool c_talvex_file::read_edge_time(const std::wstring& path, frame_time& out, bool local,
                                   bool last) {
    private_reader r;
    if (!r.open(path)) return false;
    const int64_t valid = data_size(r.get());
    const int64_t at =
        last ? scan_blocks(r.get(), txf::last_block_offset(valid), valid, true, usable_header)
             : first_dated_header(r.get(), valid);
    packet_header h;
    if (at < 0 || !read_header(r.get(), at, h)) return false;
    out = local ? h.time.to_local_time() : h.time.to_frame_time();
    return !out.is_special();
}

bool c_talvex_file::read_first_time(const std::wstring& path, frame_time& out, bool local) {
    return read_edge_time(path, out, local, false);
}

bool c_talvex_file::read_last_time(const std::wstring& path, frame_time& out, bool local) {
    return read_edge_time(path, out, local, true);
}

int c_talvex_file::decode_client_code(const char chars[4]) {
    return ::decode_client_code(chars);
}

// Has to run before the segment list is built, since the code decides which segments are accepted.
// It stays -1 when the file cannot be opened.
void c_talvex_file::read_client_code() {
    client_code_ = -1;
    FILE* file = std::fopen(settings_.client_code_file.c_str(), "rbe");
    if (file == nullptr) return;
    char chars[4] = {};
    const size_t got = std::fread(chars, 1, sizeof chars, file);
    std::fclose(file);
    (void)got;  // missing bytes stay zero
    client_code_ = decode_client_code(chars);
}

// A candidate joins the list when its first block can be read whole, carries the magic, and byte 9
// of it is accepted for the client code. All file reading is done before the list lock is taken,
// so other threads are not held up by the disk.
void c_talvex_file::build_segment_list() {
    const txf::segment_names names = txf::name_segments(path_);
    std::vector<std::wstring> accepted;
    private_reader r;
    for (const auto& candidate : names.candidates) {
        uint8_t block[kBlock];
        const bool whole = r.open(candidate) && r->read(block, kBlock) == kBlock;
        r->close();
        if (whole && txf::has_magic(block) && txf::vendor_accepts(client_code_, block[9]))
            accepted.push_back(candidate);
    }
    // A damaged header leaves a segment without a first time, not the recording: its
    // span runs from the earliest readable first time to the last readable last time.
    std::vector<frame_time> firsts;
    frame_time first(boost::posix_time::not_a_date_time);
    for (const auto& name : accepted) {
        frame_time t(boost::posix_time::not_a_date_time);
        if (read_first_time(name, t, true) && (first.is_special() || t < first)) first = t;
        // Pushed even when no time was found, so the two lists stay the same length and one index
        // serves both.
        firsts.push_back(t);
    }
    frame_time last(boost::posix_time::not_a_date_time);
    // Walks from the last segment to the first: with three segments k takes 2, 1, 0. A segment
    // without a first time is passed over, as its backward scan looks for the same kind of header.
    // If none gives a time, the last time stays special and open refuses the recording.
    for (size_t k = accepted.size(); k-- > 0;)
        if (!firsts[k].is_special() && read_last_time(accepted[k], last, true)) break;

    std::lock_guard<std::mutex> guard(list_lock_);
    segments_ = std::move(accepted);
    first_times_ = std::move(firsts);
    first_time_ = first;
    last_time_ = last;
    table_base_ = names.table_base;
    extension_ = names.extension;
}

// The table is optional. Each early return leaves the count at the 0 that open has set, and the
// day table is then filled from the recording's span instead.
void c_talvex_file::load_time_table() {
    std::wstring base, extension;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        base = table_base_;
        extension = extension_;
    }
    if (base.empty()) return;  // fewer than three characters before the '.'
    std::printf("%s, %s\n", utf8(base).c_str(), utf8(extension).c_str());
    private_reader r;
    std::array<uint8_t, txf::kTableHeaderBytes> header{};
    if (!r.open(base + L".vkt") || r->read(header.data(), header.size()) != int64_t(header.size()))
        return;
    const int64_t limit = txf::table_record_limit(header.data(), r->size(), data_size(r.get()));
    if (limit < 1 || !r->seek(0, txf::kTableHeaderBytes)) return;
    std::vector<uint8_t> records(static_cast<size_t>(limit) * txf::kTableRecordBytes);
    const int64_t got = r->read(records.data(), int64_t(records.size()));
    const size_t count = txf::count_table_records(records.data(), size_t(got));
    // Cut down to the records that were counted, so the stored bytes and the stored count agree
    // when a day is filled from them.
    records.resize(count * txf::kTableRecordBytes);
    for (size_t i = 0; i < count; ++i) {
        const txf::table_record rec =
            txf::decode_table_record(records.data() + i * txf::kTableRecordBytes);
        std::printf("[timetable] %" PRIu64 " - %" PRIu64 "\n", rec.first_value, rec.second_value);
    }
    std::lock_guard<std::mutex> guard(list_lock_);
    table_header_ = header;
    table_records_ = std::move(records);
    table_count_ = count;
}

std::vector<std::wstring> c_talvex_file::segments() {
    std::lock_guard<std::mutex> guard(list_lock_);
    return segments_;
}

size_t c_talvex_file::time_table_count() {
    std::lock_guard<std::mutex> guard(list_lock_);
    return table_count_;
}

std::wstring c_talvex_file::segment_name(int index) {
    std::lock_guard<std::mutex> guard(list_lock_);
    if (index < 0 || size_t(index) >= segments_.size()) return std::wstring();
    return segments_[size_t(index)];
}

// ---------------------------------------------------------------- life cycle

void c_talvex_file::initialize() {
    video_mask_ = 0;
    month_mask_ = 0;
    month_key_ = 0;
    stored_day_ = 0;
    std::lock_guard<std::mutex> guard(list_lock_);
    table_count_ = 0;
}

void c_talvex_file::set_video_callback(read_video_callback callback) {
    video_callback_ = std::move(callback);
}
void c_talvex_file::set_audio_callback(read_audio_callback callback) {
    audio_callback_ = std::move(callback);
}
void c_talvex_file::set_status_callback(result_callback callback) {
    status_callback_ = std::move(callback);
}

bool c_talvex_file::open(const _S_CONNECT_INFO* info) {
    // The old reader thread must be gone before the path, the list and the shared reader change.
    // Joining it also records a resume offset, which is why that is cleared further down: the next
    // start would otherwise go on at the old recording's offset.
    stop();
    opened_ = false;
    read_client_code();
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        segments_.clear();
        first_times_.clear();
        table_records_.clear();
        table_count_ = 0;
        table_base_.clear();
    }
    month_mask_ = 0;
    month_key_ = 0;
    stored_day_ = 0;
    reader_->close();
    resume_offset_ = -1;
    path_ = info != nullptr ? info->address : std::wstring();
    {
        // Tried first on its own, so that a path that does not open is reported as a missing file,
        // and one that opens but holds nothing playable as a file error.
        private_reader r;
        if (info == nullptr || !r.open(path_)) {
            report_failure(kCannotFindFile);
            return false;
        }
    }
    build_segment_list();
    load_time_table();
    int index = 0;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        if (segments_.empty() || first_time_.is_special() || last_time_.is_special()) {
            report_failure(kFileError);
            return false;
        }
        // Play begins with the segment the caller named, or with the first one if that path was
        // not accepted into the list. The reader is left open at offset 0, and no thread runs
        // until a start.
        const auto it = std::find(segments_.begin(), segments_.end(), path_);
        if (it != segments_.end()) index = int(it - segments_.begin());
    }
    mode_ = 0;
    speed_ = 1;
    if (!open_reader_at(index, 0)) {
        report_failure(kFileError);
        return false;
    }
    announce_open();
    return true;
}

void c_talvex_file::announce_open() {
    // Set before the callbacks run, so a receiver that asks for the state from inside them already
    // gets the logged-in answer.
    opened_ = true;
    std::printf("open file success!\n");
    std::fflush(stdout);
    send_status(STATUS_CONNECTED, nullptr);
    send_status(STATUS_LOGGED_IN, nullptr);
}

// Unlike a segment switch, this keeps the channels' base times and key positions, because play
// goes on in the same segment. The valid length is measured afresh.
bool c_talvex_file::reopen_reader(int64_t at) {
    if (!reader_->open(segment_name(current_), 1, 1, 1, 0)) return false;
    valid_ = data_size(reader_);
    return reader_->seek(0, at) != 0;
}

bool c_talvex_file::open_reader_at(int index, int64_t offset) {
    // An explicit position replaces the one the last stop left behind. The reader is then open, so
    // start does not reopen it at the old offset.
    resume_offset_ = -1;
    return switch_segment(index) && reader_->seek(0, offset) != 0;
}

void c_talvex_file::start() {
    // The running mark stays set when the thread reaches the end of play by itself, so a new run
    // needs a stop first. A receiver on the reader thread cannot start one either, since its own
    // thread would have to be joined.
    if (running_ || on_reader_thread()) return;
    join_reader();
    // A start with no reposition since the last stop goes on where that stop left.
    if (!reader_->is_open() && resume_offset_ >= 0) {
        reopen_reader(resume_offset_);
        resume_offset_ = -1;
    }
    // Each run waits for a key frame on each channel, because frames between keys cannot be
    // decoded without the one before them.
    need_key_.fill(1);
    {
        boost::lock_guard<boost::mutex> guard(pause_lock_);
        paused_ = false;
        running_ = true;
    }
    {
        std::lock_guard<std::mutex> guard(end_lock_);
        // Set before the thread exists. If the thread set it, a wait called right after start
        // could find it still clear and report the end at once.
        reader_busy_ = true;
    }
    thread_ = std::make_unique<boost::thread>([this] { run_reader(); });
}

void c_talvex_file::stop() {
    if (running_.exchange(false)) {
        {
            // The running mark is already clear here. Taking the lock means the reader is either
            // before its test, and will see the mark, or already waiting, and will get the notify.
            // Without the lock the wake-up could fall between its test and its wait.
            boost::lock_guard<boost::mutex> guard(pause_lock_);
            paused_ = false;
        }
        pause_cond_.notify_all();
    }
    // A receiver that stops from the reader thread cannot join it: the thread ends by
    // itself and the next stop, start or the destructor joins it.
    if (on_reader_thread()) return;
    join_reader();
}

namespace {
// The source whose reader thread this is, if any.
thread_local const c_talvex_file* reading_source = nullptr;
}  // namespace

// Compares with this source, not just with any source, so a receiver called on one source's thread
// can still stop and join another source.
bool c_talvex_file::on_reader_thread() const {
    return reading_source == this;
}

void c_talvex_file::join_reader() {
    if (!thread_) return;
    thread_->join();
    thread_.reset();
    // Read after the join, since the thread moves the reader until it ends. After a stop in
    // mid-packet the loop has put the reader back at that packet's header, so the next start
    // begins with it.
    resume_offset_ = reader_->is_open() ? reader_->tell() : -1;
    reader_->close();
}

void c_talvex_file::release() {
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        table_records_.clear();
        table_count_ = 0;
    }
    stop();
}

// A paused reader still counts as busy, so a wait during a pause runs to its timeout. True means
// the loops have ended; the thread may still have to be joined.
bool c_talvex_file::wait_reader_end(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(end_lock_);
    return end_cond_.wait_for(guard, timeout, [this] { return !reader_busy_; });
}

bool c_talvex_file::is_closed() {
    return !opened_;
}

int c_talvex_file::get_state() {
    return opened_ ? SOURCE_LOGGED_IN : SOURCE_CLOSED;
}

void c_talvex_file::open_video(uint32_t mask) {
    // Replaces the whole mask, where opening audio adds to its mask and does not start the reader.
    video_mask_ = mask;
    if (!running_) start();
}

void c_talvex_file::close_video(uint32_t mask) {
    // The atomic call returns the mask as it was, so the closed bits are removed once more to get
    // what is left. From 0110, closing 0010 leaves 0100 and play goes on; closing 0100 then leaves
    // 0 and play stops.
    const uint32_t left = video_mask_.fetch_and(~mask) & ~mask;
    if (running_ && left == 0) stop();
}

void c_talvex_file::open_audio(uint32_t mask) {
    audio_mask_ |= mask;
}

void c_talvex_file::close_audio(uint32_t mask) {
    audio_mask_ &= ~mask;
}

void c_talvex_file::pause_resume(int, uint8_t flag) {
    {
        // Tested under the lock stop takes to clear the mark: a pause that passed the test
        // before the stop would otherwise land after it and hold the next reader.
        boost::lock_guard<boost::mutex> guard(pause_lock_);
        if (!running_) return;
        // Flag 0 pauses and any other value resumes. The channel argument plays no part: the whole
        // source is held.
        paused_ = flag == 0;
    }
    if (flag != 0) pause_cond_.notify_all();
}

// Returns the pause mark, so it is true while play is held, whatever channel is asked for.
bool c_talvex_file::is_channel_active(int) {
    boost::lock_guard<boost::mutex> guard(pause_lock_);
    return paused_;
}

void c_talvex_file::send_status(int type, _S_RESULT_VALUE* value) {
    if (!status_callback_) return;
    _S_RESULT result;
    result.type = type;
    result.code = 1;
    result.value = value;
    status_callback_(&result);
}

void c_talvex_file::report_failure(const wchar_t* key) {
    if (!status_callback_) return;
    // Value and result live on this stack frame, so the pointers are good during the callback and
    // no longer.
    _S_RESULT_VALUE value;
    value.text = key;
    value.code = 0;
    value.channel = -1;
    _S_RESULT result;
    result.type = STATUS_FAILURE;
    result.code = 0;
    result.value = &value;
    status_callback_(&result);
}

void c_talvex_file::reset_channels() {
    // Without a base time the forward loop drops a channel's frames until the next key frame.
    // After a segment switch each channel therefore starts again on a key, and no key position
    // from another file is reported.
    base_time_.fill(frame_time(boost::posix_time::not_a_date_time));
    key_position_.fill(-1);
}

// ---------------------------------------------------------------- reading loops

void c_talvex_file::run_reader() {
    reading_source = this;
    try {
        // Any other mode, such as the 4 that play_file sets, reads nothing and ends the thread at
        // once. The busy mark is cleared on each way out, exceptions included, so a waiting caller
        // wakes.
        if (mode_ == 0) {
            read_forward();
        } else if (mode_ == 1) {
            read_backward();
        }
    } catch (...) {
        // A receiver that throws or a failed buffer ends this run like the end of play.
    }
    {
        std::lock_guard<std::mutex> guard(end_lock_);
        reader_busy_ = false;
    }
    end_cond_.notify_all();
}

bool c_talvex_file::pause_wait() {
    // Returns false when a stop ended the wait, which tells the loop to leave before it touches
    // the reader.
    boost::unique_lock<boost::mutex> guard(pause_lock_);
    while (paused_ && running_) pause_cond_.wait(guard);
    return running_;
}

bool c_talvex_file::read_payload(int64_t at, const txf::payload& p, uint8_t* buffer) {
    return reader_->seek(0, at + p.offset()) && reader_->read(buffer, p.length()) == p.length();
}

void c_talvex_file::deliver_video(const packet_header& h, const frame_time& time, uint8_t* data) {
    _S_READ_V_STREAM v;
    // The data, time and serial pointers are lent for the length of the callback. The next frame
    // overwrites the same buffer.
    v.data = data;
    v.length = static_cast<int32_t>(h.video.length());
    v.codec = h.video_coding == 1 ? VIDEO_CODEC_H264 : VIDEO_CODEC_MPEG4;
    v.channel = h.channel;
    v.time = &time;
    std::memcpy(v.title, h.title, sizeof h.title);
    v.playback = 1;
    v.backward = mode_;
    v.speed = speed_;
    v.frame_id = -1;
    v.stream_flag = h.stream_flag;
    v.width = h.width;
    v.height = h.height;
    // The segment index as decimal text, together with the key frame's offset below, names a place
    // in the form that play_file takes back: text "2" with an offset means that byte of the third
    // segment.
    std::snprintf(reinterpret_cast<char*>(v.position_block), sizeof v.position_block, "%d",
                  current_);
    v.position_values[0] = v.position_values[1] = static_cast<uint64_t>(key_position_[h.channel]);
    static const int64_t no_serial = -1;
    v.serial = &no_serial;
    v.key_frame = h.key ? 1 : 0;
    video_callback_(&v);
}

c_talvex_file::packet_result c_talvex_file::forward_packet(const packet_header& h, int64_t at,
                                                           uint8_t* buffer) {
    if (!h.dated) return packet_result::next;  // no time: skipped whole, keys included
    bool video_out = false;
    if (h.video.present && h.video.usable && h.channel_ok()) {
        const int ch = h.channel;
        if (!video_inside(h, at, valid_)) return packet_result::segment_end;
        // Keys are noted for unwatched channels too, but the base time is set for watched ones
        // alone. A channel first added in mid-play therefore begins at its next key frame.
        if (h.key) {
            need_key_[ch] = 0;
            key_position_[ch] = at;
        }
        if (video_callback_ && (video_mask_.load() >> ch & 1)) {
            const frame_time time = h.time.to_local_time();
            bool may = !base_time_[ch].is_not_a_date_time();
            if (!may && h.key) {
                base_time_[ch] = time;
                may = true;
            }
            // Tested just when this frame would go out. The loop then seeks back to the header, so
            // the frame is neither lost nor shown twice after a restart.
            if (may && !running_) return packet_result::stopped;
            if (may && !need_key_[ch]) {
                if (!read_payload(at, h.video, buffer)) return packet_result::segment_end;
                deliver_video(h, time, buffer);
                video_out = true;
            }
        }
    }
    if (h.audio.present && h.audio.usable && h.audio_channel_ok()) {
        if (at + h.audio.offset() + h.audio.length() > valid_) return packet_result::segment_end;
        if (audio_wanted(h)) {
            // Once its video is out the packet is finished: a stop that made the next start
            // read it again would show that frame twice.
            if (!running_ && !video_out) return packet_result::stopped;
            if (!read_payload(at, h.audio, buffer)) return packet_result::segment_end;
            deliver_audio(h, buffer);
        }
    }
    return packet_result::next;
}

void c_talvex_file::read_forward() {
    // Not zeroed: every byte handed on was read first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(txf::kMaxPayload)]);
    uint8_t block[kBlock];
    while (running_) {
        if (!pause_wait()) return;
        const int64_t at = reader_->tell();
        // Less than one block of valid data left means the segment is finished, so bytes past the
        // valid length are not taken for packets.
        if (valid_ - at < kBlock || reader_->read(block, kBlock) != kBlock) {
            if (!open_next_segment()) return;
            continue;
        }
        const packet_header h = txf::decode_header(block);
        int64_t next = -1;
        if (walkable_header(h)) {
            const packet_result result = forward_packet(h, at, buffer.get());
            if (result == packet_result::stopped) {
                reader_->seek(0, at);
                return;
            }
            if (result == packet_result::segment_end) {
                if (!open_next_segment()) return;
                continue;
            }
            // A packet that ends exactly at the valid length is accepted here; the next turn finds
            // no whole block left and opens the next segment.
            next = at + h.packet_length;
            // A length past the valid data is no way to the next header either.
            if (next > valid_)
                next = scan_blocks(reader_, at + kBlock, valid_, false, walkable_header);
        } else {
            // Lost step: the next header that can be walked inside the valid data.
            next = scan_blocks(reader_, at + kBlock, valid_, false, walkable_header);
        }
        if (next < 0 || !reader_->seek(0, next)) {
            if (!open_next_segment()) return;
        }
    }
}

// Backwards only key frames are delivered, since each decodes without its neighbours, and audio is
// left out. The key position is noted even when the channel is not watched.
c_talvex_file::packet_result c_talvex_file::backward_packet(const packet_header& h, int64_t at,
                                                            uint8_t* buffer) {
    if (!(h.video.present && h.video.usable && h.channel_ok() && h.key)) return packet_result::next;
    // A key frame cut by the end of the file is stepped over: the whole ones before it play.
    if (!video_inside(h, at, valid_)) return packet_result::next;
    const int ch = h.channel;
    key_position_[ch] = at;
    if (!video_callback_ || !(video_mask_.load() >> ch & 1)) return packet_result::next;
    if (!running_) return packet_result::stopped;
    const frame_time time = h.time.to_local_time();
    need_key_[ch] = 0;
    base_time_[ch] = time;
    if (!read_payload(at, h.video, buffer)) return packet_result::segment_end;
    deliver_video(h, time, buffer);
    return packet_result::next;
}

void c_talvex_file::read_backward() {
    // Not zeroed: every byte handed on was read first.
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(txf::kMaxPayload)]);
    while (running_) {
        if (!pause_wait()) return;
        const int64_t at = reader_->tell();
        packet_header h;
        int64_t next = -1;
        if (at + kBlock > valid_ || !read_header(reader_, at, h)) {
            if (!open_previous_segment()) return;
            continue;
        }
        if (h.usable()) {
            const packet_result result = backward_packet(h, at, buffer.get());
            if (result == packet_result::stopped) {
                reader_->seek(0, at);
                return;
            }
            if (result == packet_result::segment_end || at == 0) {
                if (!open_previous_segment()) return;
                continue;
            }
            // The stored length is trusted when it is at least one block, block-aligned and does
            // not reach before the file's start. With blocks of size B at 10B, a length of 4B
            // leads to 6B, while 12B is refused and the search goes back from 9B.
            if (h.previous_length >= kBlock && h.previous_length % kBlock == 0 &&
                h.previous_length <= at) {
                next = at - h.previous_length;
            } else {
                next = scan_blocks(reader_, at - kBlock, valid_, true, usable_header);
            }
        } else {
            next = scan_blocks(reader_, at - kBlock, valid_, true, usable_header);
        }
        if (next < 0 || !reader_->seek(0, next)) {
            if (!open_previous_segment()) return;
        }
    }
}

bool c_talvex_file::audio_wanted(const packet_header& h) const {
    // Sound is sent at speed 1 alone; at other speeds the packets are walked without reading their
    // audio.
    return speed_ == 1 && (audio_mask_.load() >> h.audio_channel & 1) && audio_callback_;
}

void c_talvex_file::deliver_audio(const packet_header& h, uint8_t* buffer) {
    const frame_time none(boost::posix_time::not_a_date_time);
    _S_READ_A_STREAM a;
    a.data = buffer;
    a.length = static_cast<int32_t>(h.audio.length());
    a.codec = 1;  // G.726 at 24 kbit/s, the coder the file site starts with
    a.channel_mask = 1u << h.audio_channel;
    a.channel = static_cast<int8_t>(h.audio_channel & 0xFF);
    a.time = &none;
    a.rate_code = h.audio_rate;
    a.format_a = h.audio_bits;
    a.format_b = h.audio_channels;
    audio_callback_(&a);
}

bool c_talvex_file::switch_segment(int index) {
    const std::wstring name = segment_name(index);
    // Changed even if the open fails. In that case the reader is closed and the valid length is 0,
    // so no later read works on the previous segment by mistake. The caller has to seek after
    // success.
    current_ = index;
    reader_->close();
    reset_channels();
    valid_ = 0;
    if (name.empty() || !reader_->open(name, 1, 1, 1, 0)) {
        reader_->close();
        return false;
    }
    valid_ = data_size(reader_);
    return true;
}

bool c_talvex_file::open_next_segment() {
    // Asked before switching, so at the end of the recording the last segment stays open and
    // current.
    if (segment_name(current_ + 1).empty()) return false;
    return switch_segment(current_ + 1) && reader_->seek(0, 0) != 0;
}

bool c_talvex_file::open_previous_segment() {
    if (current_ <= 0 || !switch_segment(current_ - 1)) return false;
    const int64_t last =
        scan_blocks(reader_, txf::last_block_offset(valid_), valid_, true, usable_header);
    return last >= 0 && reader_->seek(0, last) != 0;
}

// ---------------------------------------------------------------- play, search, seek

int64_t c_talvex_file::last_whole_key_frame(i_fileio* r, int64_t valid) {
    // Each pass moves to the nearest earlier key frame and, if its video is cut by the end of the
    // valid data, goes on from the block before it. The offset therefore falls each time, and -1
    // means no whole key frame.
    for (int64_t from = txf::last_block_offset(valid); from >= 0; from -= kBlock) {
        from = scan_blocks(r, from, valid, true, key_header);
        packet_header h;
        if (from < 0 || !read_header(r, from, h)) return -1;
        if (video_inside(h, from, valid)) return from;
    }
    return -1;
}

int64_t c_talvex_file::last_key_frame_offset() {
    // The lock is held just long enough to copy the name, not during the file search. A file that
    // does not open gives -1, which the caller turns into a file error.
    const std::wstring name = [this] {
        std::lock_guard<std::mutex> guard(list_lock_);
        return segments_.empty() ? std::wstring() : segments_.back();
    }();
    if (name.empty()) return 0;
    private_reader r;
    if (r.get() == nullptr) return 0;
    if (!r.open(name)) return -1;
    return last_whole_key_frame(r.get(), data_size(r.get()));
}

// Halves the range between the first dated header and the last whole key frame, then walks the
// packets that remain. A target at or before the first time gives the first header, one at or
// after the last key gives that key, and a file that cannot be used gives 0.
int64_t c_talvex_file::find_offset_by_time(const std::wstring& segment, const frame_time& target) {
    private_reader r;
    if (!r.open(segment)) return 0;
    const int64_t valid = data_size(r.get());
    // From the first header with a time: a damaged first one would end the search at 0.
    int64_t lo = std::max<int64_t>(0, first_dated_header(r.get(), valid));
    int64_t hi = last_whole_key_frame(r.get(), valid);
    if (hi < 0) return 0;
    packet_header h;
    // Each pass takes a key-frame header strictly between lo and hi, so it ends.
    while (true) {
        if (!read_header(r.get(), lo, h)) return 0;
        if (!h.usable()) return lo;
        const frame_time t_lo = without_ms(h.time);
        if (!read_header(r.get(), hi, h)) return 0;
        const frame_time t_hi = without_ms(h.time);
        if (t_lo >= target) return lo;
        if (t_hi <= target) return hi;
        int64_t mid = (lo + hi) / 2;
        // Rounds the middle down to a block: with blocks of size B, lo at 2B and hi at 9B, the
        // plain middle is 5.5B and this gives 5B.
        if (mid % kBlock != 0) mid = (lo + hi) / (2 * kBlock) * kBlock;
        // The limit takes in the block at hi, so the scan can end there. Finding hi means no other
        // key frame lies from the middle up to it, and the packet walk below settles the rest.
        int64_t m = scan_blocks(r.get(), mid, hi + kBlock, false, key_header);
        if (m < 0) m = hi;
        if (m == hi || m == lo) break;
        if (!read_header(r.get(), m, h)) return 0;
        const frame_time t_m = without_ms(h.time);
        if (t_m > target) {
            hi = m;
        } else if (t_m == target) {
            return m;
        } else {
            lo = m;
        }
        if (lo == hi) return hi;
    }
    // Closing scan: packet by packet from lo to the first one later than the target.
    for (int64_t at = lo;;) {
        if (at >= hi || !read_header(r.get(), at, h) || !h.usable()) return hi;
        // Stops at the first packet strictly later than the target. With a target of 10:00:05 and
        // packets at :04, :05, :05 and :06, it returns the one at :06. A broken chain or reaching
        // hi gives hi.
        if (without_ms(h.time) > target) return at;
        const int64_t next = at + h.packet_length;
        if (next <= at || next >= hi) return hi;
        at = next;
    }
}

const wchar_t* c_talvex_file::find_segment(int type, const uint8_t* position, int64_t offset,
                                           play_target& out) {
    if (position == nullptr) return kWrongParameter;
    // At most 16 bytes up to a NUL, a whole non-negative decimal number.
    size_t n = 0;
    while (n < 16 && position[n] != 0) ++n;
    if (n == 0 || n == 16) return kWrongParameter;
    int64_t index = 0;
    for (size_t i = 0; i < n; ++i) {
        if (position[i] < '0' || position[i] > '9') return kWrongParameter;
        // At most 15 digits get this far, so the sum cannot overflow 64 bits.
        index = index * 10 + (position[i] - '0');
    }
    size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        count = segments_.size();
    }
    // Types 2 and 3 choose their own segment below, but the position must still be valid. An empty
    // list fails here even for index 0, so the code after it has at least one segment.
    if (index >= int64_t(count)) return kWrongParameter;
    if (type == 3) {
        out.index = int(count) - 1;
        out.offset = last_key_frame_offset();
        return out.offset < 0 ? kFileError : nullptr;
    }
    if (type == 2) {
        out.index = 0;
        out.offset = 0;
        return nullptr;
    }
    out.index = int(index);
    out.offset = offset;
    private_reader r;
    if (!r.open(segment_name(out.index))) return kFileError;
    const int64_t valid = data_size(r.get());
    packet_header h;
    // The offset comes from the caller, so it must be block-aligned, leave a whole block inside
    // the valid data and point at a header that can be walked.
    if (offset < 0 || offset % kBlock != 0 || offset > valid - kBlock ||
        !read_header(r.get(), offset, h) || !walkable_header(h))
        return kWrongParameter;
    return nullptr;
}

const wchar_t* c_talvex_file::find_segment_by_time(int date, int time, play_target& out) {
    const frame_time target = site_clock::frame_time_of(date, time);
    if (target.is_special()) return kWrongParameter;
    std::vector<frame_time> firsts;
    {
        std::lock_guard<std::mutex> guard(list_lock_);
        firsts = first_times_;
    }
    if (firsts.empty()) return kFileError;
    int chosen = int(firsts.size()) - 1;
    int last_read = -1;
    for (size_t k = 0; k < firsts.size(); ++k) {
        if (firsts[k].is_special()) continue;
        if (firsts[k] > target) {
            // Takes the last segment that starts no later than the target. With starts at 10:00,
            // 11:00 and 12:00, a target of 11:30 stops at the third and picks the second. A target
            // of 09:00 has none before it and picks the first. Undated segments are skipped.
            chosen = last_read >= 0 ? last_read : int(k);
            break;
        }
        last_read = int(k);
    }
    const std::wstring name = segment_name(chosen);
    {
        private_reader r;
        // Tried here because the offset search answers 0 for a file it cannot open, which would
        // look like a real place.
        if (!r.open(name)) return kFileError;
    }
    out.index = chosen;
    out.offset = find_offset_by_time(name, target);
    return nullptr;
}

bool c_talvex_file::open_segment(const play_target& target) {
    return open_reader_at(target.index, target.offset);
}

// The caller must have stopped the reader and set mode and speed, since the new thread uses them
// from its first turn. The status goes out before start, so the receiver hears of the new position
// before its first frame.
bool c_talvex_file::reposition_and_play(const play_target& target, int status) {
    if (!open_segment(target)) {
        report_failure(kFileError);
        return false;
    }
    _S_RESULT_VALUE value;
    value.text = L"";
    value.code = 1;
    value.channel = -1;
    send_status(status, &value);
    start();
    return true;
}

frame_time c_talvex_file::time_at(const play_target& target) {
    // The shared reader is already in use by the new thread when this is called, so the header is
    // read through a private one.
    private_reader r;
    packet_header h;
    if (!r.open(segment_name(target.index)) || !read_header(r.get(), target.offset, h) ||
        !h.usable())
        return frame_time(boost::posix_time::not_a_date_time);
    return h.time.to_local_time();
}

void c_talvex_file::play_file(int type, int speed, const uint8_t* position, int64_t offset) {
    if (type == 4) {
        stop();
        mode_ = 4;
        speed_ = speed;
        return;
    }
    play_target target;
    // Looked up before the stop, so a wrong position is reported while the current play goes on
    // undisturbed.
    if (const wchar_t* failure = find_segment(type, position, offset, target)) {
        report_failure(failure);
        return;
    }
    stop();
    // Type 3 plays backwards from the last key frame and type 2 forwards from the beginning; 0 and
    // 1 are already the two directions.
    mode_ = type == 3 ? 1 : type == 2 ? 0 : type;
    speed_ = speed;
    reposition_and_play(target, STATUS_PLAY_ACCEPTED);
}

void c_talvex_file::search_play(int type, int speed, int date, int time, bool) {
    // Cleared first, so a search that fails does not leave the start time of an earlier one.
    reader_start_.store(frame_time(boost::posix_time::not_a_date_time));
    play_target target;
    // Types 2 and 3 ignore the date and time; the text "0" is a position that passes the checks
    // whenever there is a segment.
    static const uint8_t first[16] = {'0'};
    const wchar_t* failure = type == 2 || type == 3 ? find_segment(type, first, 0, target)
                                                    : find_segment_by_time(date, time, target);
    if (failure != nullptr) {
        report_failure(failure);
        return;
    }
    stop();
    mode_ = type == 3 ? 1 : type == 2 ? 0 : type;
    speed_ = speed;
    if (!reposition_and_play(target, STATUS_PLAY_ACCEPTED)) return;
    if (type == 2) {
        // The reader steps over undated headers: "first" shows the recording's first time.
        std::lock_guard<std::mutex> guard(list_lock_);
        reader_start_.store(first_time_);
    } else {
        reader_start_.store(time_at(target));
    }
}

void c_talvex_file::seek(int date, int time, int, bool) {
    reader_start_.store(frame_time(boost::posix_time::not_a_date_time));
    play_target target;
    if (const wchar_t* failure = find_segment_by_time(date, time, target)) {
        report_failure(failure);
        return;
    }
    stop();
    // Direction and speed are left as they were, so a seek during backward play goes on backwards
    // from the new place.
    if (reposition_and_play(target, STATUS_SEEK_DONE)) reader_start_.store(time_at(target));
}

// ---------------------------------------------------------------- calendar tables

void c_talvex_file::request_month_records(int date) {
    // Drops the day: 20240315 becomes 20240300. A month with an empty mask is worked out again on
    // each request, and one with records is answered from the stored mask.
    const int key = date / 100 * 100;
    if (key == month_key_ && month_mask_ != 0) return;
    if (key != month_key_) {
        // Cleared before the new key is stored, so the new month is not answered with the old
        // month's days.
        month_mask_ = 0;
        month_key_ = key;
    }
    std::lock_guard<std::mutex> guard(list_lock_);
    if (segments_.empty() || first_time_.is_special() || last_time_.is_special()) return;
    month_mask_ = txf::month_mask(key, first_time_, last_time_);
}

uint32_t c_talvex_file::get_month_records(int date) {
    return date / 100 * 100 == month_key_ ? month_mask_.load() : 0;
}

void c_talvex_file::request_day_timetable(int date) {
    stored_day_ = date;
}

void c_talvex_file::get_day_timetable(int date, void* out) {
    if (out == nullptr) return;
    // The caller's buffer must hold this many bytes. With no usable recording it is left
    // untouched; for a day other than the requested one it is filled with zeros.
    std::vector<uint8_t> table(kDayTableBytes, 0);
    std::lock_guard<std::mutex> guard(list_lock_);
    if (segments_.empty() || first_time_.is_special() || last_time_.is_special()) return;
    if (date == stored_day_) {
        // Table records are preferred, as they can show gaps. Without them the day is marked from
        // the recording's first to its last time.
        if (table_count_ > 0) {
            txf::fill_day_from_records(date, table_records_.data(), table_count_, table.data());
        } else {
            txf::fill_day_from_span(date, first_time_, last_time_, table.data());
        }
    }
    std::memcpy(out, table.data(), table.size());
}
