// Movie writers around the real one: `wrapped_movie_writer` passes every call on, and
// `slow_movie_writer` is an encoder that cannot keep up (80 ms a picture) which counts the
// pictures it was asked to encode and the frame times it was asked to hold. Called on a
// movie's own thread; the counts may be read from any.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "media/movie_writer.h"

class wrapped_movie_writer : public i_export_movie {
  public:
    bool open(_EXPORT_MOV_PARAM* p) override { return inner_.open(p); }
    bool close() override { return inner_.close(); }
    bool write(_EXPORT_MOV_FRAME* f) override { return inner_.write(f); }
    bool hold(int64_t frames) override { return inner_.hold(frames); }
    bool is_open() override { return inner_.is_open(); }

  private:
    c_export_moving_image inner_;
};

struct slow_movie_counts {
    std::atomic<long> writes{0};
    std::atomic<long> held{0};
};

class slow_movie_writer : public wrapped_movie_writer {
  public:
    static constexpr std::chrono::milliseconds kPerPicture{80};
    explicit slow_movie_writer(slow_movie_counts* counts = nullptr) : counts_(counts) {}
    bool write(_EXPORT_MOV_FRAME* f) override {
        std::this_thread::sleep_for(kPerPicture);
        if (counts_) ++counts_->writes;
        return wrapped_movie_writer::write(f);
    }
    bool hold(int64_t frames) override {
        if (counts_) counts_->held += frames;
        return wrapped_movie_writer::hold(frames);
    }

  private:
    slow_movie_counts* counts_;
};
