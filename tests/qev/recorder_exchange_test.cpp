// The wire classes against the fake qev recorder over loopback, with a plain blocking
// socket standing in for the source: what our requests carry as the recorder decodes
// them, and what its replies and streams decode to, written whole or byte by byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qev/qev_container.h"
#include "qev/qev_replies.h"
#include "qev/qev_requests.h"
#include "support/audio_signals.h"
#include "support/media_probe.h"
#include "support/peer_process.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;

namespace {
using message = std::vector<uint8_t>;

// One blocking loopback connection, closed with the object. Requests leave through send and come
// back as whole messages through receive_until, which leans on read_exactly for both header and
// body. Nothing is buffered between calls: bytes read for a message that the deadline then cuts
// off are dropped, so a further receive_until stays in step with the stream only if the earlier
// one ended on its `done`.
class client {
  public:
    // A constructor has no result to hand back, so a refused connection is kept in connected_ and
    // the tests assert on it before they send.
    explicit client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~client() { ::close(fd_); }
    bool connected() const { return connected_; }

    // ASSERT in a void function leaves that function alone: after a short write the test is marked
    // failed but its next statement still runs.
    void send(const uint8_t* bytes, size_t n) { ASSERT_EQ(::send(fd_, bytes, n, 0), ssize_t(n)); }
    template <class T>
    void send(const T& bytes) {
        send(bytes.data(), bytes.size());
    }

    // Whole messages, framed as the receive loop does, until `done` or `limit` has passed.
    std::vector<message> receive_until(const std::function<bool(const message&)>& done,
                                       std::chrono::seconds limit = std::chrono::seconds(5)) {
        std::vector<message> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // A fresh header buffer per message: the length in it decides how many body bytes to
            // wait for, so a message split over many reads, or several arriving in one, are told
            // apart the same way.
            message header(qx::kHeaderBytes);
            if (!read_exactly(header.data(), header.size(), end)) break;
            qx::qev_header h;
            // An oversized length ends the loop, because the body would have to be read to find
            // the next header. Other verdicts are let through and the message is returned as it
            // came.
            if (qx::judge_header(header.data(), h) == qx::header_verdict::too_large) break;
            message m = header;
            m.resize(qx::kHeaderBytes + h.body_length);
            // With a body length of 0 this returns true without touching the socket, so a bare
            // 12-byte header counts as a message.
            if (!read_exactly(m.data() + qx::kHeaderBytes, h.body_length, end)) break;
            // Stored before `done` is asked, so the message that ends the wait is the last one in
            // the result. On a timeout or a closed connection the caller gets those collected so
            // far.
            out.push_back(m);
            if (done(m)) break;
        }
        return out;
    }

  private:
    // Collects n bytes over as many reads as it takes. False means that the peer closed, the read
    // failed or `end` passed first, and part of the bytes may already be in `to`.
    bool read_exactly(uint8_t* to, size_t n, std::chrono::steady_clock::time_point end) {
        size_t got = 0;
        while (got < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Waiting in slices of 100 ms brings the loop back to its deadline check; a blocking
            // recv on a silent peer would hold the test up for good.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t r = ::recv(fd_, to + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return got == n;
    }

    int fd_ = -1;
    bool connected_ = false;
};

// The verdict is ignored here: messages from receive_until have already passed the size check.
qx::qev_header header_of(const message& m) {
    qx::qev_header h;
    qx::judge_header(m.data(), h);
    return h;
}

// Built for user "admin" and copied out, because the request that owns the buffer ends with this
// function.
std::vector<uint8_t> login(const std::wstring& password, uint8_t code) {
    qx::REQ_QEV_LOGIN_PACKET r;
    EXPECT_TRUE(r.set_user(L"admin"));
    EXPECT_TRUE(r.set_password(password));
    r.client_code = code;
    EXPECT_TRUE(r.build());
    return std::vector<uint8_t>(r.buffer(), r.buffer() + r.size());
}

// What take has gathered from one channel's stream. The stream numbers stay -1 until the header
// unit supplies them.
struct stream_seen {
    bool header = false;
    int video_stream = -1, audio_stream = -1;
    std::string title;
    int key_frames = 0, frames = 0, audio_blocks = 0;
    bool key_frames_carry_sps = true;
};

// Sorts one stream-data message into `s`. The header unit has to come first, since data units are
// told apart by the stream numbers it brings. A failed ASSERT returns from here only, and the
// caller's receive loop goes on.
void take(const message& m, stream_seen& s) {
    qx::REPLY_DATA data;
    ASSERT_GE(data.parse(m.data(), static_cast<int>(m.size())), 0);
    if (data.kind == qx::UNIT_HEADER) {
        s.header = true;
        ASSERT_TRUE(data.header_unit.has_video && data.header_unit.has_audio);
        s.video_stream = data.header_unit.video.stream_number;
        s.audio_stream = data.header_unit.audio.stream_number;
        s.title = data.header_unit.file.stream_name;
        return;
    }
    const auto& u = data.data_unit;
    if (u.stream_number() == s.audio_stream) {
        ++s.audio_blocks;
        return;
    }
    ASSERT_EQ(u.stream_number(), s.video_stream);
    ++s.frames;
    if (u.key_frame()) {
        ++s.key_frames;
        // Parameter sets ride on every key frame: a sequence parameter set (NAL type 7).
        const std::string payload(reinterpret_cast<const char*>(u.payload), u.payload_length);
        // The length 4 is spelled out because the pattern begins with NUL bytes, which would
        // otherwise end it at once. The low five bits of 0x67 are 7, the NAL type. A four-byte
        // start code matches too, as it ends in the same three bytes. With &= a single key frame
        // without the set leaves the flag false for good.
        s.key_frames_carry_sps &= payload.find(std::string("\0\0\x01\x67", 4)) != std::string::npos;
    }
}
}  // namespace

TEST(QevRecorderExchange, LoginAsTheRecorderDecodesIt) {
    struct row {
        const char* config;
        uint32_t command;
        uint32_t status;
    };
    // JSON has no hexadecimal, so the codes are written in decimal: 4026597379 is 0xF0010003 and
    // 4027318274 is 0xF00C0002. The last row changes the reply's command and keeps its status at
    // 1.
    const row rows[] = {
        {R"({"password": "pw"})", qx::REPLY_LOGIN, 1},
        {R"({"password": "pw", "statuses": {"login": 4026597379}})", qx::REPLY_LOGIN, 0xF0010003},
        {R"({"password": "pw", "login_command": 4027318274})", 0xF00C0002, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.config);
        peer_process recorder("qev_recorder.py", qev_recorder_args(r.config));
        client c(recorder.port());
        ASSERT_TRUE(c.connected());
        c.send(login(L"pw", 0x42));
        const auto replies = c.receive_until([](const message&) { return true; });
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(header_of(replies[0]).command, r.command);
        EXPECT_EQ(header_of(replies[0]).status, r.status);
        // The recorder is a process of its own, so its log entry is waited for before element 0 is
        // taken.
        ASSERT_TRUE(recorder.wait_for_request("login"));
        const log_line l = recorder.requests("login")[0];
        EXPECT_EQ(l.text("user"), "admin");
        EXPECT_EQ(l.text("password_matches"), "true");
        EXPECT_EQ(l.number("client_code"), 0x42);
        // The log tells whether the password matched and must not hold the password itself.
        EXPECT_FALSE(l.has("password"));
    }
}

TEST(QevRecorderExchange, LiveStreamWholeAndByteByByte) {
    for (const char* fault : {"none", "bytewise"}) {
        SCOPED_TRACE(fault);
        peer_process recorder("qev_recorder.py",
                              qev_recorder_args(std::string(R"({"fault": ")") + fault + "\"}"));
        client c(recorder.port());
        ASSERT_TRUE(c.connected());
        c.send(login(L"", 1));
        // Waits for the login's reply before a channel is opened; the reply's content is the
        // subject of the login test.
        c.receive_until([](const message&) { return true; });
        qx::REQ_QEV_OPENCHANNEL_PACKET open;
        open.channel = 2;
        ASSERT_TRUE(open.build());
        c.send(open.buffer(), open.size());
        stream_seen seen;
        bool replied = false;
        c.receive_until([&](const message& m) {
            const qx::qev_header h = header_of(m);
            if (h.command == qx::REPLY_OPEN_CHANNEL) {
                replied = qx::reply_channel(m.data(), m.size()) == 2;
            } else if (h.command == qx::REPLY_STREAM_DATA) {
                take(m, seen);
            }
            // Asked after take has counted the message, so the loop stops on the second key frame
            // itself and the count below can be exactly 2.
            return seen.key_frames >= 2;
        });
        EXPECT_TRUE(replied);
        EXPECT_TRUE(seen.header);
        EXPECT_EQ(seen.video_stream, 1);
        EXPECT_EQ(seen.audio_stream, 2);
        // The title expected for channel 2 is one above the number sent on the wire.
        EXPECT_EQ(seen.title, "CAM 3");
        EXPECT_EQ(seen.key_frames, 2);
        // If the stream opens with a key frame, the second one is frame 6: one key frame, four
        // others, then the next. Joining between key frames would add to that, hence a lower
        // bound.
        EXPECT_GE(seen.frames, 6);  // a key frame every fifth frame
        EXPECT_GT(seen.audio_blocks, 0);
        EXPECT_TRUE(seen.key_frames_carry_sps);
        ASSERT_TRUE(recorder.wait_for_request("open_channel"));
        EXPECT_EQ(recorder.requests("open_channel")[0].number("channel"), 2);
        EXPECT_EQ(recorder.requests("open_channel")[0].number("playback"), 0);
    }
}

TEST(QevRecorderExchange, PlaybackEndsWithTheEndOfDataWord) {
    peer_process recorder("qev_recorder.py", qev_recorder_args(R"({"record_seconds": 1})"));
    client c(recorder.port());
    ASSERT_TRUE(c.connected());
    c.send(login(L"", 1));
    c.receive_until([](const message&) { return true; });
    qx::REQ_QEV_OPENCHANNEL_PACKET open;
    open.playback = 1;
    open.channel = 0;
    // Year, month and day as decimal digits of one number, here 2 March 2011.
    open.date = 20110302;
    ASSERT_TRUE(open.build());
    c.send(open.buffer(), open.size());
    stream_seen seen;
    bool ended = false;
    c.receive_until([&](const message& m) {
        const qx::qev_header h = header_of(m);
        if (h.command != qx::REPLY_STREAM_DATA) return false;
        // The end arrives under the same command as the stream and differs in its status, so it is
        // tested before the message would go to take as a unit. If it does not come, the
        // five-second limit ends the wait and `ended` stays false.
        if (h.status == qx::kStatusEndOfData) {
            ended = qx::reply_channel(m.data(), m.size()) == 0;
            return true;
        }
        take(m, seen);
        return false;
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen.frames, 25);  // one second of recording at 25 frames per second
}

TEST(QevRecorderExchange, ControlLinesComeOutCoalescedInOrder) {
    peer_process recorder("qev_recorder.py", qev_recorder_args());
    client c(recorder.port());
    ASSERT_TRUE(c.connected());
    c.send(login(L"", 1));
    c.receive_until([](const message&) { return true; });
    // From here the recorder holds its output back until the release, so the five messages queue
    // up and leave together; the receiver has to split them by their headers alone.
    recorder.control(R"({"op": "hold"})");
    recorder.control(R"({"op": "notice", "code": 2852456196, "tail": "00000005"})");
    // The cut shortens the body, and the header's length has to agree with it, or the framing
    // would take the start of the next message for the missing bytes.
    recorder.control(R"({"op": "notice", "code": 2852456196, "tail": "00000005", "cut": 9})");
    recorder.control(R"({"op": "raw_unit", "channel": 1, "kind": 0, "hex": "0001020304"})");
    recorder.control(R"({"op": "stream_failure", "channel": 2, "status": 4026728450})");
    recorder.control(R"({"op": "reply", "name": "fw_info"})");
    recorder.control(R"({"op": "release"})");
    size_t count = 0;
    const auto got = c.receive_until([&](const message&) { return ++count == 5; });
    // The elements below are indexed in the order of the control lines, so a lost or extra message
    // must stop the test here.
    ASSERT_EQ(got.size(), 5u);

    _S_EVENT_RECORD event;
    ASSERT_TRUE(qx::decode_notice(got[0].data(), got[0].size(), event));
    EXPECT_EQ(event.kind, 4);
    EXPECT_EQ(event.value_1, 32);
    EXPECT_FALSE(qx::decode_notice(got[1].data(), got[1].size(), event));  // body cut short
    qx::REPLY_DATA unit;
    EXPECT_EQ(unit.parse(got[2].data(), static_cast<int>(got[2].size())), -1);  // under 32 bytes
    // The decimal 4026728450 of the control line.
    EXPECT_EQ(header_of(got[3]).status, 0xF0030002u);
    EXPECT_EQ(qx::reply_channel(got[3].data(), got[3].size()), 2);
    qx::REPLY_QEV_FW_INFO fw;
    // The return value counts the 12-byte header along with the eight bytes of body.
    ASSERT_EQ(fw.parse(got[4].data(), static_cast<int>(got[4].size())), 20);
    EXPECT_EQ(fw.model, qx::kModelVarlo);
}

// Each channel's G.726 tone over many seconds, decoded by FFmpeg: the recorder's clip comes
// round again and again, and where it does the sound goes on as the tone does. A click is a
// jump between two samples many times larger than any the tone makes.
TEST(QevRecorderExchange, EachChannelsToneGoesOnWithoutAJump) {
    constexpr int kRate = 8000;
    constexpr int kSeconds = 8;  // several times round a clip of a few seconds
    // 8 s at 8000 samples a second and 3 bits a sample is 24000 bytes, which decode to 64000
    // samples.
    constexpr size_t kBytes = kSeconds * kRate * 3 / 8;  // three bits a sample
    // G.726 at three bits a sample adds noise to a steady tone that makes its steps up to a
    // third larger than the tone's own.
    constexpr double kCoderNoise = 1.5;
    // The decoder starts with a small step and overshoots while it adapts to the tone.
    constexpr size_t kSettle = kRate / 10;
    // Channel 4 is missing from the recorder's audio_tones below, so its 440 Hz is the tone of a
    // channel without a setting.
    const std::map<int, double> tones = {{0, 770}, {1, 880}, {2, 990}, {3, 1100}, {4, 440}};
    // Ten ticks a frame interval: the seconds of sound arrive faster than they play.
    peer_process recorder(
        "qev_recorder.py",
        qev_recorder_args(
            R"({"rate": 250, "audio_tones": {"0": 770, "1": 880, "2": 990, "3": 1100}})"));
    client c(recorder.port());
    ASSERT_TRUE(c.connected());
    c.send(login(L"", 1));
    c.receive_until([](const message&) { return true; });
    // Five channels share one connection and their messages arrive interleaved, so what follows is
    // sorted by the channel in the message.
    for (const auto& [channel, hz] : tones) {
        qx::REQ_QEV_OPENCHANNEL_PACKET open;
        open.channel = static_cast<uint8_t>(channel);
        ASSERT_TRUE(open.build());
        c.send(open.buffer(), open.size());
    }
    std::map<int, std::vector<uint8_t>> coded;
    std::map<int, int> audio_stream;
    c.receive_until(
        [&](const message& m) {
            if (header_of(m).command != qx::REPLY_STREAM_DATA) return false;
            qx::REPLY_DATA data;
            // An ASSERT cannot be used in a lambda that returns a value, so a message that does
            // not parse is skipped; too little sound shows up in the size check later.
            if (data.parse(m.data(), static_cast<int>(m.size())) < 0) return false;
            if (data.kind == qx::UNIT_HEADER) {
                audio_stream[data.channel] = data.header_unit.audio.stream_number;
                return false;
            }
            const auto& u = data.data_unit;
            // The count comes first because operator[] would insert stream number 0 for a channel
            // whose header unit has not arrived.
            if (!audio_stream.count(data.channel) ||
                u.stream_number() != audio_stream[data.channel]) {
                return false;
            }
            auto& bytes = coded[data.channel];
            // The payload points into the message, so its bytes are copied to outlast it.
            bytes.insert(bytes.end(), u.payload, u.payload + u.payload_length);
            for (const auto& [channel, hz] : tones) {
                // One channel short of kBytes keeps the loop going while the others collect more
                // than they need. Indexing creates an empty entry for a channel not heard yet,
                // which counts as short.
                if (coded[channel].size() < kBytes) return false;
            }
            return true;
        },
        std::chrono::seconds(60));

    media_probe::scratch_dir dir;
    for (const auto& [channel, hz] : tones) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const std::vector<uint8_t>& bytes = coded[channel];
        ASSERT_GE(bytes.size(), kBytes);
        const std::string path = dir.file("ch" + std::to_string(channel) + ".g726");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // A raw G.726 file has no header, so the code size and the sample rate have to be given to
        // FFmpeg.
        const std::vector<uint8_t> pcm = media_probe::run_bytes(
            "ffmpeg -v error -f g726le -code_size 3 -sample_rate " + std::to_string(kRate) +
            " -i " + media_probe::quoted(path) + " -f s16le -ac 1 -");
        std::vector<int16_t> samples(pcm.size() / 2);
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
        ASSERT_GE(samples.size(), size_t(kSeconds * kRate));
        // Two percent is 22 Hz at most, while neighbouring tones lie at least 110 Hz apart, so a
        // channel carrying another's tone fails.
        EXPECT_NEAR(audio_signals::tone_pitch(samples, kRate), hz, hz * 0.02);

        double power = 0;
        for (int16_t s : samples) power += double(s) * s;
        // The mean square of a sine is half its amplitude squared, hence the factor 2.
        const double amplitude = std::sqrt(2 * power / double(samples.size()));
        // Largest difference between neighbouring samples of a sine. At 1100 Hz and amplitude
        // 10000 it is about 8373, which allows jumps up to about 12560; at 440 Hz it is about
        // 3439.
        const double tone_step = 2 * amplitude * std::sin(M_PI * hz / kRate);
        // Starting at kSettle, which is 800, also keeps worst - 1 inside the samples. The
        // subtractions are done in int, so a full swing of 65535 does not overflow.
        size_t worst = kSettle;
        for (size_t i = kSettle; i < samples.size(); ++i) {
            if (std::abs(samples[i] - samples[i - 1]) >
                std::abs(samples[worst] - samples[worst - 1])) {
                worst = i;
            }
        }
        EXPECT_LE(std::abs(samples[worst] - samples[worst - 1]), kCoderNoise * tone_step)
            << "at " << double(worst) / kRate << " s, the tone's own largest step " << tone_step;
    }
}
