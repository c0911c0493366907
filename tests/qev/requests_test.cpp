// Every request against the golden bytes of the independent Python encoder, and the
// login's text rules.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "qev/qev_requests.h"
#include "support/qev_golden.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;

namespace {
using bytes = std::vector<uint8_t>;

// Fixed-size requests come as arrays whose length is part of their type; as vectors they can share
// one table and be compared with the golden bytes.
template <size_t N>
bytes of(const std::array<uint8_t, N>& a) {
    return bytes(a.begin(), a.end());
}

// Copies the bytes out, since the buffer belongs to a request that is often a local of the caller.
// EXPECT is used because ASSERT cannot return from a function with a result; the comparison that
// follows then fails as well.
template <class T>
bytes built(T& request) {
    EXPECT_TRUE(request.build());
    return bytes(request.buffer(), request.buffer() + request.size());
}

bytes login(const std::wstring& user, const std::wstring& password, uint8_t code) {
    qx::REQ_QEV_LOGIN_PACKET r;
    EXPECT_TRUE(r.set_user(user));
    EXPECT_TRUE(r.set_password(password));
    r.client_code = code;
    return built(r);
}

// Date and time are decimal digits packed in a number, 20231231 and 235959 for the last second of
// 2023. Both are 0 for a live view.
bytes open_channel(uint8_t playback, uint8_t channel, uint32_t date, uint32_t time, uint8_t dst) {
    qx::REQ_QEV_OPENCHANNEL_PACKET r;
    r.playback = playback;
    r.channel = channel;
    r.date = date;
    r.time = time;
    r.dst = dst;
    return built(r);
}

// Keyed by the names of the golden items, so a new golden request needs a row here under the same
// name. The rows hold functions, and a request is built when its row is called, inside that test's
// trace.
const std::map<std::string, std::function<bytes()>>& builders() {
    static const std::map<std::string, std::function<bytes()>> table = {
        // The login texts are those of LOGINS in golden_vectors.py.
        {"login_plain", [] { return login(L"admin", L"1234", 0x42); }},
        {"login_long_user", [] { return login(std::wstring(70, L'u'), L"pw", 7); }},
        {"login_multibyte_cut", [] { return login(std::wstring(40, L'\u00e9'), L"x", 0); }},
        {"login_boundary",
         [] {
             // Both texts sit at the 63-byte limit. The user is 62 bytes plus a two-byte
             // character, 64 in all, so that character has to go whole and 62 remain. In the
             // password 21 characters of three bytes make exactly 63, and the z would be the 64th.
             return login(std::wstring(62, L'a') + L"\u00e9", std::wstring(21, L'\u20ac') + L"z",
                          255);
         }},
        {"login_empty_user", [] { return login(L"", L"secret", 1); }},
        {"keep_alive", [] { return of(qx::header_request(qx::CMD_KEEP_ALIVE)); }},
        {"dvr_info", [] { return of(qx::header_request(qx::CMD_DVR_INFO)); }},
        {"fw_info", [] { return of(qx::header_request(qx::CMD_FW_INFO)); }},
        {"day_table", [] { return of(qx::day_table_request(20110302)); }},
        {"month_mask", [] { return of(qx::month_mask_request(20110301)); }},
        {"open_live", [] { return open_channel(0, 2, 0, 0, 0); }},
        {"open_playback", [] { return open_channel(1, 3, 20110302, 0, 1); }},
        {"open_reopen", [] { return open_channel(1, 15, 20231231, 235959, 0); }},
        {"close_channel", [] { return of(qx::close_channel_request(5)); }},
        {"stop_playback", [] { return of(qx::stop_playback_request(9)); }},
        {"pause", [] { return of(qx::pause_continue_request(1, 0)); }},
        {"continue", [] { return of(qx::pause_continue_request(14, 1)); }},
        {"play_normal", [] { return of(qx::play_request(qx::CMD_PLAY_NORMAL, 1, 0, 1)); }},
        {"play_fast_forward", [] { return of(qx::play_request(qx::CMD_PLAY_FAST, 4, 0, 1)); }},
        {"play_fast_backward",
         [] { return of(qx::play_request(qx::CMD_PLAY_FAST, 2, 0x01020304, 0)); }},
        {"seek", [] { return of(qx::seek_request(1, 20110302, 101500, 1, 1)); }},
        {"ptz_move", [] { return of(qx::ptz_move_request(2, qx::ptz_action_code(3, 1))); }},
        {"preset_go", [] { return of(qx::preset_go_request(2, 7)); }},
        {"preset", [] { return of(qx::preset_request(2, 255)); }},
    };
    return table;
}
}  // namespace

TEST(QevRequests, EveryRequestMatchesTheIndependentEncoder) {
    const auto golden = qev_golden_of("request");
    // Equal counts here and a builder for each golden name below together show that neither side
    // has a request the other lacks.
    ASSERT_EQ(golden.size(), builders().size());
    for (const qev_golden_item* g : golden) {
        SCOPED_TRACE(g->name);
        // Has to stop the test before at(), which throws on a missing name.
        ASSERT_EQ(builders().count(g->name), 1u);
        EXPECT_EQ(builders().at(g->name)(), g->bytes);
    }
}

TEST(QevRequests, LayoutsFromTheWireTable) {
    // Lengths and the offsets the tables name, on top of the byte comparison.
    const bytes keep_alive = of(qx::header_request(qx::CMD_KEEP_ALIVE));
    // The command comes first, high byte first, and the last four bytes are the body length, 0 for
    // a request that is a bare header.
    EXPECT_EQ(keep_alive, (bytes{0x0A, 0x7F, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    const bytes day = of(qx::day_table_request(20110302));
    // From offset 8: the body length 8, then the date, where 20110302 is 0x0132DBDE, then the
    // remaining four bytes.
    EXPECT_EQ(bytes(day.begin() + 8, day.end()),
              (bytes{0, 0, 0, 8, 0x01, 0x32, 0xDB, 0xDE, 0x00, 0x00, 0xFF, 0xFF}));
    const bytes open = open_channel(1, 3, 20110302, 0, 1);
    // 12 bytes of header and 14 of body; the offsets below are written as header plus place in the
    // body.
    ASSERT_EQ(open.size(), 26u);
    EXPECT_EQ(open[12 + 2], 1);   // playback
    EXPECT_EQ(open[12 + 12], 1);  // dst
    EXPECT_EQ(of(qx::close_channel_request(3)).size(), 13u);
    EXPECT_EQ(of(qx::play_request(qx::CMD_PLAY_FAST, 1, 0, 0)).size(), 18u);
    EXPECT_EQ(of(qx::seek_request(1, 0, 0, 1, 0)).size(), 23u);
    EXPECT_EQ(of(qx::preset_go_request(0, 1)).size(), 15u);
    EXPECT_EQ(of(qx::preset_request(0, 1)).size(), 16u);
}

TEST(QevRequests, LoginCutsTextAtACharacterAndPutsTheCodeLast) {
    const bytes longer = login(std::wstring(70, L'u'), L"pw", 0x5A);
    // Header, two length bytes and 63 of the 70 letters, two length bytes and "pw", then the
    // client code: 82 bytes.
    ASSERT_EQ(longer.size(), 12u + 2 + 63 + 2 + 2 + 1);
    EXPECT_EQ(longer[12], 0);
    EXPECT_EQ(longer[13], 63);
    EXPECT_EQ(longer.back(), 0x5A);
    // 40 two-byte characters: 31 of them (62 bytes) fit, never half of the 32nd.
    const bytes multi = login(std::wstring(40, L'\u00e9'), L"", 0);
    EXPECT_EQ(multi[13], 62);
    const bytes empty = login(L"", L"secret", 1);
    // An empty user still takes up its two length bytes, so the password's length follows at 14
    // and 15, with 6 for "secret".
    EXPECT_EQ(empty[12], 0);
    EXPECT_EQ(empty[13], 0);
    EXPECT_EQ(empty[14], 0);
    EXPECT_EQ(empty[15], 6);
}

TEST(QevRequests, LoginRefusesTextItCannotSendWhole) {
    struct row {
        const char* what;
        std::wstring user;
        std::wstring password;
    };
    // The texts with a NUL are given their length, or the string would end at the NUL and become a
    // good one. The last two code points are cast from numbers because a literal cannot spell
    // them.
    const row rows[] = {
        {"NUL in the user", std::wstring(L"ad\0min", 6), L"pw"},
        {"NUL in the password", L"admin", std::wstring(L"p\0w", 3)},
        {"surrogate", L"admin", std::wstring(1, static_cast<wchar_t>(0xD800))},
        {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), L"pw"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        qx::REQ_QEV_LOGIN_PACKET p;
        const bool user_ok = p.set_user(r.user);
        const bool password_ok = p.set_password(r.password);
        EXPECT_FALSE(user_ok && password_ok);
        // In the rows with a bad user the good password is set afterwards, so the refusal of one
        // text must outlast the acceptance of the other.
        EXPECT_FALSE(p.build());
        EXPECT_EQ(p.size(), 0u);
    }
    // A later good text makes the same object buildable again.
    qx::REQ_QEV_LOGIN_PACKET p;
    // No password is set on this object, which build accepts: what blocked it was the refused user
    // alone.
    EXPECT_FALSE(p.set_user(std::wstring(L"a\0", 2)));
    EXPECT_TRUE(p.set_user(L"a"));
    EXPECT_TRUE(p.build());
}
