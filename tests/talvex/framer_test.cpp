// Framing the received byte stream into whole messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/talvex_golden.h"
#include "talvex/talvex_framer.h"
#include "talvex/talvex_header.h"

namespace tx = NAMESPACE_TALVEX_NETWORK_PACKET;

// The largest single allocation of this test binary, to see that a hostile body
// length allocates nothing.
static std::atomic<size_t> g_largest_allocation{0};

// Replaces the allocator for the whole test binary, so the framer's vectors and gtest's own
// strings are counted alike. A test sets g_largest_allocation to 0, runs the call under test and
// then reads the peak size of a single request, not a total.
void* operator new(size_t n) {
    size_t seen = g_largest_allocation.load();
    // A failed exchange reloads `seen` with the current maximum, so the loop ends either when this
    // size is stored or when another thread has already stored one at least as large.
    while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
    }
    // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The memory came from malloc, so both forms of delete have to hand it to free; leaving either to
// the library would pair two different allocators.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {
using bytes = std::vector<uint8_t>;

// Builds a 40-byte header: flag at 0, the length bytes at 4 exactly as given, magic at 8 to 23,
// body length at 28 to 31, the rest zero. Taking the length as raw bytes lets a test write it in
// an order that does not match the flag.
bytes header(uint8_t flag, const uint8_t length_bytes[4], int32_t body, const char* magic16) {
    bytes h(40, 0);
    h[0] = flag;
    std::memcpy(&h[4], length_bytes, 4);
    // Copies 16 bytes whatever they hold, since the usual magic contains zeros that a string copy
    // would stop at. The argument must therefore have at least 16 bytes.
    std::memcpy(&h[8], magic16, 16);
    // Going through unsigned gives negative lengths a defined bit pattern: -1 becomes FF FF FF FF
    // in either byte order.
    const auto b = static_cast<uint32_t>(body);
    for (int i = 0; i < 4; ++i) {
        // Only flag 1 writes the body length big-endian. A body of 8 is 00 00 00 08 with flag 1
        // and 08 00 00 00 with flag 0 or 7.
        h[28 + i] = static_cast<uint8_t>(flag == 1 ? b >> (24 - 8 * i) : b >> (8 * i));
    }
    return h;
}

// 0x28 is 40, the header's own size, in big-endian order. The header checks expect this order for
// every flag, although the body length changes its order with the flag.
const uint8_t kGoodLength[4] = {0, 0, 0, 0x28};
const uint8_t kSwappedLength[4] = {0x28, 0, 0, 0};
const char kGoodMagic[17] = "TXPROTOCOL\0\0\0\0\0\0";

struct outcome {
    std::vector<bytes> messages;
    // Holds the result of the latest feed, so after the run it tells how reading ended; it stays
    // NEED_MORE if the stream was empty.
    tx::c_talvex_framer::result last = tx::c_talvex_framer::NEED_MORE;
};

// Feeds `stream` in pieces of `step` bytes, collecting messages, until it ends.
outcome run(const bytes& stream, size_t step) {
    tx::c_talvex_framer framer;
    outcome out;
    size_t at = 0;
    // The guard turns a framer that takes no bytes and never ends into a failed comparison instead
    // of an endless loop.
    for (int guard = 0; guard < 1000000 && !framer.ended() && at < stream.size(); ++guard) {
        const size_t offer = std::min(step, stream.size() - at);
        // feed() may take less than it is offered, because it stops at the end of a header or a
        // body. Advancing by `taken` offers the rest again on the next turn.
        const size_t taken = framer.feed(stream.data() + at, offer, out.last);
        at += taken;
        if (out.last == tx::c_talvex_framer::MESSAGE) {
            // The message is copied out before next_message(), which sets the framer to wait for a
            // new header.
            out.messages.emplace_back(framer.message(), framer.message() + framer.message_size());
            framer.next_message();
        }
    }
    return out;
}
}  // namespace

TEST(TalvexFramer, HeaderChecks) {
    struct row {
        const char* what;
        uint8_t flag;
        const uint8_t* length;
        int32_t body;
        const char* magic;
        tx::header_check expected;
    };
    const row rows[] = {
        {"flag 1", 1, kGoodLength, 8, kGoodMagic, tx::header_check::ok},
        {"flag 0, length still big-endian", 0, kGoodLength, 8, kGoodMagic, tx::header_check::ok},
        {"flag 7", 7, kGoodLength, 8, kGoodMagic, tx::header_check::ok},
        {"length 28 00 00 00 with flag 0", 0, kSwappedLength, 8, kGoodMagic, tx::header_check::bad},
        {"length 28 00 00 00 with flag 1", 1, kSwappedLength, 8, kGoodMagic, tx::header_check::bad},
        {"magic with six non-zero bytes", 1, kGoodLength, 8, "TXPROTOCOLabcdef",
         tx::header_check::ok},
        {"wrong magic", 1, kGoodLength, 8, "TXPROTOCOX\0\0\0\0\0\0", tx::header_check::bad},
        {"body at the cap", 1, kGoodLength, int32_t(tx::kMaxBodyBytes), kGoodMagic,
         tx::header_check::ok},
        {"body just over the cap", 0, kGoodLength, int32_t(tx::kMaxBodyBytes + 1), kGoodMagic,
         tx::header_check::too_large},
        {"body 0x7FFFFFFF", 1, kGoodLength, 0x7FFFFFFF, kGoodMagic, tx::header_check::too_large},
        {"negative body", 1, kGoodLength, -1, kGoodMagic, tx::header_check::negative_body},
        {"most negative body", 0, kGoodLength, INT32_MIN, kGoodMagic,
         tx::header_check::negative_body},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const bytes h = header(r.flag, r.length, r.body, r.magic);
        // No accepted row has a body of -99, so a check that returned ok without writing the
        // length would be noticed.
        int64_t body = -99;
        EXPECT_EQ(tx::check_header(h.data(), body), r.expected);
        if (r.expected == tx::header_check::ok) {
            EXPECT_EQ(body, r.body);
        }
    }
}

TEST(TalvexFramer, HugeBodyLengthIsRefusedWithoutAllocating) {
    tx::c_talvex_framer framer;
    const bytes h = header(1, kGoodLength, 0x7FFFFFFF, kGoodMagic);
    // Reset after the header is built, so that the peak covers the feed and the few small
    // allocations of the assertions around it.
    g_largest_allocation = 0;
    tx::c_talvex_framer::result r;
    // The refused header still counts as taken: all 40 bytes are consumed before its body length
    // can be judged.
    EXPECT_EQ(framer.feed(h.data(), h.size(), r), 40u);
    EXPECT_EQ(r, tx::c_talvex_framer::BAD_HEADER);
    EXPECT_LT(g_largest_allocation.load(), size_t(4096));
    EXPECT_TRUE(framer.ended());
    EXPECT_EQ(framer.wanted(), 0u);
    // Reading has ended: nothing more is taken.
    EXPECT_EQ(framer.feed(h.data(), h.size(), r), 0u);
    // A call after the end takes nothing but still sets the result, so a caller that looks only at
    // `r` keeps seeing the failure.
    EXPECT_EQ(r, tx::c_talvex_framer::BAD_HEADER);
}

TEST(TalvexFramer, BodyAtTheCapIsRead) {
    tx::c_talvex_framer framer;
    const bytes h = header(0, kGoodLength, int32_t(tx::kMaxBodyBytes), kGoodMagic);
    tx::c_talvex_framer::result r;
    framer.feed(h.data(), h.size(), r);
    EXPECT_EQ(r, tx::c_talvex_framer::NEED_MORE);
    // The cap itself is allowed. With only the header fed, the whole body is still wanted.
    EXPECT_EQ(framer.wanted(), size_t(tx::kMaxBodyBytes));
}

TEST(TalvexFramer, EmptyBodyIsAWholeMessageAndReadingGoesOn) {
    const bytes alive = golden_named("answer", "alive", 1).bytes;
    bytes stream = alive;
    const bytes next = golden_named("answer", "login", 0).bytes;
    stream.insert(stream.end(), next.begin(), next.end());
    // The first message has no body, so it must be reported as soon as its header is complete; a
    // framer waiting for body bytes would swallow part of the second message.
    const outcome out = run(stream, stream.size());
    ASSERT_EQ(out.messages.size(), 2u);
    EXPECT_EQ(out.messages[0], alive);
    EXPECT_EQ(out.messages[1], next);
}

TEST(TalvexFramer, NegativeBodyStopsAndBadHeaderFails) {
    const bytes good = golden_named("answer", "ptz", 1).bytes;
    // Both lengths end reading, but with different results: a negative one stops quietly, one over
    // the cap is a bad header.
    for (auto [body, expected] : {std::pair{-1, tx::c_talvex_framer::STOPPED},
                                  std::pair{0x7FFFFFFF, tx::c_talvex_framer::BAD_HEADER}}) {
        SCOPED_TRACE(body);
        bytes stream = good;
        const bytes h = header(1, kGoodLength, body, kGoodMagic);
        stream.insert(stream.end(), h.begin(), h.end());
        stream.insert(stream.end(), good.begin(), good.end());  // never reached
        // With 7 bytes at a time no feed holds a whole header, so the bad length is judged only
        // after its pieces have been put together.
        const outcome out = run(stream, 7);
        EXPECT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(out.last, expected);
    }
}

TEST(TalvexFramer, AnySplitOfTheStreamGivesTheSameMessages) {
    bytes stream;
    std::vector<bytes> expected;
    for (const char* kind : {"answer", "chunk"}) {
        for (const golden_message* g : golden_of(kind)) {
            if (g->bytes.size() > 5000) continue;  // keeps the one-byte run short
            stream.insert(stream.end(), g->bytes.begin(), g->bytes.end());
            expected.push_back(g->bytes);
        }
    }
    // 40 offers exactly one header, 41 one byte beyond it, and the last step offers the complete
    // stream at once.
    for (size_t step : {size_t(1), size_t(3), size_t(40), size_t(41), size_t(997), stream.size()}) {
        SCOPED_TRACE(step);
        const outcome out = run(stream, step);
        EXPECT_EQ(out.messages, expected);
        // The stream ends where a message ends and run() feeds no further, so the last result is
        // MESSAGE and not NEED_MORE.
        EXPECT_EQ(out.last, tx::c_talvex_framer::MESSAGE);
    }
}

TEST(TalvexFramer, WantedIsWhatTheReaderAsksTheSocketFor) {
    const bytes m = golden_named("answer", "event", 1).bytes;
    tx::c_talvex_framer framer;
    tx::c_talvex_framer::result r;
    EXPECT_EQ(framer.wanted(), 40u);
    EXPECT_EQ(framer.feed(m.data(), m.size(), r), 40u);
    EXPECT_EQ(framer.wanted(), m.size() - 40);
    EXPECT_EQ(framer.feed(m.data() + 40, m.size(), r), m.size() - 40);
    EXPECT_EQ(r, tx::c_talvex_framer::MESSAGE);
    // A finished message wants nothing until next_message() is called; only then does the framer
    // ask for the next 40 bytes.
    EXPECT_EQ(framer.wanted(), 0u);
    EXPECT_EQ(bytes(framer.message(), framer.message() + framer.message_size()), m);
    framer.next_message();
    EXPECT_EQ(framer.wanted(), 40u);
}

// ---- Reading ahead: the socket writes whatever it holds at read_space().

namespace {
// A socket that hands out at most `sizes[k]` bytes on its k-th read (the last size repeats),
// never more than the room asked for. Collects the messages; counts the reads.
struct ahead_outcome {
    std::vector<bytes> messages;
    tx::c_talvex_framer::result last = tx::c_talvex_framer::NEED_MORE;
    int reads = 0;
};

// Drives the other interface of the framer: read_space() gives a place in its buffer, received()
// tells how much was written there, and take() yields the messages found. It must be called in
// that order for each read.
ahead_outcome read_ahead(const bytes& stream, const std::vector<size_t>& sizes) {
    tx::c_talvex_framer framer;
    ahead_outcome out;
    size_t at = 0;
    while (!framer.ended() && at < stream.size() && out.reads < 1000000) {
        size_t room = 0;
        uint8_t* into = framer.read_space(room);
        EXPECT_GE(room, framer.wanted());
        if (room == 0) break;
        // For sizes {5, 100} the first read offers 5 bytes and every later one 100. The list must
        // not be empty, as its last index is computed from its size.
        const size_t offer = sizes[std::min(size_t(out.reads), sizes.size() - 1)];
        const size_t n = std::min({room, offer, stream.size() - at});
        std::memcpy(into, stream.data() + at, n);
        at += n;
        ++out.reads;
        framer.received(n);
        // One read can complete several messages, so take() is repeated until it gives something
        // else. `last` is therefore never MESSAGE after a read, unlike in run().
        while ((out.last = framer.take()) == tx::c_talvex_framer::MESSAGE) {
            out.messages.emplace_back(framer.message(), framer.message() + framer.message_size());
            framer.next_message();
        }
    }
    return out;
}

// The body bytes start at the seed and rise by 7 modulo 256, so seed 1 gives 1, 8, 15. Different
// seeds make bytes moved from one message to another visible.
bytes message_of_body(size_t body, uint8_t seed) {
    bytes m = header(1, kGoodLength, int32_t(body), kGoodMagic);
    for (size_t i = 0; i < body; ++i) m.push_back(uint8_t(seed + i * 7));
    return m;
}

bytes joined(const std::vector<bytes>& parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
}  // namespace

TEST(TalvexFramerReadAhead, SeveralMessagesInOneReadAreAllTaken) {
    std::vector<bytes> expected;
    for (const golden_message* g : golden_of("chunk")) expected.push_back(g->bytes);
    for (const golden_message* g : golden_of("answer")) expected.push_back(g->bytes);
    const bytes stream = joined(expected);
    // The single read expected below is possible only while the whole stream fits in the
    // read-ahead room.
    ASSERT_LT(stream.size(), tx::c_talvex_framer::kReadAheadBytes);
    const ahead_outcome out = read_ahead(stream, {stream.size()});
    EXPECT_EQ(out.reads, 1);
    EXPECT_EQ(out.messages, expected);
    EXPECT_EQ(out.last, tx::c_talvex_framer::NEED_MORE);
}

TEST(TalvexFramerReadAhead, ASplitAtEveryByteGivesTheSameMessages) {
    // Two messages and the start of a third, cut into two reads at every offset.
    const bytes a = golden_named("answer", "event", 1).bytes;
    const bytes b = golden_named("answer", "login", 0).bytes;
    const bytes c = golden_named("answer", "alive", 1).bytes;
    const bytes stream = joined({a, b, c});
    // The cut runs from 1 to one byte before the end, so both reads carry at least one byte. The
    // cuts inside headers, inside bodies and on the borders are all covered.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ahead_outcome out = read_ahead(stream, {cut, stream.size()});
        EXPECT_EQ(out.messages, (std::vector<bytes>{a, b, c}));
    }
    for (size_t step : {size_t(1), size_t(39), size_t(40), size_t(41)}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(read_ahead(stream, {step}).messages, (std::vector<bytes>{a, b, c}));
    }
}

TEST(TalvexFramerReadAhead, AHugeBodyLengthIsStillRefused) {
    const bytes good = golden_named("answer", "ptz", 1).bytes;
    for (auto [body, expected] :
         {std::pair{0x7FFFFFFF, tx::c_talvex_framer::BAD_HEADER},
          std::pair{int32_t(tx::kMaxBodyBytes + 1), tx::c_talvex_framer::BAD_HEADER},
          std::pair{-1, tx::c_talvex_framer::STOPPED}}) {
        SCOPED_TRACE(body);
        // The bad header arrives in the same read as a good message before and after it.
        const bytes stream = joined({good, header(1, kGoodLength, body, kGoodMagic), good});
        // Reset after the stream is joined, since building the test's own vectors also allocates.
        g_largest_allocation = 0;
        const ahead_outcome out = read_ahead(stream, {stream.size()});
        // The message before the bad header was complete and is still delivered; the one after it
        // was already in the buffer but must not come out.
        EXPECT_EQ(out.messages, std::vector<bytes>{good});
        EXPECT_EQ(out.last, expected);
        // Nothing near the hostile length was allocated: only the kept buffer.
        EXPECT_LE(g_largest_allocation.load(), tx::c_talvex_framer::kKeptBytes);
    }
}

TEST(TalvexFramerReadAhead, MessagesLargerThanTheKeptBufferArriveWholeAmongSmallOnes) {
    // Sizes around the kept buffer and the read-ahead room, each followed in the same reads
    // by small messages, so bytes read ahead must survive the buffer growing and shrinking.
    const size_t kept = tx::c_talvex_framer::kKeptBytes;
    const size_t ahead = tx::c_talvex_framer::kReadAheadBytes;
    std::vector<bytes> expected;
    uint8_t seed = 1;
    // With its header, a body of kept - 40 fills the kept buffer exactly, while kept + 1000 and 3
    // * kept force it to grow. The small bodies in between show whether bytes survive the change
    // of size.
    for (size_t body : {size_t(10), kept + 1000, size_t(3), ahead, size_t(0), 3 * kept, size_t(5),
                        kept - 40, ahead + 1, size_t(17)})
        expected.push_back(message_of_body(body, seed++));
    const bytes stream = joined(expected);
    // These are upper bounds: a read is also limited by the room the framer offers, so even the
    // last size may take several reads.
    for (size_t read : {size_t(4096), ahead, size_t(700001), stream.size()}) {
        SCOPED_TRACE(read);
        const ahead_outcome out = read_ahead(stream, {read});
        EXPECT_EQ(out.messages, expected);
        EXPECT_EQ(out.last, tx::c_talvex_framer::NEED_MORE);
    }
}
