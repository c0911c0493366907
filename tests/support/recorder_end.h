// A recorder that goes away while its site streams (its connection closed, reset, or its
// process killed), and what the site must report then, for either protocol.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/factories.h"
#include "core/i_site.h"
#include "core/i_source.h"
#include "support/peer_process.h"
#include "support/site_sinks.h"
#include "support/thread_count.h"

struct recorder_end {
    const char* name;
    const char* fault;  // the fake recorder's fault mode; null: its process is killed
};

// A FIN; an RST (SO_LINGER 0); the process gone, whose sockets the system closes.
inline const std::vector<recorder_end>& recorder_ends() {
    static const std::vector<recorder_end> ends = {
        {"close", "close"}, {"reset", "reset"}, {"kill", nullptr}};
    return ends;
}

// Ends the recorder as `how` says, then expects what the front end needs to close the
// site: within 2 s, state 1 and a failure followed by exactly one keep-alive loss {7, 0}.
// The site is closed then (which joins every thread that reports), and nothing may have
// come after the loss. No keep-alive call and no tick seam is used.
inline void end_recorder_and_expect_loss(peer_process& recorder, const recorder_end& how,
                                         site_sinks& sinks, i_site& site) {
    using clock = std::chrono::steady_clock;
    const auto ended = clock::now();
    if (how.fault != nullptr) {
        recorder.control(std::string(R"({"op": "fault", "mode": ")") + how.fault + "\"}");
    } else {
        recorder.kill_now();
    }
    ASSERT_TRUE(sinks.wait([&] { return sinks.count_status(STATUS_KEEP_ALIVE, 0) > 0; },
                           std::chrono::milliseconds(5000)));
    EXPECT_LT(clock::now() - ended, std::chrono::seconds(2));
    EXPECT_EQ(site.get_state(), SOURCE_CLOSED);
    site.close();
    const std::vector<site_status> all = sinks.statuses();
    size_t loss = 0;
    while (loss < all.size() && !(all[loss].type == STATUS_KEEP_ALIVE && all[loss].code == 0))
        ++loss;
    ASSERT_LT(loss, all.size());
    EXPECT_EQ(loss, all.size() - 1) << "a status after the loss: " << all.back().type;
    ASSERT_GT(loss, 0u);
    EXPECT_EQ(all[loss - 1].type, STATUS_FAILURE);
    EXPECT_EQ(all[loss - 1].code, 0);
}

// For each way a recorder goes away: a fresh recorder (`start`) and a site of `kind` made
// by the factory, which `connect` opens as the front end does until channels 0 and 1
// stream; then the end and its report, and after the site's release none of its threads.
inline void expect_each_end_reported(
    const std::function<std::unique_ptr<peer_process>()>& start, int kind,
    const std::function<void(site_sinks&, i_site&, int port)>& connect) {
    for (const recorder_end& how : recorder_ends()) {
        SCOPED_TRACE(how.name);
        auto recorder = start();
        const int before = baseline_thread_count();
        site_sinks sinks;
        i_site* site = nullptr;
        ASSERT_TRUE(create_site(&site, kind));
        ASSERT_NE(site, nullptr);
        connect(sinks, *site, recorder->port());
        EXPECT_TRUE(sinks.wait([&] { return sinks.pictures_of(1) >= 3; }));
        end_recorder_and_expect_loss(*recorder, how, sinks, *site);
        site->close();
        site->release();
        release_site(&site);
        EXPECT_EQ(thread_count(), before);
    }
}
