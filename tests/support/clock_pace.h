// The play clock against real time with real timer ticks: a site's before_clock_tick
// seam delays each tick by 0 to 5 ms and notes, at the tick's start, the steady time and
// the play clock as the tick finds it.
// Threads: tick() runs on the site's clock timer thread; the test thread arms, waits and
// reads the marks; `lock_` guards the marks and the random delays.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/records.h"

class clock_pace {
  public:
    using steady = std::chrono::steady_clock;
    // Most ticks kept: 20 s of 30 ms ticks, with room.
    static constexpr size_t kMaxMarks = 4000;
    // The longest delay a tick is given.
    static constexpr int kMaxDelayUs = 5000;

    explicit clock_pace(std::function<frame_time()> read_clock)
        : read_clock_(std::move(read_clock)) {
        marks_.reserve(kMaxMarks);
    }

    // The site's before_clock_tick.
    void tick() {
        int delay_us = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (armed_ && marks_.size() < kMaxMarks) {
                marks_.push_back({steady::now(), read_clock_()});
                changed_.notify_all();
            }
            delay_us = std::uniform_int_distribution<int>(0, kMaxDelayUs)(random_);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    }

    // From now on every tick is noted.
    void arm() {
        std::lock_guard<std::mutex> hold(lock_);
        armed_ = true;
    }

    // Waits until the noted ticks span `span` of real time (false after `timeout`).
    bool wait_span(std::chrono::milliseconds span, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, timeout, [&] {
            return marks_.size() >= 3 && marks_[marks_.size() - 2].at - marks_.front().at >= span;
        });
    }

    // The clock a tick finds holds the time up to the start of the tick before it, so the
    // clock's move from the second mark to the last is the real time from the first mark
    // to the one before the last.
    void expect_kept_time(std::chrono::milliseconds span, int64_t tolerance_ms) {
        std::lock_guard<std::mutex> hold(lock_);
        ASSERT_GE(marks_.size(), 3u);
        const auto& first = marks_.front();
        const auto& second = marks_[1];
        const auto& before_last = marks_[marks_.size() - 2];
        const auto& last = marks_.back();
        ASSERT_FALSE(second.clock.is_special());
        ASSERT_FALSE(last.clock.is_special());
        const int64_t real_us =
            std::chrono::duration_cast<std::chrono::microseconds>(before_last.at - first.at)
                .count();
        const int64_t moved_us = (last.clock - second.clock).total_microseconds();
        EXPECT_GE(real_us, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
        EXPECT_NEAR(static_cast<double>(moved_us) / 1000.0, static_cast<double>(real_us) / 1000.0,
                    static_cast<double>(tolerance_ms))
            << marks_.size() << " ticks";
    }

  private:
    struct mark {
        steady::time_point at;
        frame_time clock;
    };
    const std::function<frame_time()> read_clock_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<mark> marks_;
    bool armed_ = false;
    std::mt19937 random_{20240309};
};
