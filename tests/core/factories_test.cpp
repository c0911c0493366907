/*
 * Checks how the factories treat kinds they do not know and null pointers, which mask and channel
 * pairs accepts_audio_block lets through, and when result_detail takes a detail from a result's
 * value. The tests share no state. Loops over bad kinds and a table of rows drive the wider cases,
 * and the failing input is streamed into the message.
 */
#include "core/factories.h"

#include <gtest/gtest.h>

#include "core/i_site.h"
#include "core/i_source.h"
#include "core/records.h"

TEST(Factories, UnknownSiteKindLeavesThePointerAndReturnsTrue) {
    for (int kind : {-1, 3, 5, 99}) {
        // A made-up address, compared but not dereferenced. It shows that create_site leaves the
        // out pointer alone; starting from null could not tell that from being set to null.
        i_site* marker = reinterpret_cast<i_site*>(0x1234);
        i_site* out = marker;
        EXPECT_TRUE(create_site(&out, kind)) << kind;
        EXPECT_EQ(out, marker) << kind;
    }
}

TEST(Factories, UnknownSourceTypeMakesNothing) {
    for (int type : {0, 1, 5, 7}) {
        i_source* out = nullptr;
        create_source(&out, type);
        EXPECT_EQ(out, nullptr) << type;
    }
}

TEST(Factories, ReleaseOfNullIsHarmless) {
    i_site* site = nullptr;
    EXPECT_TRUE(release_site(&site));
    EXPECT_TRUE(release_site(nullptr));
    i_source* source = nullptr;
    EXPECT_TRUE(release_source(&source));
}

TEST(AudioRule, AcceptsOnlyTheSelectedChannel) {
    struct row {
        uint32_t mask;
        int selected;
        bool accepted;
    };
    // A row passes when the mask shifted right by the selected channel is exactly 1, so the
    // channel must be the highest set bit: 0b11000 >> 3 is 3 and fails although bit 3 is set.
    // Selections outside 0 to 31 expect false, as shifting a 32-bit value by them is undefined.
    const row rows[] = {
        {0b1000u, 3, true},       {0b1000u, 2, false},     {0b1000u, 4, false},
        {0b1000u, -1, false},     {0b1000u, 0, false},     {0b1001u, 3, true},  // mask >> 3 == 1
        {0b11000u, 3, false},     {0x80000000u, 31, true}, {0x80000000u, -1, false},
        {0x80000000u, 32, false}, {0u, 0, false},          {1u, 0, true},
        {1u, -2147483647, false}, {1u, 64, false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(accepts_audio_block(r.mask, r.selected), r.accepted)
            << r.mask << " sel " << r.selected;
    }
}

TEST(Records, ValueInitialisedAndDetailOfNullValue) {
    _S_CONNECT_INFO info{};
    EXPECT_EQ(info.date, 0);
    EXPECT_EQ(info.search, 0);
    _S_DVR_INFO dvr{};
    EXPECT_EQ(dvr.signal_type, 0);
    _S_RESULT result{};
    result.type = STATUS_FAILURE;
    _S_RESULT_VALUE d = result_detail(result);
    EXPECT_EQ(d.channel, -1);
    EXPECT_TRUE(d.text.empty());
    _S_RESULT_VALUE v{L"ERR", 5, 3};
    result.value = &v;
    EXPECT_EQ(result_detail(result).channel, 3);
    result.type = STATUS_REMOTE_BACKUP;  // type-specific data, not a detail
    EXPECT_EQ(result_detail(result).channel, -1);
    // A qev login carries a 16-bit value, which is no detail to copy.
    static const uint16_t login_value = 16;
    result.type = STATUS_LOGGED_IN;
    // The type has to be judged before the pointer is followed: reading a _S_RESULT_VALUE here
    // would run past a two-byte object.
    result.value = const_cast<uint16_t*>(&login_value);
    EXPECT_EQ(result_detail(result).channel, -1);
}
