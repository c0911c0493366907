// Counts FFmpeg's messages at error level or worse while it lives, whatever the log level:
// a decoder that complains is judged even where the process keeps FFmpeg quiet.
// Threads: FFmpeg logs from any thread (the decode workers); the count is one atomic.
#pragma once

#include <atomic>
#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

class ffmpeg_errors {
  public:
    // `echo`: each counted message goes on to FFmpeg's own output too (a test's log).
    explicit ffmpeg_errors(bool echo = true) {
        count_() = 0;
        echo_() = echo;
        av_log_set_callback(&ffmpeg_errors::on_log);
    }
    ~ffmpeg_errors() { av_log_set_callback(av_log_default_callback); }
    ffmpeg_errors(const ffmpeg_errors&) = delete;
    ffmpeg_errors& operator=(const ffmpeg_errors&) = delete;
    int count() const { return count_().load(); }

  private:
    static std::atomic<int>& count_() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<bool>& echo_() {
        static std::atomic<bool> on{true};
        return on;
    }
    static void on_log(void* avcl, int level, const char* format, va_list args) {
        if (level > AV_LOG_ERROR) return;
        ++count_();
        if (echo_().load()) av_log_default_callback(avcl, level, format, args);
    }
};
