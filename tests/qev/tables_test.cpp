// The fixed tables (PTZ action codes, status texts, notices) against the independent
// Python tables, and the header judgment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qev/qev_header.h"
#include "support/qev_golden.h"

namespace qx = NAMESPACE_QEV_NETWORK_PACKET;

// Runs the Python encoder's own check as a child process. The golden values in the tests below
// come from independent Python tables, so an encoder that fails its worked examples would make
// them poor evidence.
TEST(QevTables, TheIndependentEncoderPassesTheWorkedExamples) {
    const char* root = std::getenv("RC_SOURCE_DIR");
    // An RC_SOURCE_DIR set in the environment wins over the path compiled in. Only standard output
    // is dropped, so Python errors still reach the test log.
    const std::string command = std::string("python3 ") + (root ? root : RC_SOURCE_DIR) +
                                "/tests/peers/qev_wire.py --check > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(QevTables, PtzCodesForOperations0To17InPhases0To3) {
    const auto& rows = qev_golden().ptz;
    // Each row holds operation, phase and expected code. The size is asserted first because the
    // loop would pass on an empty table.
    ASSERT_EQ(rows.size(), 18u * 4u);
    for (const auto& row : rows) {
        SCOPED_TRACE("operation " + std::to_string(row[0]) + " phase " + std::to_string(row[1]));
        EXPECT_EQ(qx::ptz_action_code(row[0], row[1]), row[2]);
    }
    // Literal values that don't depend on the golden table. Operation 3 has no code in phase 2,
    // and operations outside the table, negative or large, give 0 as well.
    EXPECT_EQ(qx::ptz_action_code(3, 1), 101);
    EXPECT_EQ(qx::ptz_action_code(3, 2), 0);
    EXPECT_EQ(qx::ptz_action_code(3, 0), 201);
    EXPECT_EQ(qx::ptz_action_code(-1, 1), 0);
    EXPECT_EQ(qx::ptz_action_code(1000, 0), 0);
}

TEST(QevTables, StatusTextForEveryWordAndTheUnknownOnes) {
    const auto& texts = qev_golden().status_texts;
    ASSERT_EQ(texts.size(), 23u + 5u);
    for (const auto& entry : texts) {
        SCOPED_TRACE(entry.second);
        EXPECT_STREQ(qx::error_text(entry.first), entry.second.c_str());
    }
    // Status words without a text of their own share the unknown-error text instead of a null
    // pointer.
    EXPECT_STREQ(qx::error_text(1), "ERR_UNKNOWNERROR");
    EXPECT_STREQ(qx::error_text(qx::kStatusEndOfData), "ERR_UNKNOWNERROR");
    EXPECT_STREQ(qx::error_text(0xF00A0002), "ERR_FILEERROR");
}

TEST(QevTables, LoginVariantsAndNotices) {
    for (uint32_t c : {0x00000001u, 0xF00C0001u, 0xF00C0003u, 0xF00C0005u}) {
        EXPECT_TRUE(qx::is_login_variant(c)) << std::hex << c;
    }
    for (uint32_t c : {0u, 2u, 0xF00C0000u, 0xF00C0006u, 0xAA000001u}) {
        EXPECT_FALSE(qx::is_login_variant(c)) << std::hex << c;
    }
    int notices = 0;
    // Tries all 3841 codes in the range, both ends included, so a notice gained or lost changes
    // the sum.
    for (uint32_t c = 0xAA050000u; c <= 0xAA050F00u; ++c) notices += qx::is_notice(c);
    EXPECT_EQ(notices, 17);
    EXPECT_FALSE(qx::is_notice(qx::REPLY_STREAM_DATA));
}

TEST(QevTables, HeaderJudgment) {
    struct row {
        uint8_t bytes[12];
        qx::header_verdict verdict;
        uint32_t body_length;
    };
    // The last four bytes are the body length, high byte first: 01 00 00 01 is 16777217, one above
    // the cap of 1 << 24.
    const row rows[] = {
        {{0xAA, 0x7F, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, qx::header_verdict::whole, 0},
        {{0xAA, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1}, qx::header_verdict::body, 1},
        // The cap itself still reads; one byte more, or a hostile length, does not.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}, qx::header_verdict::body, 1u << 24},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01},
         qx::header_verdict::too_large,
         (1u << 24) + 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0},
         qx::header_verdict::too_large,
         0xFFFFFFF0u},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         qx::header_verdict::too_large,
         0xFFFFFFFFu},
    };
    for (const row& r : rows) {
        qx::qev_header h;
        EXPECT_EQ(qx::judge_header(r.bytes, h), r.verdict);
        // The length is filled in even when the verdict is too_large.
        EXPECT_EQ(h.body_length, r.body_length);
    }
    qx::qev_header h;
    const uint8_t login_refused[12] = {0xAA, 0, 0, 1, 0xF0, 0x01, 0, 3, 0, 0, 0, 0};
    qx::judge_header(login_refused, h);
    EXPECT_EQ(h.command, qx::REPLY_LOGIN);
    EXPECT_EQ(h.status, 0xF0010003u);
}
