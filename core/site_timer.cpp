/*
 * Runs a tick periodically on a c_timer or, in manual mode, only records what restart() and stop()
 * ask for, so that running() and period() can still answer.
 */
#include "core/site_timer.h"

#include <utility>

site_timer::site_timer(bool manual, c_timer::tick_function tick)
    : manual_(manual), tick_(std::move(tick)) {}

// The hook is copied into the wrapped tick, so nothing refers to the seams afterwards.
site_timer::site_timer(const site_timer_seams& seams, c_timer::tick_function tick)
    : site_timer(seams.manual_ticks, [before = seams.before_clock_tick, tick](float elapsed) {
          if (before) before();
          tick(elapsed);
      }) {}

void site_timer::restart(int period_ms) {
    if (manual_) {
        manual_period_.store(period_ms);
        manual_running_.store(period_ms > 0);
        return;
    }
    timer_.restart(period_ms, tick_);
}

void site_timer::stop() {
    manual_running_.store(false);
    timer_.stop();
}

bool site_timer::running() const {
    return manual_ ? manual_running_.load() : timer_.is_running();
}

int site_timer::period() const {
    return manual_ ? manual_period_.load() : timer_.period_ms();
}
