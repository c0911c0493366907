// Every request of the talvex network source on the wire (as the fake recorder decodes
// it), and its answer read back through the getters.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/crc.hpp>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/talvex_source_harness.h"

namespace {
// The n-th logged request of a kind, waiting for it to arrive.
log_line request(peer_process& recorder, const std::string& name, size_t n = 1) {
    // The check is an EXPECT because the function has a value to return, so a timeout is recorded
    // and the test goes on. The empty record returned then stands in for the missing request and
    // keeps all[n - 1] from reading past the end of the list.
    EXPECT_TRUE(recorder.wait_for_request(name, n)) << name;
    const auto all = recorder.requests(name);
    return all.size() >= n ? all[n - 1] : log_line("{}");
}

// The count of `name` requests once the recorder has seen everything sent before now.
size_t count_after_sync(source_harness& h, peer_process& recorder, const std::string& name) {
    // Counted before the new request goes out, so the wait below is met by this call's own fence
    // and not by an earlier one. The caller must not have a record_status request of its own still
    // on its way, or that one could end the wait too soon.
    const size_t fences = recorder.requests("record_status").size() + 1;
    h.source().request_record_status();  // a request that always goes out, as a fence
    EXPECT_TRUE(recorder.wait_for_request("record_status", fences));
    return recorder.requests(name).size();
}
}  // namespace

TEST(TalvexRequests, ChannelRequestsAndTheirAnswers) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().open_video(0x80000005);
    // On this live connection the low half of the value goes out in both halves and bit 31 is
    // lost: 0x80000005 becomes 0x00050005. The close request below carries the caller's value
    // unchanged.
    EXPECT_EQ(request(*recorder, "open_video").number("value"), 0x00050005);
    h.source().close_video(0x80000005);
    EXPECT_EQ(request(*recorder, "close_video").number("value"), 0x80000005LL);
    h.source().open_audio(2);
    EXPECT_EQ(request(*recorder, "open_audio").number("value"), 2);
    h.source().close_audio(3);
    EXPECT_EQ(request(*recorder, "close_audio").number("value"), 3);
    // Opening and closing audio are confirmed by the same status type, so the test counts two of
    // them instead of waiting for one, which the first answer alone would satisfy.
    EXPECT_TRUE(h.wait([&] { return h.count_status(STATUS_AUDIO_CHANGED, 1) == 2; }));
    EXPECT_TRUE(h.wait_status(STATUS_VIDEO_OPENED, 1));
    EXPECT_TRUE(h.wait_status(STATUS_VIDEO_CLOSED, 1));
    EXPECT_FALSE(h.source().is_waiting_packet(0));  // live: never set
}

TEST(TalvexRequests, FailedAnswersCarryTheirChannel) {
    auto recorder =
        start_recorder(R"({"results": {"open_video": 3758096400, "close_audio": 7, "ptz": 9}})");
    source_harness h;
    // The second argument 1 makes this a playback connection, where open_video sets the waiting
    // flag. Without it the flag check below would prove nothing, since a live connection does not
    // set the flag.
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    h.source().open_video(0x4);
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE));
    status_seen s = h.status_of(STATUS_FAILURE);
    EXPECT_EQ(s.text, L"");  // not the login table's text
    // 3758096400 in the recorder's settings is 0xE0000010. The cast compares the bits, because the
    // value does not fit a signed 32-bit integer as a positive number.
    EXPECT_EQ(static_cast<uint32_t>(s.device_code), 0xE0000010u);
    // The channel of the failure is the value given to open_video, 4, and not the index of its one
    // set bit, which would be 2.
    EXPECT_EQ(s.channel, 4);
    // Read without waiting, so a failed answer must have cleared the flag by the time its status
    // can be seen here.
    EXPECT_FALSE(h.source().is_waiting_packet(0));
    // Forgets the failure just checked. Otherwise the next wait for STATUS_FAILURE would return at
    // once and the checks after it would read the old record.
    h.clear();
    h.source().close_audio(6);
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE));
    EXPECT_EQ(h.status_of(STATUS_FAILURE).channel, 6);  // the last close-audio value
    h.clear();
    h.source().ptz_command(0, 1, 1);
    ASSERT_TRUE(h.wait_status(STATUS_FAILURE));
    // A failed ptz answer names no channel, even though the command was for channel 0.
    EXPECT_EQ(h.status_of(STATUS_FAILURE).channel, -1);
    EXPECT_EQ(h.status_of(STATUS_FAILURE).device_code, 9);
}

TEST(TalvexRequests, PlaybackModesSpeedsAndStartTimes) {
    // The last recording ends five seconds into 1 March of a leap year, so going back 10 seconds
    // has to cross a minute, an hour, a day and a month: 20240301 00:00:05 becomes 20240229
    // 23:59:55.
    auto recorder = start_recorder(R"({"range": [[2024, 1, 5, 8, 0, 0], [2024, 3, 1, 0, 0, 5]]})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));

    // Without a stored range, "from the last recording" keeps the caller's time.
    h.source().search_play(3, 1, 20240110, 101010, false);
    log_line l = request(*recorder, "search_play", 1);
    EXPECT_EQ(l.number("mode"), 1);
    EXPECT_EQ(l.number("start_date"), 20240110);
    EXPECT_EQ(l.number("start_clock"), 101010);

    // Asked for only now, so that the request above ran without a stored range. The rows of type 3
    // and 2 below depend on the range being there and would otherwise send their own 20200101.
    h.source().request_record_range();
    ASSERT_TRUE(h.wait_status(STATUS_RECORD_RANGE, 1));
    // The first five fields are the arguments of search_play, the next five what must be on the
    // wire, and pending tells whether the call starts a wait for an answer.
    struct row {
        int mode, speed, date, time;
        bool dst;
        int wire_mode, speed_class, start_date, start_clock, dst_bit;
        bool pending;
    };
    // Type 0 goes out as mode 1 and type 1 as mode 2, while type 4 or a speed of 0 goes out as
    // mode 0, a stop. Speeds 1, 4 and -4 share class 1 and speed 16 is class 10, so {1, 16} must
    // send mode 2 with class 10.
    const row rows[] = {
        {0, 4, 20240229, 123456, true, 1, 1, 20240229, 123456, 1, true},
        {1, 16, 20240229, 123456, false, 2, 10, 20240229, 123456, 0, true},
        {0, -4, 20240229, 10000, false, 1, 1, 20240229, 10000, 0, true},
        {3, 1, 20200101, 0, false, 1, 1, 20240229, 235955, 0, true},  // last - 10 s
        {2, 1, 20200101, 0, false, 1, 1, 20240105, 80000, 0, true},   // the first recording
        {4, 1, 20240229, 123456, false, 0, 1, 20240229, 123456, 0, false},
        {0, 0, 20240229, 123456, false, 0, 1, 20240229, 123456, 0, false},
    };
    // Starts at 1 because the search made before the range was known is already in the log. The
    // first row therefore waits for request 2 and the seventh for request 8.
    size_t n = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode * 100 + r.speed);
        // A stop leaves the flag as it finds it, so the previous row's answer must be in before
        // the next call. Otherwise the check for rows that are not pending would see the flag of
        // the row before.
        ASSERT_TRUE(h.wait([&] { return !h.source().is_waiting_packet(0); }));
        h.source().search_play(r.mode, r.speed, r.date, r.time, r.dst);
        if (!r.pending) {
            EXPECT_FALSE(h.source().is_waiting_packet(0));  // a set flag may be answered any time
        }
        l = request(*recorder, "search_play", ++n);
        EXPECT_EQ(l.number("mode"), r.wire_mode);
        EXPECT_EQ(l.number("speed_class"), r.speed_class);
        EXPECT_EQ(l.number("start_date"), r.start_date);
        EXPECT_EQ(l.number("start_clock"), r.start_clock);
        EXPECT_EQ(l.number("start_dst"), r.dst_bit);
        EXPECT_EQ(l.number("start_bit"), 1);
    }
}

// The holder reacts to a playback answer (the front end flushes and resumes its displays)
// before the wait for it ends, so a command made once the wait is over comes after that
// reaction. A request made inside the reaction keeps the wait for its own answer.
TEST(TalvexRequests, APlaybackAnswerEndsTheWaitOnceItsStatusIsHandled) {
    auto recorder = start_recorder();
    source_harness h;
    // Guards waiting_inside and seek_inside, which the status callback and the test thread both
    // use.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> waiting_inside;  // at each confirmation, inside its status callback
    bool seek_inside = false;
    // Set before the connection opens: the I/O thread reports statuses from the login on.
    h.status_hook = [&](_S_RESULT* r) {
        if (r->type != STATUS_PLAYBACK_CONFIRMED) return;
        // Sampled before the seek further down, which sets the flag itself and would hide whether
        // the first wait was still on.
        const bool waiting = h.source().is_waiting_packet(-1);
        std::unique_lock<std::mutex> hold(lock);
        if (seek_inside) {
            // Cleared before the seek is made, because the seek's own confirmation runs this hook
            // again and would otherwise start another seek, and so on without end.
            seek_inside = false;
            // The lock is given up while the recorder and the source are called, so the test
            // thread is not held up on it for as long as those calls take.
            hold.unlock();
            // Its answer is held back until the test has looked at the wait.
            recorder->control(R"({"op": "hold"})");
            // The hold has to be in force before the seek leaves. If the answer slipped through,
            // the wait could be over before the test looks at it.
            EXPECT_TRUE(recorder->sync());
            h.source().seek(20240229, 120500, 0, false);
            hold.lock();
        }
        // Recorded after the seek has been made, so once confirmations(2) returns the test knows
        // that the seek was already issued.
        waiting_inside.push_back(waiting);
        changed.notify_all();
    };
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    // n is the total since the start of the test and not the number since the last call, so
    // successive calls ask for 1, 2 and 3.
    auto confirmations = [&](size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10),
                                [&] { return waiting_inside.size() >= n; });
    };

    h.source().search_play(0, 1, 20240229, 120000, false);
    ASSERT_TRUE(confirmations(1));
    EXPECT_TRUE(waiting_inside[0]) << "the wait ended before the answer was handled";
    ASSERT_TRUE(h.wait([&] { return !h.source().is_waiting_packet(-1); }));

    {
        std::lock_guard<std::mutex> hold(lock);
        seek_inside = true;
    }
    h.source().search_play(0, 1, 20240229, 121000, false);
    ASSERT_TRUE(confirmations(2));
    // A seek goes out as a search_play request, so after the two playbacks started by the test it
    // is the third of that name.
    ASSERT_TRUE(recorder->wait_for_request("search_play", 3));  // the seek
    // The answer to the second playback has been reported and the seek's is held back, so a flag
    // that is clear here was cleared by the wrong answer.
    EXPECT_TRUE(h.source().is_waiting_packet(-1)) << "the seek's answer is still awaited";
    recorder->control(R"({"op": "release"})");
    ASSERT_TRUE(confirmations(3));
    EXPECT_TRUE(h.wait([&] { return !h.source().is_waiting_packet(-1); }));
}

TEST(TalvexRequests, OverlappingPlaybackRequestsEachGoOutWhole) {
    auto recorder = start_recorder(R"({"range": [[2024, 1, 5, 8, 0, 0], [2024, 3, 1, 0, 0, 5]]})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    h.source().request_record_range();
    ASSERT_TRUE(h.wait_status(STATUS_RECORD_RANGE, 1));
    // "From the first" goes without dst, "from the last" with it: the bit tells the caller.
    // A third thread reads the stored range, so the calls also meet on its lock.
    const int rounds = 3000;
    std::atomic<int> ready{0}, finished{0};
    // Each caller announces itself and spins until all three threads have arrived, so the calls
    // overlap from the first one on. The date and time passed, 20200101 and 10101, must never
    // reach the wire, because types 2 and 3 replace them from the stored range.
    auto run = [&](int type, bool dst) {
        ++ready;
        while (ready.load() < 3) {
        }
        for (int i = 0; i < rounds; ++i) h.source().search_play(type, 1, 20200101, 10101, dst);
        ++finished;
    };
    std::thread first(run, 2, false), last(run, 3, true);
    ++ready;
    _S_REC_TIME_RANGE range;
    while (finished.load() < 2) h.source().get_record_range(&range);
    first.join();
    last.join();
    // Both threads send 3000 requests each, so the log is complete once the 6000th has arrived.
    // Reading it earlier would leave part of the requests unchecked.
    request(*recorder, "search_play", 2 * rounds);
    int wrong = 0;
    for (const log_line& l : recorder->requests("search_play")) {
        // The daylight bit picks the expected pair: 20240229 and 235955 when set, 20240105 and
        // 80000 when not. A request with the date of one call and the clock or the bit of the
        // other matches neither and is counted.
        const bool last = l.number("start_dst") == 1;
        const int date = last ? 20240229 : 20240105, clock = last ? 235955 : 80000;
        if (l.number("mode") != 1 || l.number("start_date") != date ||
            l.number("start_clock") != clock)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TalvexRequests, OverlappingPlaybackRequestsGoOutInTheOrderOfTheStoredState) {
    // Each round two threads start a playback at once, backward at speed 2 and forward at
    // speed 16; then a seek sends the stored mode and speed. The last request before the seek
    // must be the one whose state was stored, and each must carry one call's mode and speed.
    // A call that stores its state and sends later than the other call loses this: the
    // window is the whole build and send of a request, not a few instructions.
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    const int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        // A fresh counter for each round makes both threads start together every time, which gives
        // the race 300 chances to show.
        std::atomic<int> ready{0};
        auto play = [&](int type, int speed) {
            ++ready;
            while (ready.load() < 2) {
            }
            h.source().search_play(type, speed, 20240110, 101010, false);
        };
        std::thread backward(play, 1, 2), forward(play, 0, 16);
        // Both calls must have returned before the seek is made, so that it is the third request
        // of its round and reads the state the two calls left behind.
        backward.join();
        forward.join();
        h.source().seek(20240110, 101010, 0, false);
    }
    request(*recorder, "search_play", 3 * rounds);
    const auto sent = recorder->requests("search_play");
    // Fatal on a wrong count, because the loop below finds the requests by position: round r owns
    // 3r and 3r + 1 for the playbacks and 3r + 2 for the seek.
    ASSERT_EQ(sent.size(), size_t(3 * rounds));
    // Folds mode and speed class into one number: backward at speed 2 gives 201 and forward at
    // speed 16 gives 110. A request mixing the two calls gives 210 or 101.
    auto state = [](const log_line& l) { return l.number("mode") * 100 + l.number("speed_class"); };
    int mixed = 0, out_of_order = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const long long s = state(sent[3 * round + i]);
            if (s != 201 && s != 110) ++mixed;
        }
        // The second playback request of the round must match the seek. If 201 and then 110 went
        // out, the seek has to carry 110; a 201 would mean that the call sent first had stored its
        // state last.
        if (state(sent[3 * round + 1]) != state(sent[3 * round + 2])) ++out_of_order;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(out_of_order, 0);
}

TEST(TalvexRequests, PendingUntilThePlaybackAnswer) {
    // The recorder leaves these two requests without an answer, so nothing clears the flag behind
    // the test's back and it can be read without a race.
    auto recorder = start_recorder(R"({"unanswered": ["search_play", "open_video"]})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    EXPECT_FALSE(h.source().is_waiting_packet(0));
    h.source().open_video(0x1);  // playback connection: set
    request(*recorder, "open_video");
    EXPECT_TRUE(h.source().is_waiting_packet(0));
    h.source().search_play(0, 1, 20240229, 0, false);
    request(*recorder, "search_play");
    EXPECT_TRUE(h.source().is_waiting_packet(0));
    h.source().search_play(4, 1, 20240229, 0, false);  // stop: the flag stays as it was
    request(*recorder, "search_play", 2);
    EXPECT_TRUE(h.source().is_waiting_packet(0));
    h.source().seek(20240229, 0, 0, false);  // a seek sets it too
    request(*recorder, "search_play", 3);
    EXPECT_TRUE(h.source().is_waiting_packet(0));
    // Other answers still arrive and leave the flag alone.
    recorder->control(R"({"op": "answer", "name": "dvr_info"})");
    EXPECT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    EXPECT_TRUE(h.source().is_waiting_packet(0));
}

TEST(TalvexRequests, SeekClampsIntoTheRecordedRange) {
    auto recorder =
        start_recorder(R"({"range": [[2024, 1, 5, 8, 0, 0], [2024, 1, 20, 18, 0, 0]]})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port(), 1));
    h.source().request_record_range();
    ASSERT_TRUE(h.wait_status(STATUS_RECORD_RANGE, 1));
    _S_REC_TIME_RANGE range;
    h.source().get_record_range(&range);
    EXPECT_EQ(range.first_date, 20240105);
    EXPECT_EQ(range.first_time, 80000);
    EXPECT_EQ(range.last_date, 20240120);
    EXPECT_EQ(range.last_time, 180000);
    EXPECT_EQ(range.first_values[1], 2u);
    EXPECT_EQ(range.last_block[0], 0x22);

    // Sets the stored direction that the seeks below take over, as seek itself has no argument for
    // it. It is also request 1 in the log, which is why n starts at 1.
    h.source().search_play(1, 2, 20240110, 0, false);  // backward
    request(*recorder, "search_play", 1);
    struct row {
        int date, time, start_date, start_clock;
    };
    size_t n = 1;
    // A time before the first recording is moved up to it, also when only the clock is too early,
    // as in 20240105 at 70000. A time past the end goes to 10 seconds before the last recording,
    // 180000 becoming 175950, and one inside the range is kept.
    for (const row& r :
         {row{20240101, 0, 20240105, 80000}, row{20240120, 235959, 20240120, 175950},
          row{20240105, 70000, 20240105, 80000}, row{20240110, 120000, 20240110, 120000}}) {
        h.source().seek(r.date, r.time, 0, true);
        const log_line l = request(*recorder, "search_play", ++n);
        EXPECT_EQ(l.number("mode"), 2);  // the direction of the last playback request
        EXPECT_EQ(l.number("start_date"), r.start_date);
        EXPECT_EQ(l.number("start_clock"), r.start_clock);
        EXPECT_EQ(l.number("start_dst"), 1);
    }
}

TEST(TalvexRequests, MonthAndDayTables) {
    // Each day_table entry is a row, a first slot, an end slot that is not included, and a value.
    // A slot fills two bytes of the row, so slot 749 of row 3 must appear at bytes 1498 and 1499
    // and leave 1497 at zero.
    auto recorder = start_recorder(
        R"({"month_days": [1, 4], "pos_days": [2, 31], "day_table": [[0, 0, 1, 7], [3, 749, 750, 9]]})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_month_records(20240315);
    log_line l = request(*recorder, "month_records");
    EXPECT_EQ(l.number("year"), 2024);
    EXPECT_EQ(l.number("month"), 3);
    ASSERT_TRUE(h.wait_status(STATUS_MONTH_RECORDS, 1));
    // Day d is bit d - 1, so days 1 and 4 give 0b1001. The getter goes by year and month only: the
    // table asked for with the 15th is read with the 31st, and April gives 0.
    EXPECT_EQ(h.source().get_month_records(20240331), 0b1001u);
    EXPECT_EQ(h.source().get_month_records(20240401), 0u);
    // Held and showing recordings: not asked again.
    h.source().request_month_records(20240320);
    EXPECT_EQ(count_after_sync(h, *recorder, "month_records"), 1u);

    h.source().request_month_pos(20240201);
    l = request(*recorder, "month_pos");
    EXPECT_EQ(l.number("month"), 2);
    ASSERT_TRUE(h.wait_status(STATUS_MONTH_POS, 1));
    EXPECT_EQ(h.source().get_month_pos(20240215), (1u << 1) | (1u << 30));
    EXPECT_EQ(h.source().get_month_records(20240315), 0u);  // the key moved to February

    h.source().request_day_timetable(20240229);
    l = request(*recorder, "day_table");
    EXPECT_EQ(l.number("year"), 2024);
    EXPECT_EQ(l.number("month"), 2);
    EXPECT_EQ(l.number("day"), 29);
    ASSERT_TRUE(h.wait_status(STATUS_DAY_TIMETABLE, 1));
    // Filled with 0xEE so that the zeros checked below must have been written by the getter and
    // cannot be left over from the buffer.
    std::vector<uint8_t> table(kDayTableBytes, 0xEE);
    h.source().get_day_timetable(0, table.data());
    EXPECT_EQ(table[0], 7);
    EXPECT_EQ(table[1], 7);
    EXPECT_EQ(table[2], 0);
    EXPECT_EQ(table[3 * kDayTableRow + 1498], 9);
    EXPECT_EQ(table[3 * kDayTableRow + 1499], 9);
    EXPECT_EQ(table[3 * kDayTableRow + 1497], 0);
}

TEST(TalvexRequests, EmptyMonthIsAskedAgain) {
    // An empty table looks the same as none, so holding the month does not stop a second request
    // for it, unlike a month that has recordings.
    auto recorder = start_recorder(R"({"month_days": []})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    h.source().request_month_records(20240315);
    ASSERT_TRUE(h.wait_status(STATUS_MONTH_RECORDS, 1));
    h.source().request_month_records(20240320);
    EXPECT_TRUE(recorder->wait_for_request("month_records", 2));
}

TEST(TalvexRequests, RecorderCameraAndStatusInformation) {
    auto recorder = start_recorder(R"({"camera_info": "cameras: 4"})");
    source_harness h;
    _S_DVR_INFO before;
    // Read before any login to pin down what a caller gets when no recorder information has
    // arrived: a signal type of 0 and bytes of 0xFF.
    h.source().get_dvr_info(&before);
    EXPECT_EQ(before.signal_type, 0);
    EXPECT_EQ(before.bytes[0], 0xFF);
    ASSERT_TRUE(h.logged_in(recorder->port()));
    // Filled with ones, not zeros, so the string comparison only holds if the getter writes the
    // terminating zero as well.
    std::vector<char> camera(kCameraInfoBytes, 1);
    h.source().get_camera_info(camera.data());
    EXPECT_STREQ(camera.data(), "cameras: 4");  // sent unasked after the login

    h.source().request_dvr_info();
    request(*recorder, "dvr_info");
    ASSERT_TRUE(h.wait_status(STATUS_DVR_INFO, 1));
    _S_DVR_INFO info;
    h.source().get_dvr_info(&info);
    EXPECT_EQ(info.ptz_mask, 5u);
    EXPECT_EQ(info.channel_count, 16);
    EXPECT_EQ(info.signal_type, 1);
    EXPECT_EQ(info.bytes[1], 2);
    EXPECT_EQ(std::memcmp(info.block_1, "BLOCK-01", 8), 0);
    EXPECT_EQ(h.source().get_ptz_channels(), 5u);

    h.source().request_record_status();
    request(*recorder, "record_status");
    ASSERT_TRUE(h.wait_status(STATUS_RECORD_STATUS, 1));
    uint32_t status[kRecordStatusWords] = {};
    h.source().get_record_status(status);
    // The 64 words come in two runs of 32: words 0 to 31 hold their own index and words 32 to 63
    // hold 100 plus the index within the second run, so word 63 is 131. Checking both ends of each
    // run shows a shifted or swapped half.
    EXPECT_EQ(status[1], 1u);
    EXPECT_EQ(status[31], 31u);
    EXPECT_EQ(status[32], 100u);
    EXPECT_EQ(status[63], 131u);
}

TEST(TalvexRequests, ControlRequests) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    struct ptz_row {
        bool preset;
        int channel, a, b;
        int command, value;
    };
    size_t n = 0;
    // A ptz command goes out as itself when its last argument is not zero and as 0 when it is. 16
    // still passes, while 17 is sent as 0. For presets the second argument 0 becomes command 15
    // and 1 becomes 17, any other such as 2 becomes 0, and the preset number travels in value.
    for (const ptz_row& r : {ptz_row{false, 2, 5, 1, 5, 0}, ptz_row{false, 2, 5, 0, 0, 0},
                             ptz_row{false, 2, 17, 1, 0, 0}, ptz_row{false, 3, 16, 2, 16, 0},
                             ptz_row{true, 1, 0, 7, 15, 7}, ptz_row{true, 1, 1, 7, 17, 7},
                             ptz_row{true, 1, 2, 7, 0, 7}}) {
        if (r.preset) {
            h.source().ptz_preset(r.channel, r.a, r.b);
        } else {
            h.source().ptz_command(r.channel, r.a, r.b);
        }
        const log_line l = request(*recorder, "ptz", ++n);
        EXPECT_EQ(l.number("ptz_command"), r.command);
        EXPECT_EQ(l.number("channel"), r.channel);
        EXPECT_EQ(l.number("value"), r.value);
    }
    EXPECT_TRUE(h.wait_status(STATUS_PTZ, 1));
    h.source().relay_command(1);
    h.source().relay_command(0);
    h.source().relay_command(2);
    // 1 is sent as 516 and 0 as 517, while the 2 shows that another value goes out as 0.
    EXPECT_EQ(request(*recorder, "relay", 1).number("value"), 516);
    EXPECT_EQ(request(*recorder, "relay", 2).number("value"), 517);
    EXPECT_EQ(request(*recorder, "relay", 3).number("value"), 0);
    h.source().set_channels(0xA5);
    EXPECT_EQ(request(*recorder, "channel_set").number("value"), 0xA5);
    h.source().two_way_audio(1);
    EXPECT_EQ(request(*recorder, "two_way").number("value"), 1);
    EXPECT_TRUE(h.wait_status(STATUS_TWO_WAY_AUDIO, 1));
    h.source().panic(1);
    EXPECT_EQ(request(*recorder, "panic").number("value"), 1);
    h.source().reboot();
    request(*recorder, "reboot");
    EXPECT_TRUE(h.wait_status(STATUS_REBOOT, 1));
}

TEST(TalvexRequests, BackupsEventSearchAndUpgrade) {
    auto recorder = start_recorder(R"({"bulk": {"flag": 1, "value": 77, "data": "0a0b0c"}})");
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    _S_BACKUP_REQUEST b;
    b.from_date = 20231231;
    b.from_time = 235959;
    b.to_date = 20240101;
    b.to_time = 10203;
    b.value_64 = 1234567890123ull;
    b.value_32 = 42;
    b.value_8 = 7;
    h.source().remote_backup(&b);
    log_line l = request(*recorder, "remote_backup");
    EXPECT_EQ(l.number("from_date"), 20231231);
    EXPECT_EQ(l.number("from_clock"), 235959);
    EXPECT_EQ(l.number("from_bits"), 1);  // start bit, no daylight bit
    EXPECT_EQ(l.number("to_date"), 20240101);
    EXPECT_EQ(l.number("to_clock"), 10203);
    EXPECT_EQ(l.number("to_bits"), 0);
    EXPECT_EQ(l.number("value_64"), 1234567890123LL);
    EXPECT_EQ(l.number("value_32"), 42);
    EXPECT_EQ(l.number("value_8"), 7);
    ASSERT_TRUE(h.wait_status(STATUS_REMOTE_BACKUP, 1));
    // The bulk data is waited for on its own, since the status of the backup does not show that
    // the data has been handed on too.
    ASSERT_TRUE(h.wait([&] { return !h.bulk().empty(); }));
    EXPECT_EQ(h.bulk().front(), (std::vector<uint8_t>{0x0a, 0x0b, 0x0c}));
    h.source().pos_backup(&b);
    EXPECT_EQ(request(*recorder, "pos_backup").number("value_32"), 42);
    EXPECT_TRUE(h.wait_status(STATUS_POS_BACKUP, 1));
    h.source().event_search(&b);
    l = request(*recorder, "event_search");
    EXPECT_EQ(l.number("to_clock"), 10203);
    // An event search takes the same structure but sends only its time span, so the value fields
    // filled in above must be absent.
    EXPECT_FALSE(l.has("value_64"));
    EXPECT_TRUE(h.wait_status(STATUS_EVENT_SEARCH, 1));

    _S_UPGRADE_INFO info{};
    info.kind = 2;
    info.version[0] = 1;
    info.version[3] = 4;
    info.value_1 = 11;
    info.value_2 = 12;
    std::vector<uint8_t> image(3000000);
    // A pattern that changes from byte to byte lets the checksum below notice a piece that is
    // lost, repeated or out of place. Its first four bytes are 00, 07, 0e and 15.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    info.image_length = static_cast<uint32_t>(image.size());
    EXPECT_FALSE(h.source().upgrade_firmware(image.data(), nullptr, 0));
    EXPECT_TRUE(h.source().upgrade_firmware(image.data(), &info, 1));  // check only: nothing sent
    EXPECT_TRUE(h.source().upgrade_firmware(image.data(), &info, 0));
    l = request(*recorder, "upgrade");
    EXPECT_EQ(recorder->requests("upgrade").size(), 1u);
    EXPECT_EQ(l.number("image_length"), 3000000);
    // The version travels as ten bytes, shown as twenty hex digits: the 1 at index 0 is the first
    // pair and the 4 at index 3 the fourth.
    EXPECT_EQ(l.text("version"), "01000004000000000000");
    EXPECT_EQ(l.number("value_2"), 12);
    EXPECT_EQ(l.text("image").substr(0, 8), "00070e15");
    boost::crc_32_type crc;
    crc.process_bytes(image.data(), image.size());
    EXPECT_EQ(l.number("image_crc"), crc.checksum());  // sent whole
    EXPECT_TRUE(h.wait_status(STATUS_UPGRADE_OR_NOTICE, 1));
}

// The upgrade request is built in 3,145,728 bytes: 40 header bytes and 27 of fields around the
// image leave at most 3,145,661 for the image. A request that cannot be built is not sent and
// not reported sent; the check-only call sends nothing and says yes.
TEST(TalvexRequests, AnUpgradeIsReportedSentOnlyWhenItGoesOut) {
    constexpr size_t kBuildBuffer = 3145728;
    constexpr size_t kLargestImage = kBuildBuffer - 40 - 27;
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    // One byte longer than the largest image that fits, so the rows over the limit point at real
    // memory for the whole length they claim.
    std::vector<uint8_t> image(kLargestImage + 1);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    struct row {
        const char* what;
        bool null_image;
        size_t length;
        int check_only;
        bool result;
        bool sent;
    };
    // The one row that is sent comes last, so the rows before it also show that a refused upgrade
    // does not keep a later one from going out.
    for (const row& r :
         {row{"one byte over the limit", false, kLargestImage + 1, 0, false, false},
          row{"no image, a length", true, 16, 0, false, false},
          row{"check only, over the limit", false, kLargestImage + 1, 1, true, false},
          row{"the limit", false, kLargestImage, 0, true, true}}) {
        SCOPED_TRACE(r.what);
        _S_UPGRADE_INFO info{};
        info.kind = 3;
        info.image_length = static_cast<uint32_t>(r.length);
        const size_t before = recorder->requests("upgrade").size();
        EXPECT_EQ(
            h.source().upgrade_firmware(r.null_image ? nullptr : image.data(), &info, r.check_only),
            r.result);
        // The fence makes the check for nothing sent meaningful: an upgrade sent by the call above
        // would have been logged before the fence was.
        EXPECT_EQ(count_after_sync(h, *recorder, "upgrade"), before + (r.sent ? 1 : 0));
    }
    const auto sent = recorder->requests("upgrade");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number("image_length"), static_cast<long long>(kLargestImage));
    boost::crc_32_type crc;
    // Runs over the length that was sent and not over image.size(), which is one byte more.
    crc.process_bytes(image.data(), kLargestImage);
    EXPECT_EQ(sent[0].number("image_crc"), crc.checksum());  // whole
}

TEST(TalvexRequests, TalkAudioIsGatheredAndSentInBlocks) {
    auto recorder = start_recorder();
    source_harness h;
    ASSERT_TRUE(h.logged_in(recorder->port()));
    std::vector<uint8_t> block(600);
    for (int i = 0; i < 3; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(i + 1));
        h.source().send_talk_audio(0, 0, 0, block.data(), static_cast<uint32_t>(block.size()));
    }
    // 1200 bytes gathered: the third call sent them and kept its own 600.
    log_line l = request(*recorder, "stream_data");
    EXPECT_EQ(l.number("chunk_type"), 3);
    EXPECT_EQ(l.number("chunk_length"), 0);
    EXPECT_EQ(l.number("channel"), 255);
    EXPECT_EQ(l.number("data_length"), 1200);
    // The text has two hex digits per byte, so position 1198 is byte 599, the last of the first
    // block, and the next pair is the first byte of the second. The blocks were joined in order
    // without a gap.
    EXPECT_EQ(l.text("data").substr(1198, 4), "0102");
    // 600 kept + 1448 fit; the rest of an oversized block is cut, never written past the end.
    std::vector<uint8_t> big(5000, 9);
    h.source().send_talk_audio(0, 0, 0, big.data(), static_cast<uint32_t>(big.size()));
    // Gathered audio leaves only when a later call finds enough of it, so these ten bytes are
    // there to push out the full 2048.
    h.source().send_talk_audio(0, 0, 0, block.data(), 10);
    l = request(*recorder, "stream_data", 2);
    EXPECT_EQ(l.number("data_length"), 2048);
    EXPECT_EQ(l.text("data").substr(0, 2), "03");
    EXPECT_EQ(l.text("data").substr(2 * 2047, 2), "09");
}

TEST(TalvexRequests, NothingIsSentUnlessConnected) {
    // No recorder is started and no login is made, so each call below meets a source without a
    // connection.
    source_harness h;
    h.source().request_dvr_info();
    h.source().close_audio(9);
    h.source().search_play(0, 1, 20240101, 0, false);
    // The search above was not sent, so it must not start a wait, which no answer could ever end.
    EXPECT_FALSE(h.source().is_waiting_packet(0));
    _S_UPGRADE_INFO info{};
    // Even the check-only call, which says yes on an open connection, is refused here.
    EXPECT_FALSE(h.source().upgrade_firmware(nullptr, &info, 1));
    EXPECT_EQ(h.source().get_month_records(20240101), 0u);
    _S_REC_TIME_RANGE range;
    h.source().get_record_range(&range);
    EXPECT_EQ(range.first_date, 0);
    EXPECT_EQ(range.last_time, 0);
    // Without any information from a recorder a channel counts as active, while the getters above
    // give zeros.
    EXPECT_TRUE(h.source().is_channel_active(3));
    EXPECT_EQ(h.source().get_site_option(), 0);
}
