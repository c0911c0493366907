// Every request against the golden bytes of the independent Python encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "support/talvex_golden.h"
#include "talvex/talvex_requests.h"
#include "talvex/talvex_stream.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

namespace {
using bytes = std::vector<uint8_t>;

// The bytes are copied out because the request is a local that ends with this call. EXPECT_TRUE
// records a refused build but carries on, so the caller still gets a vector to compare.
template <class T, class F>
bytes built(F fill) {
    T request;
    fill(request);
    EXPECT_TRUE(request.build());
    return bytes(request.buffer(), request.buffer() + request.size());
}
template <class T>
bytes built() {
    return built<T>([](T&) {});
}

// Varied data makes shifted or repeated bytes show up in a comparison. The sum wraps at 256: with
// seed 1 the bytes run 1, 8, 15 and so on to 253 at index 36, then 4.
bytes pattern(size_t n, int seed) {
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 7 * i);
    return out;
}

// Returns a recipe, not bytes: each call of the result builds a fresh request. v is captured by
// value because the table runs the recipe after this function has returned.
template <class T>
std::function<bytes()> value(uint32_t v) {
    return [v] { return built<T>([v](T& r) { r.value = v; }); };
}

// The outer lambda copies the arguments because it outlives this call. The inner one can use
// references, since built runs it before returning.
std::function<bytes()> login(std::wstring user, std::wstring password, uint16_t code,
                             uint8_t kind) {
    return [=] {
        return built<tx::REQ_TALVEX_LOGIN_PACKET>([&](tx::REQ_TALVEX_LOGIN_PACKET& r) {
            EXPECT_EQ(r.set_user(user), tx::login_text::ok);
            EXPECT_EQ(r.set_password(password), tx::login_text::ok);
            r.client_code = code;
            r.connection_kind = kind;
        });
    };
}

std::function<bytes()> play(uint8_t mode, int speed, bool dst) {
    return [=] {
        return built<tx::REQ_TALVEX_SEARCH_PLAY_PACKET>([&](auto& r) {
            r.play_mode = mode;
            // The message carries a class, not the raw speed: 7 gives 1 and 8 gives 10, so
            // play_forward and play_backward_fast lie on either side of the step.
            r.speed_class = tx::speed_class_of(speed);
            r.start = PACKED_DATETIME::from_date_time(20240229, 123456, dst, true);
        });
    };
}

std::function<bytes()> ptz(uint32_t command, uint32_t channel, uint32_t v) {
    return [=] {
        return built<tx::REQ_TALVEX_PTZ_CMD>([&](auto& r) {
            r.ptz_command = command;
            r.channel = channel;
            r.value = v;
        });
    };
}

// Serves the request types that take the same struct, so only T differs between them. The range
// crosses a year end, and 10203 means 01:02:03, because an integer drops the leading zero.
template <class T>
std::function<bytes()> backup(uint64_t v64, uint32_t v32, uint8_t v8) {
    return [=] {
        _S_BACKUP_REQUEST b;
        b.from_date = 20231231;
        b.from_time = 235959;
        b.to_date = 20240101;
        b.to_time = 10203;
        b.value_64 = v64;
        b.value_32 = v32;
        b.value_8 = v8;
        return built<T>([&](T& r) { r.set_request(b); });
    };
}

std::function<bytes()> upgrade(uint8_t kind, std::array<uint8_t, 4> version, uint32_t v1,
                               uint32_t v2, bytes image) {
    return [=] {
        _S_UPGRADE_INFO info{};
        info.kind = kind;
        std::memcpy(info.version, version.data(), 4);
        // With a non-zero filler, a leak of this field into the message would show up against the
        // golden bytes; zeros could pass for padding.
        std::memset(info.unused, 0xEE, sizeof info.unused);  // never sent
        info.value_1 = v1;
        info.value_2 = v2;
        // set_info gets a bare pointer, so this length is what tells it how much image there is.
        // For upgrade_empty the length is 0 and data() may be null.
        info.image_length = static_cast<uint32_t>(image.size());
        return built<tx::REQ_TALVEX_UPGRADE>(
            [&](tx::REQ_TALVEX_UPGRADE& r) { r.set_info(info, image.data()); });
    };
}

std::function<bytes()> talk(bytes audio) {
    return [=] {
        return built<tx::TRANSFERRED_TALVEX_DATA_PACKET>(
            [&](auto& r) { r.set_talk_audio(audio.data(), static_cast<uint32_t>(audio.size())); });
    };
}

template <class T>
std::function<bytes()> date_request(int32_t date) {
    return [=] { return built<T>([&](T& r) { r.set_date(date); }); };
}

// The same requests, with the same arguments, as the generator's list.
const std::map<std::string, std::function<bytes()>>& builders() {
    // The table is made once, on first use, but its entries build a new message at each call. Keys
    // are looked up by golden name, so a request added here needs the same name in the generator.
    static const std::map<std::string, std::function<bytes()>> table = {
        {"login", login(L"admin", L"", 0x1234, 0)},
        {"login_playback", login(L"operator", L"s3cret!", 7, 1)},
        {"login_utf8", login(L"jos\u00e9", std::wstring(63, L'p'), 0xFFFF, 0)},
        {"open_video",
         [] {
             return built<tx::REQ_TALVEX_OPEN_VIDEO_PACKET>(
                 [](auto& r) { r.value = tx::open_video_mask(0x0000000F); });
         }},
        {"open_video_ip",
         [] {
             // Here the low half of the mask ends up in both halves, 0x80FF0005 becoming
             // 0x00050005, while 0x0000000F in the entry above stays as it is.
             return built<tx::REQ_TALVEX_OPEN_VIDEO_PACKET>(
                 [](auto& r) { r.value = tx::open_video_mask(0x80FF0005); });
         }},
        {"open_audio", value<tx::REQ_TALVEX_OPEN_AUDIO_PACKET>(0x80000001)},
        {"close_video", value<tx::REQ_TALVEX_CLOSE_VIDEO_PACKET>(0x0000FFFF)},
        {"close_audio", value<tx::REQ_TALVEX_CLOSE_AUDIO_PACKET>(2)},
        {"relay_on", value<tx::REQ_TALVEX_RELAY_CMD>(tx::relay_action(1))},
        {"relay_off", value<tx::REQ_TALVEX_RELAY_CMD>(tx::relay_action(0))},
        {"relay_other", value<tx::REQ_TALVEX_RELAY_CMD>(tx::relay_action(7))},
        {"record_range", [] { return built<tx::REQ_TALVEX_REC_INFO_TIME>(); }},
        {"dvr_info", [] { return built<tx::REQ_TALVEX_DVR_INFO>(); }},
        {"record_status", [] { return built<tx::REQ_TALVEX_REC_STATUS_INFO>(); }},
        {"reboot", [] { return built<tx::REQ_TALVEX_REBOOT_CMD>(); }},
        {"two_way", value<tx::REQ_TALVEX_TWO_WAY>(1)},
        {"channel_set", value<tx::REQ_TALVEX_CHANNELSET_CMD>(0xA5)},
        {"pause", value<tx::REQ_TALVEX_PAUSE_CONTINUE>(0)},
        {"continue", value<tx::REQ_TALVEX_PAUSE_CONTINUE>(1)},
        {"panic", value<tx::REQ_TALVEX_PANIC_START_END>(1)},
        {"alive", [] { return built<tx::REQ_TALVEX_ALIVE>(); }},
        {"month_records", date_request<tx::REQ_TALVEX_REC_INFO_MONTH>(20240229)},
        {"month_pos", date_request<tx::REQ_TALVEX_POS_INFO_MONTH>(19991231)},
        {"day_table", date_request<tx::REQ_TALVEX_REC_TIME_TABLE>(20240229)},
        {"play_forward", play(1, 7, true)},
        {"play_backward_fast", play(2, 8, true)},
        {"play_halt", play(0, 1, false)},
        {"ptz_move", ptz(7, 3, 0)},
        {"ptz_stop", ptz(0, 0, 0)},
        {"ptz_preset", ptz(15, 2, 9)},
        {"remote_backup",
         backup<tx::REQ_TALVEX_REMOTE_BACKUP>(0x0102030405060708, 0xA1B2C3D4, 0x5A)},
        {"pos_backup", backup<tx::REQ_TALVEX_POS_BACKUP>(1, 2, 3)},
        {"event_search", backup<tx::REQ_TALVEX_EVENT_SEARCH>(0, 0, 0)},
        {"upgrade", upgrade(4, {1, 2, 3, 4}, 0xDEADBEEF, 17, pattern(300, 1))},
        {"upgrade_empty", upgrade(0, {0, 0, 0, 0}, 0, 0, {})},
        {"talk_audio", talk(pattern(1024, 3))},
        {"talk_audio_small", talk(pattern(5, 9))},
    };
    return table;
}
}  // namespace

TEST(TalvexRequests, EveryRequestMatchesItsGoldenBytes) {
    const auto requests = golden_of("request");
    // The loop looks up golden names only, so an extra table entry would go unnoticed without this
    // size check.
    ASSERT_EQ(requests.size(), builders().size()) << "generator and table list different requests";
    for (const golden_message* g : requests) {
        SCOPED_TRACE(g->name);
        const auto it = builders().find(g->name);
        // Must be an ASSERT: the next statement dereferences the iterator, which is not allowed
        // for end().
        ASSERT_NE(it, builders().end());
        const bytes ours = it->second();
        EXPECT_EQ(golden_hex(ours.data(), ours.size()),
                  golden_hex(g->bytes.data(), g->bytes.size()));
    }
}

TEST(TalvexRequests, EveryRequestHasTheClientHeader) {
    for (const auto& [name, build] : builders()) {
        SCOPED_TRACE(name);
        const bytes m = build();
        ASSERT_GE(m.size(), 40u);
        EXPECT_EQ(golden_hex(m.data(), 8), "0100000000000028");
        // memcmp over 16 bytes also checks the six NULs of padding, where a string comparison
        // would stop at the first one.
        EXPECT_EQ(std::memcmp(m.data() + 8, "TXPROTOCOL\0\0\0\0\0\0", 16), 0);
        // The body length is big-endian at offset 28 and leaves out the 40 header bytes; a login
        // with 19 body bytes has 00 00 00 13 here. The cast keeps the top byte from being shifted
        // into the sign bit of an int.
        const uint32_t body = uint32_t(m[28]) << 24 | m[29] << 16 | m[30] << 8 | m[31];
        EXPECT_EQ(body, m.size() - 40);
        EXPECT_EQ(golden_hex(m.data() + 32, 8), "0000000000000000");
    }
}

TEST(TalvexRequests, WorkedExamplesFromTheWireTables) {
    // This request has no body, so the header is the whole message and its length field is zero.
    EXPECT_EQ(golden_hex(builders().at("alive")().data(), 40),
              "0100000000000028"
              "545850524f544f434f4c000000000000"
              "00000100000000000000000000000000");
    // Five-byte user, empty password: 19 body bytes.
    const bytes l = builders().at("login")();
    // Length 6 covers "admin" and its NUL. One separate byte follows, then length 1 for the NUL of
    // the empty password, then the client code 1234 and five zero bytes: 2 + 6 + 1 + 2 + 1 + 2 + 5
    // = 19.
    EXPECT_EQ(golden_hex(l.data() + 40, l.size() - 40),
              "000661646d696e00000001001234"
              "0000000000");
    const bytes pause = builders().at("pause")();
    EXPECT_EQ(pause.size(), 41u);
    EXPECT_EQ(pause.back(), 0);
    EXPECT_EQ(builders().at("continue")().back(), 1);
    const bytes month = builders().at("month_records")();
    // The year goes out as four big-endian bytes, 2024 being 0x7E8, and the month as one byte.
    EXPECT_EQ(golden_hex(month.data() + 40, 5), "000007e802");
    const bytes audio = builders().at("talk_audio")();
    // The body is the 1024 audio bytes plus 34 bytes of fields.
    EXPECT_EQ(audio.size(), 40u + 1058u);
    EXPECT_EQ(golden_hex(audio.data() + 40, 5), "0300000000");
}

TEST(TalvexRequests, SenderFieldRules) {
    EXPECT_EQ(tx::open_video_mask(0x0000000F), 0x0000000Fu);
    EXPECT_EQ(tx::open_video_mask(0x80FF0005), 0x00050005u);
    // On maps to 516 and off to 517, so the codes run opposite to the arguments; -1 gives 0.
    EXPECT_EQ(tx::relay_action(1), 516u);
    EXPECT_EQ(tx::relay_action(0), 517u);
    EXPECT_EQ(tx::relay_action(-1), 0u);
    EXPECT_EQ(tx::speed_class_of(7), 1);
    EXPECT_EQ(tx::speed_class_of(8), 10);
}

// The limit is 63 bytes after conversion to UTF-8, not 63 characters. A text over it is reported
// by its setter, and build then refuses the whole request.
TEST(TalvexRequests, LoginTextThatDoesNotFitIsRefusedNotCut) {
    struct row {
        const char* what;
        std::wstring user;
        std::wstring password;
        tx::login_text user_result;
        tx::login_text password_result;
    };
    const std::wstring e_acute(1, wchar_t(0xE9));  // two UTF-8 bytes
    // In each failing row just one field is bad, which shows that the setters judge their texts
    // independently. The embedded NUL row passes the length 3 explicitly, as the constructor would
    // otherwise stop after "a".
    const row rows[] = {
        {"63 bytes fit", std::wstring(63, L'u'), std::wstring(63, L'p'), tx::login_text::ok,
         tx::login_text::ok},
        {"64-byte user", std::wstring(64, L'u'), L"", tx::login_text::too_long, tx::login_text::ok},
        {"64-byte password", L"u", std::wstring(64, L'p'), tx::login_text::ok,
         tx::login_text::too_long},
        {"31 two-byte characters and one more byte fit", L"u",
         [&] {
             std::wstring s;
             for (int i = 0; i < 31; ++i) s += e_acute;
             // 31 * 2 + 1 = 63 bytes, exactly at the limit; the next row's 32 * 2 = 64 is one
             // over.
             return s + L"p";
         }(),
         tx::login_text::ok, tx::login_text::ok},
        {"32 two-byte characters do not fit", L"u",
         [&] {
             std::wstring s;
             for (int i = 0; i < 32; ++i) s += e_acute;
             return s;
         }(),
         tx::login_text::ok, tx::login_text::too_long},
        {"surrogate", std::wstring(1, wchar_t(0xD800)), L"", tx::login_text::not_convertible,
         tx::login_text::ok},
        {"beyond Unicode", L"u", std::wstring(1, wchar_t(0x110000)), tx::login_text::ok,
         tx::login_text::not_convertible},
        {"embedded NUL", std::wstring(L"a\0b", 3), L"", tx::login_text::not_convertible,
         tx::login_text::ok},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        tx::REQ_TALVEX_LOGIN_PACKET login;
        EXPECT_EQ(login.set_user(r.user), r.user_result);
        EXPECT_EQ(login.set_password(r.password), r.password_result);
        const bool fits =
            r.user_result == tx::login_text::ok && r.password_result == tx::login_text::ok;
        // One refused text is enough to make build fail, and size() is then 0, so no partial
        // message can be picked up.
        EXPECT_EQ(login.build(), fits);
        if (!fits) {
            EXPECT_EQ(login.size(), 0u);
            continue;
        }
        // Each length field counts exactly the bytes that follow it, NUL included.
        const uint8_t* b = login.buffer() + 40;
        const size_t u = size_t(b[0]) << 8 | b[1];
        EXPECT_EQ(b[2 + u - 1], 0);
        // strlen reaching u - 1 shows that the NUL at the end is the first one in the text.
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(b + 2)), u - 1);
        // Skips the two length bytes, the user text with its NUL, and the single byte that sits
        // before the password length.
        const uint8_t* p = b + 2 + u + 1;
        const size_t pl = size_t(p[0]) << 8 | p[1];
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(p + 2)), pl - 1);
        // The 12 fixed body bytes are two 2-byte lengths, the byte between the texts and seven
        // after the password. With 63-byte texts u and pl are both 64, giving 180 in all.
        EXPECT_EQ(login.size(), 40 + 12 + u + pl);
    }
    // A refused text stays refused until replaced.
    tx::REQ_TALVEX_LOGIN_PACKET login;
    // The result is ignored on purpose: the request itself must remember the refusal until build
    // is called.
    login.set_password(std::wstring(80, L'p'));
    EXPECT_FALSE(login.build());
    login.set_password(L"short");
    // No user was ever set on this request, so an unset user does not stop build.
    EXPECT_TRUE(login.build());
}

TEST(TalvexRequests, UpgradeImageMustFitTheBuildBuffer) {
    // Allocated one byte over the limit so that both cases below point at enough real memory;
    // image_length alone decides which case is tested.
    const bytes image(tx::kMaxImageBytes + 1, 0x5A);
    _S_UPGRADE_INFO info{};
    info.image_length = static_cast<uint32_t>(tx::kMaxImageBytes);
    tx::REQ_TALVEX_UPGRADE fits;
    fits.set_info(info, image.data());
    ASSERT_TRUE(fits.build());
    // The largest image fills the build buffer exactly, so kMaxImageBytes must shrink if the
    // fields sent before the image grow.
    EXPECT_EQ(fits.size(), tx::kLargeBuildBytes);
    EXPECT_EQ(tx::kMaxImageBytes, 3145661u);

    info.image_length = static_cast<uint32_t>(tx::kMaxImageBytes + 1);
    tx::REQ_TALVEX_UPGRADE too_big;
    too_big.set_info(info, image.data());
    EXPECT_FALSE(too_big.build());
    EXPECT_EQ(too_big.size(), 0u);
}

// A chunk may be one piece of a larger whole, so data_offset + data_length must not pass
// total_length. Ending exactly at the total is allowed: 2 + 10 = 12.
TEST(TalvexRequests, ChunkLengthsThatDisagreeAreNotBuilt) {
    tx::TRANSFERRED_TALVEX_DATA_PACKET data;
    data.chunk_header.type = tx::CHUNK_VIDEO_FRAME;
    data.video.data = bytes(10, 1);
    data.video.data_length = 10;
    data.video.total_length = 12;
    data.video.data_offset = 3;  // 3 + 10 > 12
    EXPECT_FALSE(data.build());
    // Correcting the field on the same object is enough, because a failed build leaves no lasting
    // refusal here.
    data.video.data_offset = 2;
    EXPECT_TRUE(data.build());
    EXPECT_EQ(data.size(), 45u + 63u + 12u);
}
