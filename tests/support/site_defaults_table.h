// The answers every site gives while it has no source, as one table that each
// site class's tests run against. The values are the contract's, written out here:
// a wrong constant in the sites cannot pass by being compared with itself.
#pragma once

#include <gtest/gtest.h>

#include "core/i_site.h"

inline void expect_no_source_defaults(i_site* site) {
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->get_play_mode(), -1);
    EXPECT_EQ(site->get_speed(), 255);
    EXPECT_EQ(site->get_state(), 1);
    EXPECT_EQ(site->is_closed(), true);
    EXPECT_EQ(site->get_site_option(), -1);
    EXPECT_EQ(site->get_month_records(20240101), 0u);
    EXPECT_EQ(site->get_month_pos(20240101), 0u);
    EXPECT_FALSE(site->is_search());
    EXPECT_FALSE(site->is_waiting_packet());
    EXPECT_FALSE(site->is_ptz_enabled(0));
    EXPECT_EQ(site->reserved54(), 0);
    int date = -7, time = -7;
    site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 0);
}
