// The relay reply's stop rule and address, over every way the reply can be split.
#include "core/relay_exchange.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// What the reader holds when it stops: it reads `first` bytes, then the rest, and stops
// after a segment once the reply is complete.
std::string read_in_two(const std::string& reply, size_t first) {
    if (relay_reply_complete(bytes_of(reply), first)) return reply.substr(0, first);
    return reply;
}
}  // namespace

TEST(RelayReply, EverySplitOfTheReplyGivesTheAddress) {
    const std::string start = "<!--[[DDNS_REQIP", end = "]]-->";
    struct row {
        const char* what;
        std::string reply;
    };
    const row rows[] = {
        {"plain", "HTTP/1.0 200 OK\r\n\r\n" + start + "203.0.113.9" + end + "</html>"},
        {"closing marker earlier in the page",
         "HTTP/1.0 200 OK\r\n\r\n<!-- " + end + " -->" + start + "203.0.113.9" + end},
        {"closing marker right before the start", end + start + "203.0.113.9" + end},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        for (size_t first = 0; first <= r.reply.size(); ++first) {
            const std::string held = read_in_two(r.reply, first);
            EXPECT_EQ(relay_reply_address(bytes_of(held), held.size()), "203.0.113.9")
                << "split at " << first;
        }
    }
}

TEST(RelayReply, CompleteOnlyWithAClosingMarkerAfterTheStart) {
    struct row {
        std::string reply;
        bool complete;
    };
    for (const row& r :
         {row{"<!--[[DDNS_REQIP1.2.3.4]]-->", true}, row{"]]--><!--[[DDNS_REQIP1.2.3.4", false},
          row{"<!--[[DDNS_REQIP1.2.3.4]]-", false}, row{"]]-->", false},
          row{"<!--[[DDNS_REQIP]]-->", true}, row{"", false}}) {
        EXPECT_EQ(relay_reply_complete(bytes_of(r.reply), r.reply.size()), r.complete) << r.reply;
    }
}

TEST(RelayReply, HostCharactersAreTestedAsWholeCodePoints) {
    // U+0141 and U+012E end in the bytes of 'A' and '.': neither is a host character.
    for (uint32_t c : {0x141u, 0x12Eu, 0x100u + '0', 0x10041u}) EXPECT_FALSE(host_char(c)) << c;
    for (char c : std::string("azAZ09._:-")) EXPECT_TRUE(host_char(static_cast<uint8_t>(c)));
    for (char c : std::string(" /?&=\r\n%")) EXPECT_FALSE(host_char(static_cast<uint8_t>(c)));
}
