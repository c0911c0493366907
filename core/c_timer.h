// A periodic timer on a thread of its own.
// Threads: start/stop/set_* are called by the owner (never from the tick);
// the tick runs on the timer's thread. `lock_` guards running_, period_ms_,
// tick_ and thread_; the tick is called on a copy taken under the lock.
#pragma once

#include <boost/function.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class c_timer {
  public:
    // Called with the milliseconds (fraction kept) since the previous tick began.
    using tick_function = boost::function<void(float elapsed_ms)>;

    c_timer() = default;
    virtual ~c_timer();
    c_timer(const c_timer&) = delete;
    c_timer& operator=(const c_timer&) = delete;

    // Starts the tick thread when stopped and the period is positive; waits at most 10 ms for it.
    void start();
    // Stops and joins; returns as soon as a tick in progress has ended.
    void stop();

    // Period and tick change only while stopped; while running these return false.
    bool set_period(int32_t ms);
    bool set_tick(tick_function tick);
    int32_t period_ms() const;
    bool is_running() const;

    // The owners' pattern: stop if running, store a new positive period, bind the tick, start.
    void restart(int32_t ms, tick_function tick);

  private:
    void run(int32_t period_ms);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool running_ = false;
    bool thread_started_ = false;
    int32_t period_ms_ = 0;
    tick_function tick_;
    std::unique_ptr<std::thread> thread_;
};
