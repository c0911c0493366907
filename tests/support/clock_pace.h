// The play clock against real time with real timer ticks: a site's before_clock_tick
// seam delays each tick by 0 to 5 ms and notes, at the tick's start, the steady time and
// the play clock as the tick finds it.
// Threads: tick() runs on the site's clock timer thread; the test thread arms, waits and
// reads the marks; `lock_` guards the marks and the random delays.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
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
    // A gap between two ticks beyond this is the machine's stall, not the clock's.
    static constexpr int64_t kStallMs = 100;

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
    // to the one before the last. A tick that comes more than kStallMs after the one before
    // found the machine stalled: the clock need not make up all of that wait (a timer that
    // stalled must not throw it ahead), so only kStallMs of such a gap is owed for certain.
    void expect_kept_time(std::chrono::milliseconds span, int64_t tolerance_ms) {
        std::lock_guard<std::mutex> hold(lock_);
        ASSERT_GE(marks_.size(), 3u);
        const auto& first = marks_.front();
        const auto& second = marks_[1];
        const auto& before_last = marks_[marks_.size() - 2];
        const auto& last = marks_.back();
        ASSERT_FALSE(second.clock.is_special());
        ASSERT_FALSE(last.clock.is_special());
        const int64_t real_us = micros(before_last.at - first.at);
        int64_t owed_us = 0, stalls = 0, longest_us = 0;
        for (size_t i = 0; i + 2 < marks_.size(); ++i) {
            const int64_t gap_us = micros(marks_[i + 1].at - marks_[i].at);
            longest_us = std::max(longest_us, gap_us);
            if (gap_us > kStallMs * 1000) ++stalls;
            owed_us += std::min<int64_t>(gap_us, kStallMs * 1000);
        }
        const int64_t moved_us = (last.clock - second.clock).total_microseconds();
        EXPECT_GE(real_us, micros(span));
        const auto ms = [](int64_t us) { return static_cast<double>(us) / 1000.0; };
        const std::string seen = std::to_string(marks_.size()) + " ticks, " +
                                 std::to_string(stalls) + " after a stall, the longest gap " +
                                 std::to_string(longest_us / 1000) + " ms";
        EXPECT_LE(ms(moved_us), ms(real_us) + static_cast<double>(tolerance_ms)) << seen;
        EXPECT_GE(ms(moved_us), ms(owed_us) - static_cast<double>(tolerance_ms)) << seen;
    }

  private:
    template <class Duration>
    static int64_t micros(Duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    }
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
