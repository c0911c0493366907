// Every reply, notice and stream-data message against the fields the independent
// Python decoder reads from the same bytes, and the rules for replies kept between
// messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/qev_decode.h"
#include "support/qev_golden.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;

namespace {
const qev_golden_item& reply(const std::string& name) {
    return qev_golden_named("reply", name);
}

int parse(qx::QEV_HDR_PACKET& p, const qev_golden_item& g) {
    return p.parse(g.bytes.data(), static_cast<int>(g.bytes.size()));
}
}  // namespace

TEST(QevReplies, EveryReplyDecodesAsTheIndependentDecoderSays) {
    const auto replies = qev_golden_of("reply");
    ASSERT_GT(replies.size(), 150u);
    for (const qev_golden_item* g : replies) {
        SCOPED_TRACE(g->name);
        field_list decoded;
        qev_decode(g->bytes.data(), g->bytes.size(), decoded);
        EXPECT_EQ(decoded.values, g->fields);
    }
}

TEST(QevReplies, DayTableRowsWithoutAnEntryReadZero) {
    qx::REPLY_QEV_RECORDEDINFO_DAY day;
    ASSERT_EQ(parse(day, reply("day_5_and_0")), 12 + 1 + 2 * 1441);
    for (int c = 0; c < qx::kChannels; ++c) {
        const uint8_t* row = day.row(c);
        const bool any = std::any_of(row, row + qx::kDayMinutes, [](uint8_t b) { return b; });
        EXPECT_EQ(any, c == 0 || c == 5) << "channel " << c;
    }
    // A fresh parse clears what an earlier one filled.
    ASSERT_EQ(parse(day, reply("day_count_0")), 13);
    EXPECT_TRUE(std::all_of(day.table.begin(), day.table.end(), [](uint8_t b) { return !b; }));
    // Channel 20 is skipped, the entry after it still lands.
    ASSERT_GT(parse(day, reply("day_channel_20")), 0);
    EXPECT_EQ(day.row(2)[1], 0);  // the minutes of channel 2: 4 0 1 2 3 4 ...
    EXPECT_EQ(day.row(2)[0], 4);
}

TEST(QevReplies, RecorderInformationKeepsEntriesALaterReplyDoesNotFill) {
    qx::REPLY_QEV_DVR_INFO kept;
    ASSERT_GT(parse(kept, reply("dvr_three_channels")), 0);
    ASSERT_EQ(kept.channels_decoded, 3);
    EXPECT_EQ(kept.channels[2].name.size(), 255u);
    EXPECT_TRUE(kept.channels[1].has_ptz());
    EXPECT_EQ(kept.channels[1].state(), 0);
    EXPECT_EQ(kept.network.text_a, "abcde");
    EXPECT_TRUE(kept.network.text_b.empty());

    // A reply whose third entry is cut short: two entries replace, the third stays.
    qx::REPLY_QEV_DVR_INFO fresh = kept;
    ASSERT_GT(parse(fresh, reply("dvr_third_channel_cut")), 0);
    EXPECT_EQ(fresh.channels_decoded, 2);
    EXPECT_EQ(fresh.channels[2].name, kept.channels[2].name);
    kept = fresh;

    // A reply whose fixed part does not fit is dropped; the kept one is untouched.
    fresh = kept;
    EXPECT_EQ(parse(fresh, reply("dvr_fixed_only")), -1);
    EXPECT_EQ(kept.channels_decoded, 2);
    EXPECT_EQ(kept.signal_type, 1);

    // Seventeen announced, sixteen decoded.
    qx::REPLY_QEV_DVR_INFO many;
    ASSERT_GT(parse(many, reply("dvr_count_17")), 0);
    EXPECT_EQ(many.channel_count, 17);
    EXPECT_EQ(many.channels_decoded, 16);
    EXPECT_EQ(many.channels[15].name, "c15");
}

TEST(QevReplies, FirmwareUnderEightBytesIsDropped) {
    qx::REPLY_QEV_FW_INFO fw;
    ASSERT_EQ(parse(fw, reply("fw_varlo")), 20);
    EXPECT_EQ(fw.value_0, 0x1234);  // host order on the wire
    EXPECT_EQ(fw.model, qx::kModelVarlo);
    EXPECT_EQ(fw.value_3, 7);
    EXPECT_EQ(parse(fw, reply("fw_short")), -1);
}

TEST(QevReplies, ChannelBytesOutsideTheTablesNameNoChannel) {
    for (const char* name : {"open_empty_body", "open_channel_16", "open_channel_255"}) {
        const auto& g = reply(name);
        EXPECT_EQ(qx::reply_channel(g.bytes.data(), g.bytes.size()), -1) << name;
    }
    const auto& ok = reply("open_ok");
    EXPECT_EQ(qx::reply_channel(ok.bytes.data(), ok.bytes.size()), 3);
    // The header's length bounds the body even when more bytes follow.
    std::vector<uint8_t> longer = reply("open_empty_body").bytes;
    longer.push_back(5);
    EXPECT_EQ(qx::reply_channel(longer.data(), longer.size()), -1);
}

TEST(QevReplies, StreamDataViewsItsPayloadInTheMessage) {
    const auto& g = reply("stream_data_key_0x81");
    qx::REPLY_DATA data;
    ASSERT_EQ(data.parse(g.bytes.data(), static_cast<int>(g.bytes.size())),
              static_cast<int>(g.bytes.size()));
    EXPECT_EQ(data.channel, 3);
    EXPECT_EQ(data.kind, qx::UNIT_DATA);
    EXPECT_EQ(data.data_unit.payload, g.bytes.data() + 14 + 11);
    EXPECT_EQ(data.data_unit.payload_length, 40u);
    EXPECT_TRUE(data.data_unit.key_frame());
    EXPECT_EQ(data.data_unit.stream_number(), 1);
}

TEST(QevReplies, RecorderInformationRecordTakesOnlyTheQevFields) {
    qx::REPLY_QEV_DVR_INFO dvr;
    ASSERT_GT(parse(dvr, reply("dvr_three_channels")), 0);
    const uint32_t ptz = qx::ptz_channels(dvr);
    EXPECT_EQ(ptz, 1u << 1);

    struct row {
        const char* firmware;  // golden reply, or null for none
        const char* block_1;   // expected text, or null for untouched
    };
    const row rows[] = {{nullptr, nullptr}, {"fw_varlo", "Varlo"}, {"fw_aprenn", "Aprenn"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.firmware ? r.firmware : "no firmware reply");
        qx::REPLY_QEV_FW_INFO fw;
        if (r.firmware) {
            ASSERT_GT(parse(fw, reply(r.firmware)), 0);
        }
        _S_DVR_INFO out;
        std::memset(&out, 0xAB, sizeof out);
        qx::fill_dvr_info(dvr, ptz, r.firmware ? &fw : nullptr, out);
        if (r.block_1) {
            EXPECT_EQ(std::memcmp(out.block_1, r.block_1, std::strlen(r.block_1) + 1), 0);
        } else {
            EXPECT_EQ(out.block_1[0], 0xAB);
        }
        EXPECT_EQ(out.block_2[0], 0xAB);
        EXPECT_EQ(out.block_2[1], 3);
        EXPECT_EQ(out.block_2[2], 2);
        EXPECT_EQ(out.block_2[3], 1);
        EXPECT_EQ(out.block_2[4], 0xAB);
        EXPECT_EQ(out.value_1, 0xABAB);
        EXPECT_EQ(out.channel_count, 3);
        EXPECT_EQ(out.model, 0x21);
        EXPECT_EQ(out.ptz_mask, 2u);
        EXPECT_EQ(out.values[0], 0xABABABABu);
        EXPECT_EQ(out.values[1], 0x0203u);
        EXPECT_EQ(out.values[2], 0x0203u);
        EXPECT_EQ(out.signal_type, 1);
        EXPECT_EQ(out.bytes[0], 0xAB);
        // States 1, 0, 2 and thirteen entries never filled: all but channel 0.
        EXPECT_EQ(out.value_2, 0xFFFEu);
    }
}
