// The stdio file reader: origins, offsets that follow the stream, size that does not
// move it, closed readers, and paths that the C locale cannot convert.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recordings/i_fileio.h"
#include "support/temp_folder.h"

namespace {

// Byte i is (i * 7 + 3) mod 256, so byte 10 is 73 and neighbours always differ: a read that starts
// one byte off shows up. The pattern repeats every 256 bytes, so an error of exactly 256 would
// not.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// Ties the reader's release to scope, so a failed ASSERT, which returns from the test early, still
// gives it back. io is null before the constructor body runs.
struct reader_holder {
    reader_holder() { create_fileio(&io, 0); }
    ~reader_holder() { release_fileio(&io); }
    i_fileio* io = nullptr;
};

TEST(FileReader, KindsMakeReadersAndUnknownKindsDoNot) {
    for (int kind : {0, 1}) {
        i_fileio* io = nullptr;
        EXPECT_TRUE(create_fileio(&io, kind));
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->is_open(), 0);
        EXPECT_TRUE(release_fileio(&io));
    }
    i_fileio* io = nullptr;
    EXPECT_FALSE(create_fileio(&io, 2));
    EXPECT_EQ(io, nullptr);
    EXPECT_FALSE(create_fileio(nullptr, 0));
}

TEST(FileReader, OriginsSizeAndTellFollowTheStream) {
    temp_folder dir;
    const auto bytes = counting_bytes(5000);
    const std::string path = dir.write("data.bin", bytes);
    reader_holder r;
    ASSERT_EQ(r.io->open(widen(path), 1, 1, 1, 0), 1);
    EXPECT_EQ(r.io->tell(), 0);

    uint8_t buf[100];
    ASSERT_EQ(r.io->read(buf, 10), 10);
    // Asked between two reads on purpose: the next read must carry on at byte 10 and end at 14.
    EXPECT_EQ(r.io->size(), 5000);  // does not move the position
    ASSERT_EQ(r.io->read(buf, 4), 4);
    EXPECT_EQ(buf[0], bytes[10]);
    EXPECT_EQ(r.io->tell(), 14);

    // One seek and its outcome; at is the absolute position expected afterwards, which for a
    // refused seek is the position before it.
    struct step {
        int origin;
        int64_t offset;
        int ok;
        int64_t at;
    };
    // The rows form a chain, each starting where the last one ended: 5000 - 56 = 4944, then 6 on
    // from there is 4950. Reordering them changes what the origin 1 rows expect, and the last row
    // must leave 5010 for the checks after the loop.
    const step steps[] = {
        {2, -56, 1, 5000 - 56}, {1, 6, 1, 5000 - 50}, {0, 100, 1, 100}, {1, -100, 1, 0},
        {1, -1, 0, 0},          {0, -512, 0, 0},      {2, -6000, 0, 0}, {7, 0, 0, 0},
        {0, 4990, 1, 4990},     {1, 20, 1, 5010},    // a short hop past the end: a position still
        {0, 100, 1, 100},       {1, 4000, 1, 4100},  // hops read through the buffer
        {2, 10, 1, 5010},  // past the end is a position; reads give nothing there
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.origin) + " " + std::to_string(s.offset));
        EXPECT_EQ(r.io->seek(s.origin, s.offset), s.ok);
        EXPECT_EQ(r.io->tell(), s.at);
        // Reading a byte proves that the stream itself moved, not just the reported offset.
        if (s.at < 5000) {
            ASSERT_EQ(r.io->read(buf, 1), 1);
            EXPECT_EQ(buf[0], bytes[s.at]);
            // Undoes the one-byte read; otherwise the next relative row would land one too far, at
            // 4951 instead of 4950.
            r.io->seek(0, s.at);
        }
    }
    EXPECT_EQ(r.io->read(buf, 10), 0);
    EXPECT_EQ(r.io->tell(), 5010);

    r.io->seek(0, 4990);
    EXPECT_EQ(r.io->read(buf, 100), 10);  // short at the end, offset follows
    EXPECT_EQ(r.io->tell(), 5000);
    EXPECT_EQ(r.io->read(buf, 0), 0);
    EXPECT_EQ(r.io->read(buf, -5), 0);
    EXPECT_EQ(r.io->tell(), 5000);

    EXPECT_EQ(r.io->rewind(), 1);
    EXPECT_EQ(r.io->tell(), 0);
    // The result is 0 although the position does move to the end, unlike rewind, which answers 1.
    EXPECT_EQ(r.io->seek_to_end(), 0);
    EXPECT_EQ(r.io->tell(), 5000);
}

TEST(FileReader, ClosedReaderIsHarmless) {
    reader_holder r;
    uint8_t buf[8];
    EXPECT_EQ(r.io->read(buf, 8), 0);
    EXPECT_EQ(r.io->seek(0, 0), 0);
    EXPECT_EQ(r.io->rewind(), 0);
    EXPECT_EQ(r.io->size(), 0);
    EXPECT_EQ(r.io->close(), 1);
    EXPECT_EQ(r.io->tell(), 0);
    EXPECT_EQ(r.io->write(buf, 8), 0);
    EXPECT_EQ(r.io->get_state(), 0);
    r.io->set_value(42);
    EXPECT_EQ(r.io->get_value(), 42);
    EXPECT_EQ(r.io->set_option(), 1);

    temp_folder dir;
    const std::string path = dir.write("x.bin", counting_bytes(10));
    ASSERT_EQ(r.io->open(widen(path), 1, 1, 1, 0), 1);
    // Moves off 0 first, so that the offset of 0 after the failed open is a real change.
    r.io->seek(0, 5);
    // A failing open closes the file that was open and leaves the offset at 0.
    EXPECT_EQ(r.io->open(widen(path + ".missing"), 1, 1, 1, 0), 0);
    EXPECT_EQ(r.io->is_open(), 0);
    EXPECT_EQ(r.io->tell(), 0);
    EXPECT_EQ(r.io->open_checked(widen(path)), 1);
    EXPECT_EQ(r.io->close_handle(), 1);
    EXPECT_EQ(r.io->open_direct(widen(path)), 1);
    EXPECT_EQ(r.io->size(), 10);
}

TEST(FileReader, NonAsciiAndLongPathsOpenAndUnconvertibleOnesFail) {
    temp_folder dir;
    // 700 bytes of path: beyond any fixed 512-byte buffer.
    std::string deep = dir.path();
    // Each round adds 61 bytes and one folder level, as mkdir makes only the last one. The loop
    // ends at 600 to 660 bytes, leaving 39 to 99 for the file name, within the usual 255-byte
    // limit on one name.
    while (deep.size() < 600) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    const std::string long_path = deep + "/" + std::string(700 - deep.size() - 1, 'f');
    ASSERT_EQ(long_path.size(), 700u);
    const std::string name = "caméra_ß_東京.TXF";
    for (const std::string& path : {dir.write(name, counting_bytes(3)), long_path}) {
        // Only the long path still lacks its file here; three bytes match the other file, so one
        // size check serves both.
        if (path == long_path) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("abc", f);
            std::fclose(f);
        }
        reader_holder r;
        EXPECT_EQ(r.io->open(widen(path), 1, 1, 1, 0), 1) << path;
        EXPECT_EQ(r.io->size(), 3);
    }
    reader_holder r;
    std::wstring bad = widen(dir.path()) + L"/x";
    // Appended as a number because a string literal cannot name a surrogate.
    bad.push_back(static_cast<wchar_t>(0xD800));  // a lone surrogate has no UTF-8 form
    EXPECT_EQ(r.io->open(bad, 1, 1, 1, 0), 0);
    EXPECT_EQ(r.io->is_open(), 0);
}

}  // namespace
