// Holds a network source's I/O thread where its receive loop's first failure has been found
// and is about to be reported (the before_failure_report seam), while the test stops the
// source and perhaps connects it again. Declare it before the harness, with an `opener` of
// its gate after the harness, so that the harness's release never waits on the held thread.
#pragma once

#include <atomic>

#include "core/network_source_base.h"
#include "support/callback_gate.h"

struct failure_hold {
    callback_gate gate;
    std::atomic<bool> holding{false};

    // The seams to give the source before it opens.
    network_source_seams seams() {
        network_source_seams s;
        s.before_failure_report = [this] {
            if (!holding.exchange(true)) gate.pass();
        };
        return s;
    }
    bool held() const { return holding.load(); }
};
