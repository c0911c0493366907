// The talvex network site's forwarding and constant operations, with and without a source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/factories.h"
#include "media/codec_a.h"
#include "support/site_defaults_table.h"
#include "support/talvex_site_rig.h"
#include "talvex/talvex_kinds.h"

namespace {

using rig = talvex_site_rig;

// One row of the table that two tests share. The list in calls must match the source's log
// exactly, in order and length, so an empty list says the operation must leave the source
// untouched. The test without a source runs act alone and ignores calls.
struct forward_case {
    const char* name;
    std::function<void(i_site*)> act;
    std::vector<std::string> calls;  // what the source sees
};

// Sets the date because that is what the expected strings of the backup and search cases show.
_S_BACKUP_REQUEST request_from(int date) {
    _S_BACKUP_REQUEST r;
    r.from_date = date;
    return r;
}

// The buffers are static because the lambdas run after this function has returned and name them
// without a capture. They are shared by all rows and by both tests, so what one call writes stays
// there for the next; no row checks their contents.
std::vector<forward_case> forward_cases() {
    static uint8_t table[kDayTableBytes];
    static uint8_t camera[kCameraInfoBytes];
    static uint32_t record_status[kRecordStatusWords];
    static _S_DVR_INFO dvr;
    static _S_REC_TIME_RANGE range;
    static _S_BACKUP_REQUEST backup = request_from(20240102);
    static _S_UPGRADE_INFO upgrade;
    // The length handed over is in bytes, sizeof speech = 320, not the 160 samples. At 3 bits a
    // sample that gives 480 bits, the 60 bytes in the expected string.
    static int16_t speech[160];
    return {
        {"reserved6", [](i_site* s) { s->reserved6(); }, {}},
        {"request_month_records",
         [](i_site* s) { s->request_month_records(20240301); },
         {"request_month_records 20240301"}},
        {"get_month_records",
         [](i_site* s) { s->get_month_records(20240301); },
         {"get_month_records 20240301"}},
        {"request_month_pos",
         [](i_site* s) { s->request_month_pos(20240301); },
         {"request_month_pos 20240301"}},
        {"get_month_pos",
         [](i_site* s) { s->get_month_pos(20240301); },
         {"get_month_pos 20240301"}},
        {"request_day_timetable",
         [](i_site* s) { s->request_day_timetable(20240309); },
         {"request_day_timetable 20240309"}},
        {"get_day_timetable",
         [](i_site* s) { s->get_day_timetable(20240309, table); },
         {"get_day_timetable 20240309"}},
        {"ptz_command", [](i_site* s) { s->ptz_command(3, 7, 2); }, {"ptz_command 3 7 2"}},
        {"relay_command", [](i_site* s) { s->relay_command(1); }, {"relay_command 1"}},
        {"reboot", [](i_site* s) { s->reboot(); }, {"reboot"}},
        {"get_camera_info", [](i_site* s) { s->get_camera_info(camera); }, {"get_camera_info"}},
        {"set_channels", [](i_site* s) { s->set_channels(9); }, {"set_channels 9"}},
        {"ptz_preset", [](i_site* s) { s->ptz_preset(2, 1, 5); }, {"ptz_preset 2 1 5"}},
        {"request_dvr_info", [](i_site* s) { s->request_dvr_info(); }, {"request_dvr_info"}},
        {"get_dvr_info", [](i_site* s) { s->get_dvr_info(&dvr); }, {"get_dvr_info"}},
        {"upgrade_firmware",
         [](i_site* s) { s->upgrade_firmware(nullptr, &upgrade, 1); },
         {"upgrade_firmware 1"}},
        {"request_record_range",
         [](i_site* s) { s->request_record_range(); },
         {"request_record_range"}},
        {"get_record_range", [](i_site* s) { s->get_record_range(&range); }, {"get_record_range"}},
        {"remote_backup", [](i_site* s) { s->remote_backup(&backup); }, {"remote_backup 20240102"}},
        {"pos_backup", [](i_site* s) { s->pos_backup(&backup); }, {"pos_backup 20240102"}},
        {"event_search", [](i_site* s) { s->event_search(&backup); }, {"event_search 20240102"}},
        {"two_way_audio", [](i_site* s) { s->two_way_audio(1); }, {"two_way_audio 1"}},
        {"request_record_status",
         [](i_site* s) { s->request_record_status(); },
         {"request_record_status"}},
        {"get_record_status",
         [](i_site* s) { s->get_record_status(record_status); },
         {"get_record_status"}},
        {"panic", [](i_site* s) { s->panic(1); }, {"panic 1"}},
        {"open_audio", [](i_site* s) { s->open_audio(0x6); }, {"open_audio 0x6"}},
        {"close_audio", [](i_site* s) { s->close_audio(0x2); }, {"close_audio 0x2"}},
        {"send_talk_audio",
         [](i_site* s) { s->send_talk_audio(1, 2, 3, speech, sizeof speech); },
         {"send_talk_audio 1 2 3 60"}},  // 160 samples at 3 bits each
        {"play_from_frame", [](i_site* s) { s->play_from_frame(0, 1); }, {}},
        {"get_frame_position",
         [](i_site* s) {
             // Locals are enough here, since the call ends before the lambda does. What it writes
             // is not looked at; the row only shows that the source is not asked.
             uint8_t position[16];
             int64_t offset = 0;
             s->get_frame_position(position, &offset);
         },
         {}},
        {"set_free_run", [](i_site* s) { s->set_free_run(); }, {}},
        {"clear_free_run", [](i_site* s) { s->clear_free_run(); }, {}},
        {"set_channel_value", [](i_site* s) { s->set_channel_value(3, 4); }, {}},
        {"set_audio_channel", [](i_site* s) { s->set_audio_channel(2); }, {}},
        {"clear_buffer", [](i_site* s) { s->clear_buffer(-1); }, {}},
        {"pause_display", [](i_site* s) { s->pause_display(true, -1, true); }, {}},
        {"seek on a live connection", [](i_site* s) { s->seek(20240309, 120000, false); }, {}},
        {"get_current_day_timetable on a live connection",
         [](i_site* s) { s->get_current_day_timetable(table); },
         {}},
        {"channel arguments out of range",
         [](i_site* s) {
             // 16 is the first index past channels 0 to 15, and -3 lies below them. Shifting a
             // 32-bit mask by 32 or more is undefined in C++, so indices such as 32, 40 and 99
             // must be turned away before they are used as a shift count.
             s->clear_buffer(16);
             s->pause_display(true, 40, true);
             s->set_channel_value(-3, 1);
             // An index out of range answers like a channel that is not open. These checks sit in
             // the lambda, so they run in both tests, with a source and without one.
             EXPECT_TRUE(s->is_channel_closed(32));
             EXPECT_FALSE(s->is_ptz_enabled(99));
         },
         {}},
    };
}

// Runs every case on a site whose source was opened; compares what the source saw.
TEST(TalvexSiteForwarding, EachOperationReachesTheSource) {
    // A fresh rig for each row keeps the state left by one operation, such as a moved day or a set
    // mask, out of the next.
    for (const auto& c : forward_cases()) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        r.open();
        // Drops what opening the site logged, so the comparison below sees the calls of this row
        // alone.
        r.state->forget();
        c.act(r.site.get());
        EXPECT_EQ(r.state->take(), c.calls) << c.name;
    }
}

// The same operations on a site without a source: nothing happens, and the
// queries give the fixed defaults.
TEST(TalvexSiteForwarding, WithoutSourceEveryOperationIsANoOp) {
    // Covers two ways to have no source: a site that was never initialized, and one whose
    // initialization got none.
    for (bool initialized : {false, true}) {
        rig r(rig::pipelines::fake, rig::ticks::manual);
        // Has to come before open, which would otherwise give the site a source.
        r.make_no_source = true;
        if (initialized) r.open();
        // Here all rows run one after another on the same site, and the single check of the empty
        // log at the end covers them together.
        for (const auto& c : forward_cases()) c.act(r.site.get());
        // Without a source this must neither make a pipeline nor mark a channel open; the made
        // count of 0 and the closed channel 0 below check both.
        r.site->open_video(0xf);
        r.site->search_play(0, 1, 20240309, 0, false);
        EXPECT_EQ(r.made_count(), 0);
        expect_no_source_defaults(r.site.get());
        _S_UPGRADE_INFO upgrade{};
        EXPECT_FALSE(r.site->upgrade_firmware(nullptr, &upgrade, 0)) << "nothing was sent";
        EXPECT_TRUE(r.site->is_all_empty());
        EXPECT_TRUE(r.site->is_channel_closed(0));
        EXPECT_EQ(r.site->get_user_flag(), 0);
        EXPECT_TRUE(r.site->get_clock().is_not_a_date_time());
        EXPECT_TRUE(r.state->take().empty()) << "initialized " << initialized;
    }
}

// The answers are planted in the fake after open, so a site that kept copies from the time of
// opening would fail.
TEST(TalvexSiteForwarding, QueriesGiveTheSourcesAnswers) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.state->state.store(SOURCE_CONNECTING);
    r.state->closed.store(true);
    r.state->site_option.store(7);
    r.state->month_records.store(0x81);
    r.state->month_pos.store(0x3);
    r.state->upgrade_result.store(false);
    EXPECT_EQ(r.site->get_state(), SOURCE_CONNECTING);
    EXPECT_TRUE(r.site->is_closed());
    EXPECT_EQ(r.site->get_site_option(), 7);
    EXPECT_EQ(r.site->get_month_records(20240301), 0x81u);
    EXPECT_EQ(r.site->get_month_pos(20240301), 0x3u);
    EXPECT_FALSE(r.site->upgrade_firmware(nullptr, nullptr, 0));
    // Nothing is planted for these three. Play mode is 0 on this live connection, while a playback
    // connection starts at -1.
    EXPECT_EQ(r.site->reserved54(), 0);
    EXPECT_EQ(r.site->get_play_mode(), 0);
    EXPECT_EQ(r.site->get_speed(), 1);
    // Only the low eight bits are kept: 0x1ff comes back as 0xff.
    r.site->set_user_flag(0x1ff);
    EXPECT_EQ(r.site->get_user_flag(), 0xff);
}

// The source allows PTZ on 0x5, channels 0 and 2, and the site has 0x6 open, channels 1 and 2.
// Only channel 2 is in both masks.
TEST(TalvexSiteForwarding, PtzNeedsBothTheSourceMaskAndAnOpenChannel) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    r.state->ptz_channels.store(0x5);
    r.site->open_video(0x6);
    EXPECT_FALSE(r.site->is_ptz_enabled(0));  // PTZ, not open
    EXPECT_FALSE(r.site->is_ptz_enabled(1));  // open, no PTZ
    EXPECT_TRUE(r.site->is_ptz_enabled(2));
}

// The flag is checked before and after it changes, so neither a constant answer nor one remembered
// from the first query would pass.
TEST(TalvexSiteForwarding, WaitingPacketIsForwarded) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    EXPECT_FALSE(r.site->is_waiting_packet());
    r.state->waiting.store(true);
    EXPECT_TRUE(r.site->is_waiting_packet());
}

// A playback site keeps a current day. It starts as the date of the connection and moves when
// another day's table is requested; the query without a date argument asks the source for that
// day.
TEST(TalvexSiteForwarding, CurrentDayTableOnPlaybackConnections) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open(true, 20240309);
    std::vector<uint8_t> table(kDayTableBytes, 0);
    r.state->forget();
    r.site->get_current_day_timetable(table.data());
    EXPECT_EQ(r.state->take(), std::vector<std::string>{"get_day_timetable 20240309"});
    // The remainder of 20240309 by 7 is 5, so the first byte must be 6. The added 1 keeps the
    // expected byte from being 0, which is what the table was filled with, so an unwritten table
    // fails.
    EXPECT_EQ(table[0], 20240309 % 7 + 1);

    r.site->request_day_timetable(20240310);  // becomes the current day
    // Forgets the request just made, leaving only the lookup to compare.
    r.state->forget();
    r.site->get_current_day_timetable(table.data());
    EXPECT_EQ(r.state->take(), std::vector<std::string>{"get_day_timetable 20240310"});
}

// Lengths go in as bytes of 16-bit samples. 640 bytes are 320 samples, 960 bits or 120 bytes once
// coded; 3200 bytes are 1600 samples and give 600 bytes.
TEST(TalvexSiteForwarding, TalkAudioIsEncodedAsG726At24k) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    r.open();
    std::vector<int16_t> small(320, 1000), large(1600, -2000);
    r.site->send_talk_audio(4, 5, 6, small.data(), 640);
    r.site->send_talk_audio(4, 5, 6, large.data(), 3200);  // grows the buffer
    EXPECT_EQ(r.state->count("send_talk_audio 4 5 6 120"), 1);
    EXPECT_EQ(r.state->count("send_talk_audio 4 5 6 600"), 1);
    // A fresh encoder fed the same two blocks gives the same bytes for the last.
    i_codec_a* encoder = nullptr;
    create_codec_a(&encoder, 0);
    encoder->open(AUDIO_G726_24);
    std::vector<uint8_t> out;
    // G.726 adapts to the samples before, so the bytes of the large block depend on the small one.
    // Both must be encoded in this order, and the match also shows that the site keeps one encoder
    // across calls.
    for (auto* block : {&small, &large}) {
        // Refilled for each block, so only the last result is left for the comparison. Two bytes a
        // sample is more than the 3 bits a sample needs.
        out.assign(block->size() * 2, 0);
        _S_CODEC_A_DATA request;
        request.input = reinterpret_cast<const uint8_t*>(block->data());
        request.input_length = static_cast<int32_t>(block->size() * 2);
        request.output = out.data();
        encoder->encode(&request);
        // Cuts the buffer to the coded length; the unused tail would make the vectors differ.
        out.resize(request.output_length);
    }
    encoder->close();
    release_codec_a(&encoder);
    std::lock_guard<std::mutex> hold(r.state->lock);
    EXPECT_EQ(r.state->talk, out);
}

// Takes the steps one by one, because the callback has to be set before initialize. A status
// raised later by the source must then not reach it.
TEST(TalvexSiteForwarding, StatusCallbackBeforeInitializeIsNotStored) {
    rig r(rig::pipelines::fake, rig::ticks::manual);
    int seen = 0;
    r.site->set_status_callback([&](_S_RESULT*) { ++seen; }, nullptr);
    r.site->initialize(nullptr, 0);
    _S_CONNECT_INFO info;
    r.site->open(&info);
    // The status is raised on the source's I/O thread, through the handler that the site gave the
    // source.
    r.source.load()->run_on_io([&] {
        _S_RESULT result;
        r.source.load()->status(&result);
    });
    EXPECT_EQ(seen, 0);
}

// Goes through the public factory instead of the rig. Registration must come first so that the
// factory knows the kind, and the cast then proves which class it made. The new site was never
// initialized, so it must give the defaults of a site without a source.
TEST(TalvexSiteKinds, CreateSiteKind2MakesATalvexNetworkSite) {
    register_talvex_kinds();
    i_site* site = nullptr;
    EXPECT_TRUE(create_site(&site, SITE_TALVEX_NETWORK));
    ASSERT_NE(site, nullptr);
    EXPECT_NE(dynamic_cast<c_talvex_network_site*>(site), nullptr);
    expect_no_source_defaults(site);
    EXPECT_TRUE(release_site(&site));
}

}  // namespace
