// Messages whose lengths disagree with their layout, and every prefix of every
// golden message: nothing is read past the end, nothing usable comes out.
#include <gtest/gtest.h>

#include "support/talvex_decode.h"
#include "support/talvex_golden.h"
#include "talvex/talvex_framer.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

namespace {
using bytes = std::vector<uint8_t>;

// Overwrites four bytes in the given order: 0x20 becomes 00 00 00 20 when big, otherwise 20 00 00
// 00. at() throws on an offset outside the message, so a wrong table entry cannot write past the
// buffer.
void set_u32(bytes& m, size_t offset, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        m.at(offset + i) = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
    }
}

// The offset counts from the start of the message, header included. The byte order is left out
// because it depends on the flag the row is run with.
struct patch {
    size_t offset;
    uint32_t value;
};

// Chunk offsets from the message start (the chunk begins at 45).
constexpr size_t kVideoL = 45 + 10, kVideoT = 45 + 14, kVideoO = 45 + 18, kVideoX = 45 + 59;
constexpr size_t kAudioL = 45 + 13, kAudioT = 45 + 17, kAudioO = 45 + 21, kAudioX = 45 + 25;
}  // namespace

TEST(TalvexMalformed, LengthsThatDoNotFitAreRefused) {
    struct row {
        const char* what;
        const char* kind;
        const char* name;
        std::vector<patch> patches;
    };
    // Each row spoils otherwise valid golden messages. The wrapping rows aim at sums made in 32
    // bits: 0xFFFFFFF0 + 0x20 gives 0x10 and 0xFFFFFFFF + 1 gives 0, both small enough to pass a
    // simple comparison with the total.
    const row rows[] = {
        {"video O + L wraps in 32 bits",
         "chunk",
         "video_frame",
         {{kVideoO, 0xFFFFFFF0u}, {kVideoL, 0x20}}},
        {"video O + L above T", "chunk", "video_frame", {{kVideoO, 13}}},
        {"video L above T", "chunk", "video_frame", {{kVideoO, 0}, {kVideoL, 113}}},
        {"video T beyond the message", "chunk", "video_frame", {{kVideoT, 0x7FFFFFFF}}},
        {"video T = 2^32 - 1", "chunk", "video_frame", {{kVideoT, 0xFFFFFFFFu}}},
        {"video X beyond the message", "chunk", "video_frame", {{kVideoX, 0xFFFFFFFFu}}},
        {"video X and T each fit, together not", "chunk", "video_frame", {{kVideoX, 112}}},
        {"audio O + L wraps", "chunk", "audio_block", {{kAudioO, 0xFFFFFFFFu}, {kAudioL, 1}}},
        {"audio T beyond", "chunk", "audio_block", {{kAudioT, 91}}},
        {"audio X beyond", "chunk", "audio_block", {{kAudioX, 0x80000000u}}},
        {"stream header extra beyond", "chunk", "stream_header", {{45 + 141, 1}}},
        {"audio properties extra beyond", "chunk", "audio_properties", {{45 + 9, 3}}},
        {"bulk N beyond the message", "answer", "remote_backup", {{53, 0x7FFFFFFF}}},
        {"bulk N swallows the extra length", "answer", "remote_backup", {{53, 36}}},
        {"login extra beyond", "answer", "login", {{48, 3}}},
        {"result extra length huge", "answer", "ptz", {{44, 0xFFFFFFFFu}}},
        {"event extra beyond", "answer", "event", {{60, 1}}},
        {"camera extra beyond", "answer", "camera_info", {{4136, 3}}},
        {"record range extra beyond", "answer", "record_range", {{124, 4}}},
        {"dvr extra beyond", "answer", "dvr_info", {{89, 1}}},
        {"status extra beyond", "answer", "record_status", {{300, 1}}},
        {"day table extra beyond", "answer", "day_table", {{12044, 1}}},
        {"month extra beyond", "answer", "month_records", {{75, 2}}},
    };
    for (const row& r : rows) {
        for (int flag : {0, 1, 2}) {
            // Flag 2 is tried with chunks only; answers are run with flags 0 and 1.
            if (std::string(r.kind) == "answer" && flag == 2) continue;
            SCOPED_TRACE(std::string(r.what) + " flag " + std::to_string(flag));
            bytes m = golden_named(r.kind, r.name, flag).bytes;
            // Chunks and answers have separate byte-order rules. A value patched in the wrong
            // order could be refused for the wrong reason: 113 would be read as 0x71000000, far
            // too large, instead of just over the limit.
            const bool big = std::string(r.kind) == "chunk" ? tx::chunk_big_endian(flag)
                                                            : tx::header_big_endian(flag);
            for (const patch& p : r.patches) set_u32(m, p.offset, p.value, big);
            field_list f;
            EXPECT_EQ(talvex_decode(m.data(), m.size(), f), -1);
        }
    }
}

TEST(TalvexMalformed, ShortBodies) {
    // The upgrade answer has no class: its result at offset 40 must be there.
    bytes upgrade = golden_named("answer", "upgrade", 1).bytes;
    uint32_t result = 0;
    EXPECT_TRUE(tx::parse_upgrade_result(upgrade.data(), upgrade.size(), result));
    EXPECT_EQ(result, 0x1234u);
    // The result fills bytes 40 to 43, so 43 bytes lack its last byte and 40 bytes lack all of it.
    EXPECT_FALSE(tx::parse_upgrade_result(upgrade.data(), 43, result));
    EXPECT_FALSE(tx::parse_upgrade_result(upgrade.data(), 40, result));
    // A bare header of an answer that has a body.
    bytes login = golden_named("answer", "login", 1).bytes;
    // The header is unchanged and still announces a body, so parse() has to compare with the size
    // it is given.
    login.resize(40);
    tx::ANS_TALVEX_LOGIN_PACKET answer;
    EXPECT_EQ(answer.parse(login.data(), 40), -1);
    // The size is signed here: a negative one must be refused and not turned into a huge unsigned
    // length. The null pointer comes with a plausible size, so the pointer needs a check of its
    // own.
    EXPECT_EQ(answer.parse(login.data(), -5), -1);
    EXPECT_EQ(answer.parse(nullptr, 40), -1);
}

TEST(TalvexMalformed, EveryPrefixOfEveryGoldenMessage) {
    for (const golden_message& g : golden().messages) {
        SCOPED_TRACE(g.kind + " " + g.name + " flag " + std::to_string(g.flag));
        field_list full;
        // The undamaged message must decode first, otherwise the refusals below would prove
        // nothing. Requests are exempt, as no result is required of them.
        const int whole = talvex_decode(g.bytes.data(), g.bytes.size(), full);
        if (g.kind != "request") {
            ASSERT_GE(whole, 0);
        }
        // Prefixes are copied to buffers of their own size, so ASan sees any over-read.
        // Large messages are mostly raw blocks: every prefix near the ends, a stride between.
        const size_t size = g.bytes.size();
        // For a message of 3000 bytes, n goes up by 1 to 256, then by 61 until fewer than 257
        // bytes remain, then by 1 again. Messages of up to 2000 bytes are tried at every length.
        for (size_t n = 0; n < size; n += (size > 2000 && n >= 256 && n + 256 < size) ? 61 : 1) {
            const bytes prefix(g.bytes.begin(), g.bytes.begin() + n);
            field_list f;
            const int consumed = talvex_decode(prefix.data(), prefix.size(), f);
            // This comes after the decode call, so that reading past the end of a request prefix
            // is still caught.
            if (g.kind == "request") continue;  // requests only have to be survived
            if (g.name == "unknown_chunk" && n >= 45) {
                // An unknown chunk is consumed only up to offset 45, where the chunk begins, so
                // any prefix reaching that far gives the same count as a longer one.
                EXPECT_EQ(consumed, 45);
            } else if (g.name == "alive") {
                // This answer needs nothing beyond its 40-byte header.
                EXPECT_EQ(consumed, n >= 40 ? 40 : -1);
            } else {
                ASSERT_EQ(consumed, -1) << "prefix of " << n << " bytes";
            }
        }
        // The framer never hands out a prefix as a message.
        tx::c_talvex_framer framer;
        tx::c_talvex_framer::result r;
        // The last byte is held back, so even a message that is only a header arrives as 39 bytes
        // and must not be reported.
        framer.feed(g.bytes.data(), g.bytes.size() - 1, r);
        EXPECT_NE(r, tx::c_talvex_framer::MESSAGE);
    }
}
