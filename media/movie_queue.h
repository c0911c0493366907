// A running movie export: the writer is fed on a worker thread of its own, from the
// export's own copy of each held picture (one copy per arrival, however many times it is
// written), so that no encode runs under the grid's draw lock or a tile's paint lock.
// Threads: start, push, stop and running come from the owner's threads (the tile's decode
// worker and the main thread), which the owner serialises; join, finish and the
// destructor from the main thread once no push can come. Neither a push nor a stop waits
// for the encoder: a push holds lock_ only briefly, and the movie is finished (the queue
// written, the writer closed) on the worker, which then tells its end through the ended
// callback. After start, every call on the writer runs on the worker.
// lock_ guards the queue, the spare copies, the counts and the flags; running_ and ended_
// are read without it.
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

#include "media/movie_writer.h"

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
    // How a stopped movie ended.
    struct ending {
        std::string file;    // the name it was opened under
        bool whole = false;  // finished: the file plays to its end
        // Not whole, and not reported before: the name the unfinished file is kept under.
        std::optional<std::string> kept;
        int64_t frames = 0;  // frame times recorded
        int64_t held = 0;    // of them, not encoded: the picture before stays on for them
    };
    // Called on the worker, once, when a write failed and the movie was ended; with
    // the name its file is kept under.
    using failed_fn = std::function<void(const std::string& file)>;
    // Called on the worker, once, when a stopped movie is closed.
    using ended_fn = std::function<void(const ending& end)>;

    // The decoder's code of full-range 4:2:2 planar.
    static constexpr int32_t kFormatYuvj422p = 13;
    // Copies waiting at most: enough for a burst of arrivals; beyond it the encoder is
    // behind, and the newest copy waiting takes the arrival's count instead of a copy of
    // its own, so memory stays bounded and a push never waits for the encoder.
    static constexpr size_t kMaxQueued = 8;
    // How far the encoder may fall behind, in seconds of the movie: frame times beyond
    // are not encoded but hold the picture before them, so that a stop is finished within
    // that much encoding and the movie keeps its length (an MPEG-1/2 output encodes each
    // held frame time again, so there the bound is on memory, not on the finish). Twice the most
    // one arrival asks (a 2 s gap), so that a gap alone never holds the pictures after it.
    static constexpr int64_t kMaxBehindSeconds = 4;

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
    // times more instead; frame times more than kMaxBehindSeconds behind are held, not
    // written. Never waits for the encoder. Nothing while not running.
    void push(const picture& held, int64_t copies, int32_t repeat, int32_t signal_type);
    // Open, and no write has failed.
    bool running() const { return running_.load(); }
    // Returns once every copy queued so far has been written.
    void wait_written();
    // Returns at once: the worker writes what is queued, closes the writer and calls
    // `ended`. False (and `ended` never called) when not started or stopped already.
    bool stop(ended_fn ended);
    // The movie is stopped and closed: join returns at once (give or take the callback).
    bool ended() const { return ended_.load(); }
    // Returns once the worker has ended; after a stop.
    void join();
    // Stops and joins. The name the file is kept under when its end could not be written
    // (a failure already reported, or a stop made before, gives none).
    std::optional<std::string> finish();
    // The file, as opened.
    const std::string& file() const { return file_; }

    // The teardown line of a movie left unfinished.
    static void log_unfinished(const std::string& file);

  private:
    struct job {
        std::array<std::vector<uint8_t>, 3> planes;
        picture held;
        int64_t copies = 0;       // written; read by the worker without the lock once taken
        int64_t hold_frames = 0;  // frame times held after them (under lock_)
        int32_t repeat = 0;
        int32_t signal_type = 0;
    };
    void run();
    // Writes the job's copies; false when the output failed.
    bool write(job& j);
    // The end of a stopped movie, on the worker.
    void end();

    i_export_movie* writer_;
    failed_fn on_failed_;
    std::string file_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t max_behind_ = 0;                         // frame times
    std::unique_ptr<c_ffmpeg_swscale> converter_;    // worker only
    std::array<std::vector<uint8_t>, 3> converted_;  // worker only

    std::mutex lock_;
    std::condition_variable wake_;     // a job queued, or stopping
    std::condition_variable written_;  // a job written, or dropped by a failure
    std::deque<std::unique_ptr<job>> queue_;
    std::vector<std::unique_ptr<job>> spare_;
    job* current_ = nullptr;  // the job the worker writes
    int64_t behind_ = 0;      // copies queued or being written, not yet written
    int64_t frames_ = 0;      // frame times pushed
    int64_t held_ = 0;        // of them, held instead of written
    ended_fn on_ended_;
    bool busy_ = false;      // the worker writes a job
    bool stopping_ = false;  // a stop asked the worker to end
    bool failed_ = false;    // a write failed; the movie was ended and reported
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::thread worker_;
};
