// A site's periodic timer with the manual-ticks test seam. Manual: no thread ever
// starts; the timer only records the period it would run and whether it would run,
// and the test calls the tick itself. Otherwise a c_timer runs the tick.
// Threads: the owner restarts, stops and queries it, under its own lock where calls
// may overlap (the sites' timer lock for the clock timer); the tick runs on the
// c_timer's thread and never calls into this timer.
#pragma once

#include <atomic>
#include <boost/function.hpp>

#include "core/c_timer.h"

// The timer seams every site carries in its own seams. With manual_ticks the timers never
// start: the site only records what it would run, and tests call the ticks themselves.
struct site_timer_seams {
    bool manual_ticks = false;
    // Runs on the clock timer's thread before each of its ticks (tests delay them).
    boost::function<void()> before_clock_tick;
};

class site_timer {
  public:
    site_timer(bool manual, c_timer::tick_function tick);
    // A site's clock timer: manual by the seams, and running their before_clock_tick
    // ahead of each tick.
    site_timer(const site_timer_seams& seams, c_timer::tick_function tick);
    site_timer(const site_timer&) = delete;
    site_timer& operator=(const site_timer&) = delete;

    // Stops, then runs the tick every period_ms (c_timer::restart keeps the last
    // positive period for one that is not). Manual: records the period; a period that
    // is not positive leaves it not running.
    void restart(int period_ms);
    // Stops and joins; a tick in progress ends first.
    void stop();
    bool running() const;
    // The last period restarted with (also once stopped).
    int period() const;

  private:
    const bool manual_;
    const c_timer::tick_function tick_;
    c_timer timer_;
    std::atomic<bool> manual_running_{false};
    std::atomic<int> manual_period_{0};
};
