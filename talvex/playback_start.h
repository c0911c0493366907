// Where a talvex recorder's playback starts for "first", "last" and a seek, from the
// recording range it reported: the source sends this time, and the site shows it on its
// play clock until the first picture of the new position arrives.
#pragma once

#include <cstdint>

#include "talvex/packed_datetime.h"

namespace talvex_playback {

enum class start_kind { last, first, clamp };

// `first` as yyyymmdd and hhmmss, `last` as the recorder sent it. A last time whose year
// is 0 (no range yet) or that is no calendar date leaves date and time as they are.
// last: the last recorded time less kLastLeadSeconds; first: the first recorded time;
// clamp: date and time held between those two.
void start_time(int32_t first_date, int32_t first_time, const PACKED_DATETIME& last, int& date,
                int& time, start_kind kind);

}  // namespace talvex_playback
