#include "core/site_timer.h"

#include <utility>

site_timer::site_timer(bool manual, c_timer::tick_function tick)
    : manual_(manual), tick_(std::move(tick)) {}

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
