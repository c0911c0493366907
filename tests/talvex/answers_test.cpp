// Every answer, event notice and stream chunk against the golden messages of the
// independent Python encoder, in each byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "support/talvex_decode.h"
#include "support/talvex_golden.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

namespace {
// The command each golden answer must carry.
const std::map<std::string, uint32_t> kAnswerCommands = {
    {"login", tx::answer_code(tx::CMD_LOGIN)},
    {"login_ok", tx::answer_code(tx::CMD_LOGIN)},
    {"open_video", tx::answer_code(tx::CMD_OPEN_VIDEO)},
    {"open_audio", tx::answer_code(tx::CMD_OPEN_AUDIO)},
    {"close_video", tx::answer_code(tx::CMD_CLOSE_VIDEO)},
    {"close_audio", tx::answer_code(tx::CMD_CLOSE_AUDIO)},
    {"search_play", tx::answer_code(tx::CMD_SEARCH_PLAY)},
    {"ptz", tx::answer_code(tx::CMD_PTZ)},
    {"two_way", tx::answer_code(tx::CMD_TWO_WAY)},
    {"reboot", tx::answer_code(tx::CMD_REBOOT)},
    {"month_records", tx::answer_code(tx::CMD_REC_INFO_MONTH)},
    {"month_pos", tx::answer_code(tx::CMD_POS_INFO_MONTH)},
    {"day_table", tx::answer_code(tx::CMD_REC_TIME_TABLE)},
    {"record_range", tx::answer_code(tx::CMD_REC_INFO_TIME)},
    {"dvr_info", tx::answer_code(tx::CMD_DVR_INFO)},
    {"record_status", tx::answer_code(tx::CMD_REC_STATUS_INFO)},
    {"camera_info", tx::answer_code(tx::CMD_CAMERA_INFO)},
    {"event", tx::CMD_EVENT},
    {"remote_backup", tx::answer_code(tx::CMD_REMOTE_BACKUP)},
    {"pos_backup", tx::answer_code(tx::CMD_POS_BACKUP)},
    {"event_search", tx::answer_code(tx::CMD_EVENT_SEARCH)},
    {"bulk_empty", tx::answer_code(tx::CMD_REMOTE_BACKUP)},
    {"bulk_negative", tx::answer_code(tx::CMD_EVENT_SEARCH)},
    {"upgrade", tx::answer_code(tx::CMD_UPGRADE)},
    {"alive", tx::answer_code(tx::CMD_ALIVE)},
};

// Decodes each message and compares the whole field map, so a field the decoder leaves out fails
// the test just as a wrong value does. The trace names the message and its byte order, since one
// loop covers them all.
void expect_decodes(const std::vector<const golden_message*>& messages) {
    for (const golden_message* g : messages) {
        SCOPED_TRACE(g->name + " flag " + std::to_string(g->flag));
        field_list decoded;
        const int consumed = talvex_decode(g->bytes.data(), g->bytes.size(), decoded);
        // A copy, because the entry "consumed" is taken out of it below and the golden messages
        // are shared by the tests.
        auto expected = g->fields;
        const auto c = expected.find("consumed");
        // "consumed" is the return value a message expects, not a decoded field, so it must go
        // before the maps are compared. A message without it has to be consumed to its last byte.
        if (c != expected.end()) {
            EXPECT_EQ(consumed, std::stoi(c->second));
            expected.erase(c);
        } else {
            EXPECT_EQ(consumed, static_cast<int>(g->bytes.size()));
        }
        EXPECT_EQ(decoded.values, expected);
    }
}
}  // namespace

TEST(TalvexAnswers, EveryAnswerDecodesInByteOrders0And1) {
    const auto answers = golden_of("answer");
    // One message per name in each of two byte orders: the 25 names of the table make 50. A new
    // golden answer needs its row in the table, or this count fails.
    ASSERT_EQ(answers.size(), 2 * kAnswerCommands.size());
    for (const golden_message* g : answers) {
        SCOPED_TRACE(g->name);
        // Stops at a name missing from the table, where at() below would throw instead of naming
        // the message.
        ASSERT_EQ(kAnswerCommands.count(g->name), 1u);
        EXPECT_EQ(tx::message_command(g->bytes.data(), g->bytes.size()),
                  kAnswerCommands.at(g->name));
    }
    expect_decodes(answers);
}

TEST(TalvexAnswers, EveryChunkDecodesInByteOrders0To2) {
    const auto chunks = golden_of("chunk");
    // A fixed count, so that a golden set that came up short cannot pass by giving the loop less
    // to check. It changes whenever a golden chunk is added.
    ASSERT_EQ(chunks.size(), 21u);
    expect_decodes(chunks);
}

TEST(TalvexAnswers, Flag2HasALittleEndianHeaderAndBigEndianChunks) {
    const golden_message& g = golden_named("chunk", "video_frame", 2);
    // Covers the reads below, the last of which is byte 58 (45 + 10 + 3).
    ASSERT_GT(g.bytes.size(), 60u);
    EXPECT_EQ(g.bytes[0], 2);
    // Low byte first: bytes 2C 01 would read as 300, right for a message of 340 bytes with its
    // 40-byte header. Only two bytes of the length are read, enough while the rest stays under
    // 65536.
    EXPECT_EQ(g.bytes[28] | g.bytes[29] << 8, static_cast<int>(g.bytes.size() - 40));
    // Data length 100 at chunk offset 10, big-endian.
    EXPECT_EQ(golden_hex(g.bytes.data() + 45 + 10, 4), "00000064");
}

TEST(TalvexAnswers, RecorderInformationKeepsTheTwoByteValueAsReceived) {
    // The same expectations serve both byte orders: the numbers must come out equal, and the
    // two-byte value must keep its bytes in place.
    for (int flag : {0, 1}) {
        tx::ANS_TALVEX_DVR_INFO answer;
        const golden_message& g = golden_named("answer", "dvr_info", flag);
        ASSERT_GT(answer.parse(g.bytes.data(), static_cast<int>(g.bytes.size())), 0);
        const _S_DVR_INFO info = answer.to_record();
        uint8_t value[2];
        // Compared as bytes in memory, not as a number: a decoder that swapped this value for one
        // of the flags would give 34 12 there.
        std::memcpy(value, &info.value_1, 2);
        EXPECT_EQ(value[0], 0x12);
        EXPECT_EQ(value[1], 0x34);
        EXPECT_EQ(info.signal_type, 1);
        EXPECT_EQ(info.ptz_mask, 0x0000F00Fu);
        EXPECT_EQ(info.channel_count, 16);
        EXPECT_EQ(info.values[2], 0xCAFEBABEu);
        EXPECT_EQ(info.bytes[0], 7);
        EXPECT_EQ(info.value_2, 0x55667788u);
    }
}

TEST(TalvexAnswers, AReusedAnswerObjectHoldsOnlyTheNewParts) {
    // The source decodes every new answer of some kinds into one kept object.
    tx::ANS_TALVEX_LOGIN_PACKET answer;
    // The message with extra parts has to come first; in the other order nothing could be left
    // over for the second parse to clear.
    const golden_message& with_extra = golden_named("answer", "login", 1);
    const golden_message& without = golden_named("answer", "login_ok", 1);
    ASSERT_GT(answer.parse(with_extra.bytes.data(), static_cast<int>(with_extra.bytes.size())), 0);
    EXPECT_EQ(answer.extra.size(), 2u);
    ASSERT_GT(answer.parse(without.bytes.data(), static_cast<int>(without.bytes.size())), 0);
    EXPECT_TRUE(answer.extra.empty());
    EXPECT_EQ(answer.result, 0u);

    tx::TRANSFERRED_TALVEX_DATA_PACKET data;
    const golden_message& video = golden_named("chunk", "video_frame", 1);
    const golden_message& small = golden_named("chunk", "video_frame_channel_20", 1);
    ASSERT_GT(data.parse(video.bytes.data(), static_cast<int>(video.bytes.size())), 0);
    // The second chunk carries two bytes of data and no extra, so anything appended to the first
    // chunk's data, or kept from it, shows in the sizes below.
    ASSERT_GT(data.parse(small.bytes.data(), static_cast<int>(small.bytes.size())), 0);
    EXPECT_EQ(data.video.data.size(), 2u);
    EXPECT_TRUE(data.video.extra.empty());
}

TEST(TalvexAnswers, DecodedPartsAreCopies) {
    std::vector<uint8_t> bytes = golden_named("chunk", "audio_block", 0).bytes;
    tx::TRANSFERRED_TALVEX_DATA_PACKET data;
    ASSERT_GT(data.parse(bytes.data(), static_cast<int>(bytes.size())), 0);
    const auto kept = data.audio.data;
    // Overwrites the message before giving up its memory: shrink_to_fit is only a request, so the
    // fill makes a decoded part that still pointed here differ even if the block stays.
    std::fill(bytes.begin(), bytes.end(), 0xFF);
    bytes.clear();
    bytes.shrink_to_fit();
    EXPECT_EQ(data.audio.data, kept);
    EXPECT_EQ(data.audio.data.size(), 80u);
}

TEST(TalvexAnswers, AnInPlaceParseReadsTheSameFieldsAndPointsIntoTheMessage) {
    // The receive path parses stream data in place: the same decode as the copying parse,
    // with the payload where it lies in the message.
    for (const golden_message* g : golden_of("chunk")) {
        SCOPED_TRACE(g->name + " flag " + std::to_string(g->flag));
        const uint8_t* m = g->bytes.data();
        const int n = static_cast<int>(g->bytes.size());
        field_list copied, viewed;
        const int consumed = talvex_decode(m, g->bytes.size(), copied);
        tx::TRANSFERRED_TALVEX_DATA_PACKET in_place;
        // Must equal the copying parse's return value for every chunk, the unknown one included.
        ASSERT_EQ(in_place.parse_in_place(m, n), consumed);
        talvex_decode_detail::describe(in_place, viewed);
        copied.values.erase("extra");  // skipped in place
        viewed.values.erase("extra");
        EXPECT_EQ(viewed.values, copied.values);
        for (const tx::c_payload_chunk* c :
             {static_cast<const tx::c_payload_chunk*>(&in_place.video),
              static_cast<const tx::c_payload_chunk*>(&in_place.audio)}) {
            // An empty vector shows that the payload was not copied; it is reached through
            // payload() instead.
            EXPECT_TRUE(c->data.empty());
            // Both members are looked at whatever the message carries; one without a payload has
            // no range to check.
            if (c->payload_size() == 0) continue;
            EXPECT_GE(c->payload(), m);
            // The end may equal m + n, when the payload runs to the last byte of the message.
            EXPECT_LE(c->payload() + c->payload_size(), m + n);
        }
    }
}

TEST(TalvexAnswers, ChunksRoundTripThroughOurEncoder) {
    // Our encoder against our decoder, on top of the golden decode: catches a field
    // order that the two sides would share.
    for (const golden_message* g : golden_of("chunk")) {
        // Left to the decode tests above, which do include it.
        if (g->name == "unknown_chunk") continue;
        SCOPED_TRACE(g->name + " flag " + std::to_string(g->flag));
        tx::TRANSFERRED_TALVEX_DATA_PACKET in;
        ASSERT_GT(in.parse(g->bytes.data(), static_cast<int>(g->bytes.size())), 0);
        // Encodes from the fields that parse has just filled in the same object. The byte order is
        // not set here, so it too has to survive from the parse for the bytes to match.
        ASSERT_TRUE(in.build());
        EXPECT_EQ(golden_hex(in.buffer(), in.size()), golden_hex(g->bytes.data(), g->bytes.size()));
    }
}

TEST(TalvexAnswers, AKeptAnswerIsACopyOfAFreshOne) {
    tx::ANS_TALVEX_DVR_INFO kept;
    {
        const golden_message& g = golden_named("answer", "dvr_info", 1);
        tx::ANS_TALVEX_DVR_INFO fresh;
        ASSERT_GT(fresh.parse(g.bytes.data(), static_cast<int>(g.bytes.size())), 0);
        // The inner scope ends right after this assignment, so the checks below run when the
        // source object and its buffer are gone.
        kept = fresh;
    }
    EXPECT_EQ(kept.ptz_mask, 0x0000F00Fu);
    // The message header takes 40 bytes; the reads below need at least that much.
    ASSERT_GE(kept.size(), 40u);
    EXPECT_EQ(kept.buffer()[0], 1);  // its own bytes, not the destroyed object's
    EXPECT_EQ(tx::message_command(kept.buffer(), kept.size()), tx::answer_code(tx::CMD_DVR_INFO));
}
