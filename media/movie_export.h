// A running movie export: the writer is fed on a worker thread of its own, from the
// export's own copy of each held picture (one copy per arrival, however many times it is
// written), so that no encode runs under the grid's draw lock or a tile's paint lock.
// Threads: start, push and running come from the owner's threads (the tile's decode
// worker and the main thread), which the owner serialises; finish and the destructor
// from the main thread once no push can come. A push holds lock_ only briefly and never
// waits for the encoder. After start, every call on the writer runs on the worker, or on
// the finishing thread once the worker has ended.
// lock_ guards the queue, the spare copies and the flags; running_ is read without it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/export_movie.h"

class c_ffmpeg_swscale;

class c_movie_export {
  public:
    // A held picture as its owner keeps it: three planes of `bytes` bytes.
    struct picture {
        const uint8_t* planes[3] = {};
        int32_t strides[3] = {};
        size_t bytes[3] = {};
        int32_t width = 0;
        int32_t height = 0;
        int32_t format = 0;  // the decoder's code: 13 full-range 4:2:2, else 4:2:0
    };
    // Called on the worker, once, when a write failed and the movie was ended; with
    // the name its file is kept under.
    using failed_fn = std::function<void(const std::string& file)>;

    // The decoder's code of full-range 4:2:2 planar.
    static constexpr int32_t kFormatYuvj422p = 13;
    // Copies waiting at most: enough for a burst of arrivals; beyond it the encoder is
    // behind, and the newest copy waiting takes the arrival's count instead of a copy of
    // its own, so memory stays bounded and a push never waits for the encoder.
    static constexpr size_t kMaxQueued = 8;

    // The writer is not owned; it outlives the export.
    c_movie_export(i_export_movie* writer, failed_fn on_failed);
    // Finishes, and logs a movie that could not be finished.
    ~c_movie_export();
    c_movie_export(const c_movie_export&) = delete;
    c_movie_export& operator=(const c_movie_export&) = delete;

    // Opens the writer (the name it took is in param->path) and starts the worker.
    bool start(_EXPORT_MOV_PARAM* param);
    // Queues one copy of the picture, to be written `copies` times after every picture
    // queued before it; with kMaxQueued waiting, the newest of them is written `copies`
    // times more instead. Never waits for the encoder. Nothing while not running.
    void push(const picture& held, int64_t copies, int32_t repeat, int32_t signal_type);
    // Open, and no write has failed.
    bool running() const { return running_.load(); }
    // Returns once every copy queued so far has been written.
    void wait_written();
    // Writes what is queued, then closes the writer. The name the file is kept under
    // when its end could not be written (a failure already reported gives none).
    std::optional<std::string> finish();
    // The file, as opened.
    const std::string& file() const { return file_; }

    // The teardown line of a movie left unfinished.
    static void log_unfinished(const std::string& file);

  private:
    struct job {
        std::array<std::vector<uint8_t>, 3> planes;
        picture held;
        int64_t copies = 0;
        int32_t repeat = 0;
        int32_t signal_type = 0;
    };
    void run();
    bool write(job& j);

    i_export_movie* writer_;
    failed_fn on_failed_;
    std::string file_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::unique_ptr<c_ffmpeg_swscale> converter_;    // worker only
    std::array<std::vector<uint8_t>, 3> converted_;  // worker only

    std::mutex lock_;
    std::condition_variable wake_;     // a job queued, or stopping
    std::condition_variable written_;  // a job written, or dropped by a failure
    std::deque<std::unique_ptr<job>> queue_;
    std::vector<std::unique_ptr<job>> spare_;
    bool busy_ = false;      // the worker writes a job
    bool stopping_ = false;  // finish asked the worker to end
    bool failed_ = false;    // a write failed; the movie was ended and reported
    std::atomic<bool> running_{false};
    std::thread worker_;
};
