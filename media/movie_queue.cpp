#include "media/movie_queue.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "media/convert_frame.h"
#include "media/export_file.h"

c_movie_export::c_movie_export(i_export_movie* writer, failed_fn on_failed)
    : writer_(writer), on_failed_(std::move(on_failed)) {}

c_movie_export::~c_movie_export() {
    if (auto kept = finish()) log_unfinished(*kept);
}

void c_movie_export::log_unfinished(const std::string& file) {
    std::fprintf(stderr, "movie export: the end of the movie could not be written; kept as %s\n",
                 file.c_str());
}

bool c_movie_export::start(_EXPORT_MOV_PARAM* param) {
    if (worker_.joinable() || !writer_ || !param || !writer_->open(param)) return false;
    file_.assign(param->path, strnlen(param->path, sizeof param->path));
    width_ = param->width;
    height_ = param->height;
    max_behind_ = kMaxBehindSeconds * std::max<int64_t>(param->fps, 1);
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

void c_movie_export::push(const picture& held, int64_t copies, int32_t repeat,
                          int32_t signal_type) {
    if (!running_.load() || copies <= 0) return;
    std::unique_ptr<job> j;
    int64_t written = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (failed_ || stopping_) return;
        // Beyond kMaxBehindSeconds the frame times are held: the movie keeps its length,
        // and what is left to encode at a stop stays bounded.
        written = std::min(copies, std::max<int64_t>(max_behind_ - behind_, 0));
        const int64_t held_frames = copies - written;
        frames_ += copies;
        held_ += held_frames;
        behind_ += written;
        if (written == 0) {
            // The picture before this one stays on: the newest waiting, else the one being
            // written (the encoder is behind, so there is one).
            job* last = queue_.empty() ? current_ : queue_.back().get();
            if (last) last->hold_frames += held_frames;
            return;
        }
        // The encoder is behind: the newest copy waiting (never the one being written)
        // stands in for this picture, so the movie keeps its length and the push never
        // waits under the owner's locks.
        if (queue_.size() >= kMaxQueued) {
            queue_.back()->copies += written;
            queue_.back()->hold_frames += held_frames;
            return;
        }
        if (spare_.empty()) {
            j = std::make_unique<job>();
        } else {
            j = std::move(spare_.back());
            spare_.pop_back();
        }
        j->hold_frames = held_frames;
    }
    // Copied outside the lock: only the owner pushes, and the worker only takes.
    j->held = held;
    for (int i = 0; i < 3; ++i) {
        if (j->planes[i].size() < held.bytes[i]) j->planes[i].resize(held.bytes[i]);
        if (held.bytes[i] > 0) std::memcpy(j->planes[i].data(), held.planes[i], held.bytes[i]);
        j->held.planes[i] = j->planes[i].data();
    }
    j->copies = written;
    j->repeat = repeat;
    j->signal_type = signal_type;
    {
        std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(j));
    }
    wake_.notify_one();
}

void c_movie_export::wait_written() {
    std::unique_lock<std::mutex> hold(lock_);
    written_.wait(hold, [&] { return queue_.empty() && !busy_; });
}

bool c_movie_export::stop(ended_fn ended) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!worker_.joinable() || stopping_) return false;
        stopping_ = true;
        on_ended_ = std::move(ended);
    }
    wake_.notify_all();
    return true;
}

void c_movie_export::join() {
    if (worker_.joinable()) worker_.join();
}

std::optional<std::string> c_movie_export::finish() {
    std::optional<std::string> kept;
    stop([&kept](const ending& end) { kept = end.kept; });
    join();
    return kept;
}

void c_movie_export::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
        // Stopping ends the worker only once every queued copy is written.
        if (queue_.empty()) break;
        std::unique_ptr<job> j = std::move(queue_.front());
        queue_.pop_front();
        current_ = j.get();
        busy_ = true;
        hold.unlock();
        bool ok = write(*j);
        hold.lock();
        const int64_t held_frames = j->hold_frames;
        current_ = nullptr;
        hold.unlock();
        if (ok && held_frames > 0) ok = writer_->hold(held_frames);
        if (!ok) {
            // The output failed (disk full, file gone): the movie ends, and says so once.
            const std::string kept = writer_->close() ? file_ : keep_unfinished(file_);
            hold.lock();
            failed_ = true;
            running_ = false;
            for (auto& left : queue_) spare_.push_back(std::move(left));
            queue_.clear();
            behind_ = 0;
            hold.unlock();
            if (on_failed_) on_failed_(kept);
        }
        hold.lock();
        spare_.push_back(std::move(j));
        // Busy until the failure is told: whoever waits for the copies sees it.
        busy_ = false;
        written_.notify_all();
    }
    hold.unlock();
    end();
}

void c_movie_export::end() {
    ending e;
    e.file = file_;
    bool failed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        failed = failed_;
        e.frames = frames_;
        e.held = held_;
    }
    if (!failed) {
        e.whole = writer_->close();
        if (!e.whole) e.kept = keep_unfinished(file_);
    }
    running_ = false;
    if (e.held > 0)
        std::fprintf(stderr,
                     "movie export: %" PRId64 " of %" PRId64
                     " frames not encoded, the encoder being behind; the picture before each "
                     "stays on for it: %s\n",
                     e.held, e.frames, file_.c_str());
    ended_fn ended;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ended = std::move(on_ended_);
    }
    // Ended before the call: whoever the call wakes may join at once.
    ended_ = true;
    if (ended) ended(e);
}

bool c_movie_export::write(job& j) {
    _EXPORT_MOV_FRAME frame;
    frame.width = width_;
    frame.height = height_;
    frame.repeat = j.repeat;
    frame.signal_type = j.signal_type;
    const picture& held = j.held;
    // Every copy leaves the count behind once written, or skipped.
    int64_t left = j.copies;
    auto leave = [&](int64_t n) {
        std::lock_guard<std::mutex> hold(lock_);
        behind_ -= n;
        left -= n;
    };
    if (held.format != kFormatYuvj422p && held.width == width_ && held.height == height_) {
        for (int i = 0; i < 3; ++i) {
            frame.planes[i] = j.planes[i].data();
            frame.strides[i] = held.strides[i];
        }
    } else {
        // The writer reads only 4:2:0 at the movie size.
        if (!converter_) converter_ = std::make_unique<c_ffmpeg_swscale>();
        const int32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        const size_t bytes[3] = {static_cast<size_t>(width_) * height_,
                                 static_cast<size_t>(cw) * ch, static_cast<size_t>(cw) * ch};
        _S_CONVERT_FRAME convert;
        for (int i = 0; i < 3; ++i) {
            if (converted_[i].size() < bytes[i]) converted_[i].resize(bytes[i]);
            convert.src_planes[i] = j.planes[i].data();
            convert.src_strides[i] = held.strides[i];
            convert.dst_planes[i] = converted_[i].data();
            convert.dst_strides[i] = i == 0 ? width_ : cw;
            frame.planes[i] = converted_[i].data();
            frame.strides[i] = convert.dst_strides[i];
        }
        convert.src_format = held.format == kFormatYuvj422p ? CONVERT_YUVJ422P : CONVERT_YUV420P;
        convert.src_width = held.width;
        convert.src_height = held.height;
        convert.dst_format = CONVERT_YUV420P;
        convert.dst_width = width_;
        convert.dst_height = height_;
        // A picture the converter refuses is skipped, as one the container refuses.
        if (!converter_->convert(&convert)) {
            leave(left);
            return true;
        }
    }
    while (left > 0) {
        if (!writer_->write(&frame)) return false;
        leave(1);
    }
    return true;
}
