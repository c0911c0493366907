/*
 * Builds and decodes the 12-byte header that starts each message, and holds the lookup tables for
 * status texts, notices and PTZ codes. To build, begin_message writes a header with length 0, body
 * fields may follow, and end_message fills in the real length. To parse, begin_parse decodes the
 * three words and bounds the cursor to the body before any body field is read. judge_header works
 * on the bare 12 bytes, so a receiver can decide how much more to read.
 */
#include "qev/qev_header.h"

#include <algorithm>

namespace NAMESPACE_QEV_NETWORK_PACKET {

namespace {
struct status_text {
    uint32_t status;
    const char* text;
};

// The keys are the strings table's, misspellings included.
constexpr status_text kStatusTexts[] = {
    {0xF0000001, "ERR_NOTENOUGHMEMORY"},
    {0xF0010001, "ERR_NOTREGISTEREDUSER"},
    {0xF0010002, "ERR_ALREADYREGISTEREDUSER"},
    {0xF0010003, "ERR_WRONGPASSWORD"},
    {0xF0010004, "ERR_CANNOTUSE"},
    {0xF0020001, "ERR_NOTAUTHENTICATION"},
    {0xF0020002, "ERR_NOPERMISSIONFUNCTION"},
    {0xF0020003, "ERR_NOPERMISSIONCAHNNEL"},
    {0xF0030001, "ERR_INVALIDCAHNNEL"},
    {0xF0030002, "ERR_NOTRECORDEDCHANNEL"},
    {0xF0030003, "ERR_SKIPFRAME"},
    {0xF0030004, "ERR_NOTRECORDINGCHANNEL"},
    {0xF00A0001, "ERR_CANNOTFINDFILE"},
    {0xF00A0002, "ERR_FILEERROR"},
    {0xF00A0003, "ERR_FILEERROR"},
    {0xF00B0001, "ERR_LOWVERSION"},
    {0xF00B0002, "ERR_ALREADYUSEDFUNCTION"},
    {0xF00B0003, "ERR_EXCEEDMAXCHANNEL"},
    {0xF00F0001, "ERR_UNKNOWNPROTOCOLID"},
    {0xF00F0002, "ERR_NOTCONNECTEDDATALINE"},
    {0xF00F0003, "ERR_WRONGPRAMETER"},
    {0xF00F00FF, "ERR_INTERNALERROR"},
    {0xF00FFFFF, "ERR_UNKNOWNERROR"},
};
constexpr const char* kUnknownText = "ERR_UNKNOWNERROR";

// Start codes of operations 1-14; a stop code is its start code plus 100 (0 stays 0).
constexpr uint8_t kPtzStartCodes[14] = {103, 106, 101, 102, 104, 105, 107,
                                        108, 0,   0,   111, 112, 109, 110};
constexpr uint8_t kPtzStopOffset = 100;

// Matched one by one, not as a range: 0xAA050003 is not a notice.
constexpr uint32_t kNotices[] = {
    0xAA050001, 0xAA050002, 0xAA050101, 0xAA050102, 0xAA050103, 0xAA050201,
    0xAA050202, 0xAA050401, 0xAA050701, 0xAA050702, 0xAA050703, 0xAA050704,
    0xAA050705, 0xAA050801, 0xAA050802, 0xAA050803, 0xAA050E01,
};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

bool is_login_variant(uint32_t command) {
    return command == 0x00000001u || (command >= 0xF00C0001u && command <= 0xF00C0005u);
}

bool is_notice(uint32_t command) {
    return std::find(std::begin(kNotices), std::end(kNotices), command) != std::end(kNotices);
}

const char* error_text(uint32_t status) {
    for (const auto& entry : kStatusTexts) {
        if (entry.status == status) return entry.text;
    }
    return kUnknownText;
}

uint8_t ptz_action_code(int operation, int phase) {
    const int index = operation - 1;
    // Operations outside 1 to 14 give 0. The sizeof equals the element count only because the
    // elements are single bytes.
    if (index < 0 || index >= static_cast<int>(sizeof kPtzStartCodes)) return 0;
    const uint8_t start = kPtzStartCodes[index];
    if (phase == 1) return start;
    // Operation 1 starts with 103 and stops with 203. Without the zero test, operations 9 and 10,
    // which have no code, would stop with 100.
    if (phase == 0 && start != 0) return static_cast<uint8_t>(start + kPtzStopOffset);
    return 0;
}

// The caller must supply at least 12 bytes, as no length is checked here.
header_verdict judge_header(const uint8_t* header, qev_header& out) {
    out.command = be32(header);
    out.status = be32(header + 4);
    out.body_length = be32(header + 8);
    if (out.body_length == 0) return header_verdict::whole;
    // Widened to 64 bits so that a length above 0x7FFFFFFF cannot turn negative and pass. A body
    // of exactly the maximum is accepted.
    return int64_t{out.body_length} > kMaxBodyBytes ? header_verdict::too_large
                                                    : header_verdict::body;
}

void QEV_HDR_PACKET::begin_message(size_t expected) {
    // Taken from the class code because a previous parse overwrites `command`.
    command = class_command_;
    status = 0;
    body_length = 0;
    begin_write(kBuildBytes, expected);
    set_big_endian(true);
    put_u32(command);
    put_u32(status);
    put_u32(body_length);
}

bool QEV_HDR_PACKET::end_message() {
    if (!ok()) return false;
    body_length = static_cast<uint32_t>(position() - kHeaderBytes);
    // Offset 8 is the third header word, written as 0 until the body's end is known.
    patch_u32(8, body_length);
    return ok();
}

bool QEV_HDR_PACKET::build() {
    begin_message(kHeaderBytes);
    return end_message();
}

bool QEV_HDR_PACKET::begin_parse(const uint8_t* bytes, int length, bool view) {
    if (bytes == nullptr || length < static_cast<int>(kHeaderBytes)) {
        // Points the cursor at nothing, so bytes from an earlier message are not read in place of
        // the refused one.
        begin_view(nullptr, 0);
        fail();
        return false;
    }
    if (view) {
        begin_view(bytes, static_cast<size_t>(length));
    } else {
        begin_read(bytes, static_cast<size_t>(length));
    }
    set_big_endian(true);
    command = get_u32();
    status = get_u32();
    body_length = get_u32();
    // The body ends at the header's length or the received bytes, whichever is first.
    limit_ = std::min<uint64_t>(limit_, uint64_t(kHeaderBytes) + body_length);
    return ok();
}

int QEV_HDR_PACKET::parse(const uint8_t* bytes, int length) {
    return begin_parse(bytes, length) ? end_parse() : -1;
}

}  // namespace NAMESPACE_QEV_NETWORK_PACKET
