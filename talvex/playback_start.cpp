/*
 * Picks the date and time at which playback begins by working out the latest useful start and then
 * choosing or limiting by kind. The caller's date and time are both input and output, and they
 * stay untouched when the end of the recording is unusable. Comparisons are made on the decimal
 * numbers, which sort like the times they stand for.
 */
#include "talvex/playback_start.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <stdexcept>

#include "core/site_clock.h"

namespace talvex_playback {

namespace {
// "Last" starts this far before the end of the recording, so that there is something to play.
constexpr int kLastLeadSeconds = 10;
}  // namespace

void start_time(int32_t first_date, int32_t first_time, const PACKED_DATETIME& last, int& date,
                int& time, start_kind kind) {
    if (last.year() == 0) return;
    boost::posix_time::ptime last_point;
    try {
        const boost::gregorian::date day(static_cast<unsigned short>(last.year()),
                                         static_cast<unsigned short>(last.month()),
                                         static_cast<unsigned short>(last.day()));
        last_point = boost::posix_time::ptime(day, boost::posix_time::hours(last.hour()) +
                                                       boost::posix_time::minutes(last.minute()) +
                                                       boost::posix_time::seconds(last.second()));
    } catch (const std::out_of_range&) {
        // The date constructor's exceptions end here, so the caller's values survive an impossible
        // date such as month 13.
        return;
    }
    int back_date = 0, back_time = 0;
    // Subtracting on a time point borrows across midnight and month ends: 20240301 000005 less 10
    // s is 20240229 235955.
    site_clock::date_time_of(last_point - boost::posix_time::seconds(kLastLeadSeconds), &back_date,
                             &back_time);
    switch (kind) {
        case start_kind::last:
            date = back_date;
            time = back_time;
            return;
        case start_kind::first:
            date = first_date;
            time = first_time;
            return;
        case start_kind::clamp:
            // The time counts only when the dates are equal; an earlier date takes both values of
            // the limit.
            if (date < first_date) {
                date = first_date;
                time = first_time;
            } else if (date == first_date && time < first_time) {
                time = first_time;
            }
            // Tested after the lower limit, so this one wins if the recording is shorter than the
            // lead.
            if (date > back_date) {
                date = back_date;
                time = back_time;
            } else if (date == back_date && time > back_time) {
                time = back_time;
            }
            return;
    }
}

}  // namespace talvex_playback
