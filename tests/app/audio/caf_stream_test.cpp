// The CAF stream the player makes up: its header byte for byte and as FFmpeg reads it, and
// the incremental parser over pieces of every size and over malformed streams.
#include "app/audio/caf_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The header as the stream layout's table gives it, 8 kHz; 16 kHz differs in byte 21.
const Bytes kHeader8k = {
    0x63, 0x61, 0x66, 0x66, 0x00, 0x01, 0x00, 0x00,                          // "caff" 1 0
    0x64, 0x65, 0x73, 0x63, 0,    0,    0,    0,    0,    0,    0,    0x20,  // "desc" 32
    0x40, 0xBF, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 8000.0
    0x6C, 0x70, 0x63, 0x6D, 0,    0,    0,    2,    0,    0,    0,    2,
    0,    0,    0,    1,    0,    0,    0,    1,                             // lpcm 2 2 1 1
    0,    0,    0,    0x10,                                                  // 16 bits
    0x64, 0x61, 0x74, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // "data" -1
    0,    0,    0,    0};                                                    // edit count

// Copies the generated header into a vector, so that tests can compare it with kHeader8k, patch
// single bytes and append samples.
Bytes header(int32_t code) {
    const auto h = caf_stream_header(code);
    return Bytes(h.begin(), h.end());
}

// Mono 16-bit sine, low byte first, peaking at 12000 and so well inside int16_t. At 440 Hz and
// 8000 samples a second, sample 1 is 12000 * sin(0.3456), rounded to 4065 = 0x0FE1, and goes out
// as E1 0F.
Bytes tone(size_t samples, double hz = 440, int rate = 8000) {
    Bytes out;
    for (size_t i = 0; i < samples; ++i) {
        const auto s = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / rate)));
        // The cast to uint16_t exposes the two's complement bits of negative samples: -2 is 0xFFFE
        // and gives FE FF.
        out.push_back(uint8_t(uint16_t(s) & 0xff));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

// `a` is taken by value and grown, so the caller's left operand stays as it was.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file that lives as long as the object. Commands that read it must finish first, which run()
// sees to by reading to the end of the output and then waiting in pclose.
struct Tmp {
    std::string path;
    explicit Tmp(const Bytes& content) {
        char name[] = "/tmp/caf_stream_XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp writes the chosen name over the X's, so the array must be writable and the path
        // is taken only after the call.
        path = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
            close(fd);
        }
    }
    ~Tmp() { std::remove(path.c_str()); }
};

// Returns what the shell command wrote to standard output. The exit status is dropped and a pipe
// that cannot be opened gives an empty string, so callers notice a failed command by the text they
// miss.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// What one parser saw.
struct Seen {
    int ready = 0;
    double rate = 0;
    Bytes packets;
    bool packetsBeforeReady = false;
    bool badRun = false;
    // Both callbacks capture `this` and write into the fields above, so a Seen must stay where it
    // was built: a copy's parser would still report into the first object.
    caf_stream_parser parser{[this](const caf_format& f) {
                                 ++ready;
                                 rate = f.sample_rate;
                             },
                             [this](const uint8_t* d, uint32_t bytes, uint32_t count) {
                                 if (!ready) packetsBeforeReady = true;
                                 // A packet is one mono 16-bit sample, so a run of 3 packets must
                                 // bring 6 bytes. An empty run counts as bad too.
                                 if (bytes != 2 * count || count == 0) badRun = true;
                                 packets.insert(packets.end(), d, d + bytes);
                             }};
};

}  // namespace

TEST(CafHeader, MatchesTheLayoutByteForByteAtBothRates) {
    // Codes 0, 1 and 8000 select 8 kHz; 0x4000 (16384) and the plain number 16000 select 16 kHz.
    EXPECT_EQ(header(0), kHeader8k);
    EXPECT_EQ(header(1), kHeader8k);
    Bytes h16 = kHeader8k;
    h16[21] = 0xCF;  // 16000.0 is 40 CF 40 00 ...
    EXPECT_EQ(header(0x4000), h16);
    EXPECT_EQ(header(16000), h16);
    EXPECT_EQ(header(8000), kHeader8k);
}

TEST(CafHeader, FfmpegProbesAndDecodesItToTheSamples) {
    for (int32_t code : {0, 0x4000}) {
        const int rate = code ? 16000 : 8000;
        const Bytes samples = tone(1001, 440, rate);
        // The header gives -1 as the data size, so the decoder has to take samples until the input
        // ends.
        Tmp file(cat(header(code), samples));
        const std::string probe =
            run("ffprobe -v error -show_entries format=format_name:stream=codec_name,sample_rate,"
                "channels -of default=nw=1 pipe:0 < " +
                file.path);
        EXPECT_NE(probe.find("format_name=caf"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_name=pcm_s16le"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
        const std::string decoded =
            run("ffmpeg -v error -i pipe:0 -f s16le -acodec pcm_s16le pipe:1 < " + file.path);
        // Decoding to the same sample format changes nothing, so the output must equal the input
        // bytes, with none lost at either end.
        EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), samples) << "rate " << rate;
    }
    // Without the little-endian flag the same bytes read as big-endian samples.
    Bytes h = header(0);
    // Byte 35 is the low byte of the format flags at 32 to 35, where the value 2 marks
    // little-endian samples.
    h[35] = 0;
    Tmp file(cat(h, tone(100)));
    EXPECT_NE(run("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 pipe:0 < " +
                  file.path)
                  .find("pcm_s16be"),
              std::string::npos);
}

TEST(CafParser, AnySplitGivesReadyOnceAndEverySampleInOrder) {
    const Bytes samples = tone(1001);
    const Bytes stream = cat(header(0x4000), samples);
    auto check = [&](Seen& s, const std::string& how) {
        EXPECT_EQ(s.ready, 1) << how;
        EXPECT_EQ(s.rate, 16000.0) << how;
        EXPECT_FALSE(s.packetsBeforeReady) << how;
        EXPECT_FALSE(s.badRun) << how;
        EXPECT_FALSE(s.parser.failed()) << how;
        EXPECT_EQ(s.packets, samples) << how;
    };
    // Cuts 0 to 80 pass every boundary in the 68-byte header and go 12 bytes into the samples, so
    // odd cuts there split a sample in two. Cut 0 also makes the first call an empty one, which
    // must succeed.
    for (size_t cut = 0; cut <= 80; ++cut) {
        Seen s;
        EXPECT_TRUE(s.parser.parse(stream.data(), cut));
        EXPECT_TRUE(s.parser.parse(stream.data() + cut, stream.size() - cut));
        check(s, "cut at " + std::to_string(cut));
    }
    {
        Seen s;
        // The parser has to hold each sample's first byte until the second comes; reporting a run
        // for the lone byte would set badRun.
        for (uint8_t b : stream) s.parser.parse(&b, 1);
        check(s, "byte by byte");
    }
    // A fixed seed, so a round that fails can be run again with the same pieces.
    std::mt19937 rng(17);
    for (int round = 0; round < 50; ++round) {
        Seen s;
        for (size_t at = 0; at < stream.size();) {
            // The piece may be empty; `at` then stays put and the next draw goes on from there.
            const size_t n = std::min<size_t>(rng() % 300, stream.size() - at);
            s.parser.parse(stream.data() + at, n);
            at += n;
        }
        check(s, "random round " + std::to_string(round));
    }
}

TEST(CafParser, ReadyComesAtTheEditCountBeforeAnySample) {
    Seen s;
    const Bytes h = header(0);
    // All but the last byte of the edit count, which ends the header.
    s.parser.parse(h.data(), h.size() - 1);
    EXPECT_EQ(s.ready, 0);
    s.parser.parse(h.data() + h.size() - 1, 1);
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(s.rate, 8000.0);
    EXPECT_TRUE(s.packets.empty());
}

TEST(CafParser, AnUnknownChunkIsSkippedBySize) {
    // "free" chunk of 5 bytes between the format and the samples.
    Bytes stream(kHeader8k.begin(), kHeader8k.begin() + 52);
    // An odd size with no padding after it: the next chunk starts right behind the fifth byte, at
    // 52 + 12 + 5 = 69.
    stream = cat(stream, {'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 5, 9, 9, 9, 9, 9});
    stream = cat(stream, Bytes(kHeader8k.begin() + 52, kHeader8k.end()));
    const Bytes samples = tone(10);
    stream = cat(stream, samples);
    Seen s;
    EXPECT_TRUE(s.parser.parse(stream.data(), stream.size()));
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(s.packets, samples);
}

TEST(CafParser, MalformedStreamsAreRefusedAndDropEverythingAfter) {
    struct Case {
        const char* name;
        size_t offset;  // where `bytes` overwrite the header
        Bytes bytes;
    };
    // Each case spoils one place in an otherwise good header. The sizes near 2^63 are there for
    // arithmetic that would overflow when a size is added to a position, and -2 shows that -1 is
    // the only negative data size with a meaning.
    const Case cases[] = {
        {"magic", 0, {'c', 'a', 'f', 'x'}},
        {"version", 4, {0, 2}},
        {"file flags", 6, {0, 1}},
        {"desc size", 12, {0, 0, 0, 0, 0, 0, 0, 0x28}},
        {"rate", 20, {0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0}},  // 44100.0
        {"format", 28, {'a', 'l', 'a', 'w'}},
        {"format flags 0", 32, {0, 0, 0, 0}},
        {"0 bytes per packet", 36, {0, 0, 0, 0}},
        {"2 frames per packet", 40, {0, 0, 0, 2}},
        {"2 channels", 44, {0, 0, 0, 2}},
        {"8 bits", 48, {0, 0, 0, 8}},
        {"data size near 2^63", 56, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
        {"data size below the edit count", 56, {0, 0, 0, 0, 0, 0, 0, 3}},
        {"negative data size", 56, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"data before desc", 8, {'d', 'a', 't', 'a'}},
        {"unknown chunk near 2^63",
         8,
         {'f', 'r', 'e', 'e', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
    };
    const Bytes samples = tone(50);
    for (const Case& c : cases) {
        Bytes stream = header(0);
        std::copy(c.bytes.begin(), c.bytes.end(), stream.begin() + long(c.offset));
        stream = cat(stream, samples);
        // An exact-size copy, so a read past the end shows under AddressSanitizer.
        for (size_t cut : {size_t(7), size_t(30), stream.size()}) {
            // The cuts fall inside the file header (7), inside the format fields (30) and at the
            // very end, where the second piece is empty.
            Seen s;
            const std::vector<uint8_t> first(stream.begin(), stream.begin() + long(cut));
            const std::vector<uint8_t> rest(stream.begin() + long(cut), stream.end());
            const bool a = s.parser.parse(first.data(), first.size());
            const bool b = s.parser.parse(rest.data(), rest.size());
            // Either piece may be the one refused: bad file flags at bytes 6 and 7 are complete
            // only in the second piece when the cut is at 7, but in the first when it is at 30.
            EXPECT_FALSE(a && b) << c.name;
            EXPECT_TRUE(s.parser.failed()) << c.name;
            EXPECT_EQ(s.ready, 0) << c.name;
            EXPECT_TRUE(s.packets.empty()) << c.name;
            // Failure is final: even good samples are refused afterwards.
            EXPECT_FALSE(s.parser.parse(samples.data(), samples.size())) << c.name;
        }
    }
}

TEST(CafParser, ATruncatedHeaderNeverReportsReady) {
    // The copy below takes the first n bytes of kHeader8k, so kCafHeaderSize must not exceed that
    // array's 68 bytes.
    for (size_t n = 0; n < kCafHeaderSize; ++n) {
        Seen s;
        const Bytes h(kHeader8k.begin(), kHeader8k.begin() + long(n));
        // A header that stops short is unfinished, not malformed, so parse still succeeds and the
        // parser waits for more.
        EXPECT_TRUE(s.parser.parse(h.data(), h.size()));
        EXPECT_EQ(s.ready, 0);
        EXPECT_FALSE(s.parser.failed());
    }
}

TEST(CafParser, ASizedDataChunkEndsItsSamplesAtItsSize) {
    Bytes stream = header(0);
    std::fill(stream.begin() + 56, stream.begin() + 64, 0);
    // Byte 63 is the low byte of the big-endian size at 56 to 63, cleared just above, so the size
    // becomes 11.
    stream[63] = 4 + 7;  // edit count and seven bytes: three packets and an odd byte
    const Bytes samples = tone(20);
    stream = cat(stream, samples);
    Seen s;
    s.parser.parse(stream.data(), stream.size());
    EXPECT_EQ(s.ready, 1);
    // Of the 40 sample bytes, 7 belong to the chunk: 6 make three packets, the seventh is half a
    // sample and is not reported, and the other 33 lie beyond the chunk's end.
    EXPECT_EQ(s.packets, Bytes(samples.begin(), samples.begin() + 6));
}
