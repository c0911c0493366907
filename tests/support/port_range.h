// Ports outside 1–65535 against a fake recorder, for either network source: among them
// the recorder's own port plus multiples of 65536, where a port cut to 16 bits lands.
#pragma once

#include <gtest/gtest.h>

#include "core/i_source.h"
#include "support/peer_process.h"

// Each open leaves its source closed with nothing reported; a marker opened on the real
// port then logs in, and the recorder has seen that one connection only.
template <class Harness>
void expect_ports_outside_the_range_connect_nowhere(peer_process& recorder) {
    const int port = recorder.port();
    for (int bad : {port + 65536, port + 3 * 65536, port - 65536, 0, 65536, -1}) {
        Harness h;
        EXPECT_TRUE(h.open(bad)) << bad;
        EXPECT_EQ(h.source().get_state(), SOURCE_CLOSED) << bad;
        EXPECT_TRUE(h.statuses().empty()) << bad;
    }
    Harness marker;
    ASSERT_TRUE(marker.logged_in(port));
    size_t connections = 0;
    for (const log_line& line : recorder.log()) connections += line.has("connected");
    EXPECT_EQ(connections, 1u);
}
