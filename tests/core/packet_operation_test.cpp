/*
 * Checks the cursor that c_packet_operation keeps over raw bytes, the copying done by the i_packet
 * base, and the conversion of wide text to UTF-8. A cursor is bound by begin_view or begin_write
 * and then moved by get, skip and put calls. A call that does not fit moves nothing and turns ok()
 * false, and ok() stays false for the calls after it, so a caller can make several and test once.
 */
#include <gtest/gtest.h>

#include "core/c_packet_operation.h"
#include "core/i_packet.h"
#include "core/wide_text.h"

namespace {
// The byte at offset n holds n + 1, so a value read shows both where it came from and in which
// byte order.
const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
}

TEST(PacketOperation, ReadsInEitherByteOrder) {
    c_packet_operation in;
    in.begin_view(kBytes, sizeof kBytes);
    EXPECT_EQ(in.get_u16(), 0x0102);
    EXPECT_EQ(in.get_u32(), 0x03040506u);
    // The order can change midway and applies from the next read: bytes 0x07 0x08 now give 0x0807.
    // The reads above show that big-endian is the default.
    in.set_big_endian(false);
    EXPECT_EQ(in.get_u16(), 0x0807);
    EXPECT_EQ(in.get_u8(), 0x09);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.position(), 9u);
}

TEST(PacketOperation, ReadingPastTheEndFailsAndMovesNothing) {
    struct row {
        const char* what;
        size_t skip_first;
        int width;  // 0: get_owned of a huge count
    };
    const row rows[] = {{"u64 with 7 left", 2, 8},
                        {"u32 with 1 left", 8, 4},
                        {"u8 at the end", 9, 1},
                        {"count of 2^64-1", 0, 0},
                        {"u16 with 1 left", 8, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        c_packet_operation in;
        in.begin_view(kBytes, sizeof kBytes);
        in.skip(r.skip_first);
        ASSERT_TRUE(in.ok());
        std::vector<uint8_t> owned{1, 2};
        // Starts at 1, so the 0 expected from a failed read must have come from the read.
        uint64_t v = 1;
        switch (r.width) {
            case 1:
                v = in.get_u8();
                break;
            case 2:
                v = in.get_u16();
                break;
            case 4:
                v = in.get_u32();
                break;
            case 8:
                v = in.get_u64();
                break;
            default:
                // No buffer could hold this count, so it has to be refused before memory is set
                // aside. The two bytes already in owned must be gone as well, since its size is
                // expected to be 0.
                in.get_owned(owned, ~uint64_t(0));
                v = owned.size();
                break;
        }
        EXPECT_EQ(v, 0u);
        EXPECT_FALSE(in.ok());
        EXPECT_EQ(in.position(), r.skip_first);
        // Once failed, every later read fails too, even one that would fit.
        in.begin_view(kBytes, sizeof kBytes);
        in.skip(100);
        EXPECT_EQ(in.get_u8(), 0);
        EXPECT_FALSE(in.ok());
    }
}

TEST(PacketOperation, WritingPastTheCapacityFails) {
    c_packet_operation out;
    out.begin_write(6);
    out.put_u32(0xA1B2C3D4);
    // Affects only what is written next: the u32 stays A1 B2 C3 D4, while 0x0102 goes out as 02
    // 01. Together they fill the 6 bytes, which leaves no room for the put_u8.
    out.set_big_endian(false);
    out.put_u16(0x0102);
    EXPECT_TRUE(out.ok());
    out.put_u8(0xFF);
    EXPECT_FALSE(out.ok());
    ASSERT_EQ(out.size(), 6u);
    const std::vector<uint8_t> written(out.data(), out.data() + out.size());
    EXPECT_EQ(written, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0x01}));
    out.patch_u32(2, 0);  // 4 bytes from offset 2 fit exactly
    out.patch_u32(3, 0);  // would run past the written bytes
    EXPECT_FALSE(out.ok());
}

TEST(PacketOperation, BaseMessageCopiesAndDecodesNothing) {
    i_packet packet;
    std::vector<uint8_t> bytes(kBytes, kBytes + sizeof kBytes);
    EXPECT_EQ(packet.parse(bytes.data(), static_cast<int>(bytes.size())), 0);
    // Clearing the source shows that parse kept its own copy: the last byte still reads 0x09.
    bytes.assign(bytes.size(), 0);
    EXPECT_EQ(packet.buffer()[8], 0x09);
    EXPECT_EQ(packet.parse(bytes.data(), -1), -1);
    EXPECT_TRUE(packet.build());
    EXPECT_EQ(packet.size(), 0u);
}

TEST(WideText, ConvertsToUtf8WithoutTheLocale) {
    std::string out;
    // One character for each UTF-8 length, from one byte for 'a' to four for U+1F600.
    ASSERT_TRUE(
        wide_to_utf8(std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)}, out));
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A lone surrogate, and below it a value past U+10FFFF: neither has a UTF-8 form, so the
    // conversion fails.
    EXPECT_FALSE(wide_to_utf8(std::wstring(1, wchar_t(0xDC00)), out));
    EXPECT_FALSE(wide_to_utf8(std::wstring(1, wchar_t(0x110000)), out));
}
