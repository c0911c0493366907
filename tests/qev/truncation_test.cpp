// Every prefix of every golden message and unit, each in a buffer of exactly its
// length: nothing is read past it (the sanitizers watch), nothing claims more bytes
// than it was given, and a cut data unit never yields a payload past its end.
#include <gtest/gtest.h>

#include "support/qev_decode.h"
#include "support/qev_golden.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;
namespace qo = NAMESPACE_QEV_OBJECTS;

TEST(QevTruncation, EveryPrefixOfEveryMessage) {
    size_t prefixes = 0;
    for (const auto& g : qev_golden().items) {
        if (g.kind == "unit") continue;
        SCOPED_TRACE(g.name);
        for (size_t n = 0; n <= g.bytes.size(); ++n) {
            const std::vector<uint8_t> cut(g.bytes.begin(), g.bytes.begin() + n);
            field_list f;
            const int used = qev_decode(cut.data(), cut.size(), f);
            ASSERT_LE(used, static_cast<int>(n)) << "prefix " << n;
            if (n < qx::kHeaderBytes) {
                ASSERT_EQ(used, -1);
            }
            ++prefixes;
        }
    }
    EXPECT_GT(prefixes, 10000u);
}

TEST(QevTruncation, EveryPrefixOfEveryUnit) {
    for (const auto& g : qev_golden().items) {
        if (g.kind != "unit") continue;
        SCOPED_TRACE(g.name);
        for (size_t n = 0; n <= g.bytes.size(); ++n) {
            const std::vector<uint8_t> cut(g.bytes.begin(), g.bytes.begin() + n);
            if (g.unit_kind == qx::UNIT_HEADER) {
                qo::HEADERUNIT u;
                const int used = u.parse(cut.data(), cut.size());
                ASSERT_LE(used, static_cast<int>(n));
                ASSERT_EQ(used < 0, n < qo::kUnitHeadBytes);
            } else {
                qo::DATAUNIT u;
                const int used = u.parse(cut.data(), cut.size());
                ASSERT_TRUE(used == -1 || used == static_cast<int>(n));
                if (used > 0) {
                    ASSERT_EQ(u.payload + u.payload_length, cut.data() + n);
                }
            }
        }
    }
}
