// The answers every site gives while it has no source, as one table that each
// site class's tests run against.
#pragma once

#include <gtest/gtest.h>

#include "core/i_site.h"
#include "core/site_defaults.h"

inline void expect_no_source_defaults(i_site* site) {
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->get_play_mode(), site_defaults::play_mode);
    EXPECT_EQ(site->get_speed(), site_defaults::speed);
    EXPECT_EQ(site->get_state(), site_defaults::state);
    EXPECT_EQ(site->is_closed(), site_defaults::closed);
    EXPECT_EQ(site->get_site_option(), site_defaults::site_option);
    EXPECT_EQ(site->get_month_records(20240101), site_defaults::month_mask);
    EXPECT_EQ(site->get_month_pos(20240101), site_defaults::month_mask);
    EXPECT_FALSE(site->is_search());
    EXPECT_FALSE(site->is_waiting_packet());
    EXPECT_FALSE(site->is_ptz_enabled(0));
    EXPECT_EQ(site->reserved54(), 0);
    int date = -7, time = -7;
    site->get_play_date_time(&date, &time);
    EXPECT_EQ(date, 0);
}
