// Twenty seconds of play at speed 1 on a network site's real timers, each clock tick
// delayed 0 to 5 ms, against the steady clock (support/clock_pace.h).
#pragma once

#include <chrono>

#include "support/clock_pace.h"
#include "support/network_site_rig.h"

// `read_clock` gives the site's play clock; `start` is set while the pipeline is idle.
template <class Rig, class ReadClock>
void expect_twenty_seconds_of_play_kept(ReadClock read_clock, const frame_time& start) {
    Rig* site_rig = nullptr;
    clock_pace pace([&] { return read_clock(*site_rig->site); });
    Rig r(Rig::pipelines::fake, Rig::ticks::real, [&] { pace.tick(); });
    site_rig = &r;
    r.open(true, 20240309);
    r.site->open_video(0x1);
    r.site->search_play(0, 1, 20240309, 120000, false);
    r.site->set_clock(start);  // the idle pipeline holds every tick back
    fake::video_pipeline* p = r.fake_pipe(0);
    p->time = start;
    p->waiting = false;  // frames keep coming
    p->idle = false;
    pace.arm();
    ASSERT_TRUE(pace.wait_span(std::chrono::seconds(20), std::chrono::seconds(90)));
    r.site->close();
    pace.expect_kept_time(std::chrono::seconds(20), 20);
}
