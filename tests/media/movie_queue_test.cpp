// A running movie export on its own worker: copies made at the push, written in order and
// as many times as asked, a full queue that never makes a push wait, the queue written
// before the end, and the failures: a write that fails ends the movie once, an end that
// cannot be written keeps the file ".incomplete".
#include "media/movie_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/media_probe.h"
#include "support/third_party_races.h"
#include "support/write_gate.h"

namespace {

using media_probe::scratch_dir;

// Fails the write of index failAt, and the close when failClose; makes the file at open.
class FakeWriter : public i_export_movie {
  public:
    bool open(_EXPORT_MOV_PARAM* p) override {
        std::ofstream(p->path) << "movie";
        return open_ = true;
    }
    bool close() override {
        if (open_) gate.close();
        open_ = false;
        return !failClose;
    }
    bool write(_EXPORT_MOV_FRAME* f) override { return gate.write(*f) != failAt; }
    bool hold(int64_t frames) override {
        gate.hold(frames);
        return open_;
    }
    bool is_open() override { return open_; }

    write_gate gate;
    int failAt = -1;
    bool failClose = false;

  private:
    bool open_ = false;
};

// A 4:2:0 picture of one luma at the movie's size.
struct Held {
    std::vector<uint8_t> y, c;
    c_movie_export::picture p;
    Held(uint8_t luma, int w = 32, int h = 24) : y(size_t(w) * h, luma), c(size_t(w) * h / 4, 128) {
        p.planes[0] = y.data();
        p.planes[1] = p.planes[2] = c.data();
        p.strides[0] = w;
        p.strides[1] = p.strides[2] = w / 2;
        p.bytes[0] = y.size();
        p.bytes[1] = p.bytes[2] = c.size();
        p.width = w;
        p.height = h;
    }
};

// A 32x24 movie at 25 fps.
_EXPORT_MOV_PARAM params(const std::string& path) {
    _EXPORT_MOV_PARAM p;
    std::snprintf(p.path, sizeof p.path, "%s", path.c_str());
    p.width = 32;
    p.height = 24;
    p.fps = 25;
    return p;
}

struct MovieExport : ::testing::Test {
    scratch_dir dir;
    FakeWriter writer;
    std::vector<std::string> failures;
    c_movie_export movie{&writer, [this](const std::string& f) { failures.push_back(f); }};
    std::string path = dir.file("m.mov");

    void SetUp() override {
        _EXPORT_MOV_PARAM p = params(path);
        ASSERT_TRUE(movie.start(&p));
        EXPECT_TRUE(movie.running());
    }
    void TearDown() override { writer.gate.release(); }
};

TEST_F(MovieExport, CopiesAreTakenAtThePushAndWrittenInOrder) {
    writer.gate.hold_from = 0;  // nothing is written until released
    Held a(10), b(20), c(30);
    std::thread decodeWorker([&] {
        movie.push(a.p, 1, 25, 1);
        // The owner's planes change at once: the movie keeps what was pushed.
        std::fill(a.y.begin(), a.y.end(), 99);
        movie.push(b.p, 3, 25, 1);
        movie.push(c.p, 2, 30, 0);
    });
    decodeWorker.join();
    ASSERT_TRUE(writer.gate.wait_entered());
    writer.gate.release();
    movie.wait_written();
    EXPECT_EQ(writer.gate.lumas, (std::vector<uint8_t>{10, 20, 20, 20, 30, 30}));
    EXPECT_EQ(movie.finish(), std::nullopt);
    EXPECT_EQ(writer.gate.calls, "wwwwwwc");
    EXPECT_FALSE(movie.running());
    EXPECT_TRUE(failures.empty());
}

// With 8 copies waiting behind the one being written, a push adds its count to the newest
// of them: it returns at once, and the movie keeps its frame count and order.
TEST_F(MovieExport, AFullQueueAddsToItsNewestCopyInsteadOfWaiting) {
    writer.gate.hold_from = 0;
    Held first(10);
    movie.push(first.p, 1, 25, 1);
    ASSERT_TRUE(writer.gate.wait_entered()) << "the first copy is not being written";
    const int copies[] = {1, 2, 3, 1, 2, 3, 1, 2, 4, 5, 1, 2};
    std::vector<std::unique_ptr<Held>> held;
    for (size_t i = 0; i < std::size(copies); ++i)
        held.push_back(std::make_unique<Held>(uint8_t(20 + i)));
    std::atomic<bool> pushed{false};
    std::thread decodeWorker([&] {
        for (size_t i = 0; i < std::size(copies); ++i) movie.push(held[i]->p, copies[i], 25, 1);
        pushed = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pushed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(pushed) << "a push waited for the encoder";
    writer.gate.release();
    decodeWorker.join();
    movie.wait_written();

    std::vector<uint8_t> want{10};
    for (size_t i = 0; i < 7; ++i) want.insert(want.end(), size_t(copies[i]), uint8_t(20 + i));
    int newest = 0;
    for (size_t i = 7; i < std::size(copies); ++i) newest += copies[i];
    want.insert(want.end(), size_t(newest), uint8_t(27));
    EXPECT_EQ(writer.gate.lumas, want);
    EXPECT_EQ(movie.finish(), std::nullopt);
    EXPECT_TRUE(failures.empty());
}

// An encoder that cannot keep up is never more than 4 s (100 frames at 25 fps) behind: the
// frames beyond are not encoded, and the picture before them stays on for their time, so
// that the movie keeps its length. The end counts them.
TEST_F(MovieExport, ABacklogBeyondFourSecondsIsHeldNotEncoded) {
    writer.gate.hold_from = 0;
    Held a(10), b(20), c(30), d(40), e(50);
    movie.push(a.p, 1, 25, 1);
    ASSERT_TRUE(writer.gate.wait_entered()) << "the first copy is not being written";
    movie.push(b.p, 60, 25, 1);
    movie.push(c.p, 60, 25, 1);  // 4 s behind within its copies
    movie.push(d.p, 30, 25, 1);  // beyond: not encoded
    movie.push(e.p, 10, 25, 1);
    c_movie_export::ending end;
    ASSERT_TRUE(movie.stop([&](const c_movie_export::ending& e) { end = e; }));
    writer.gate.release();
    movie.join();
    EXPECT_LE(writer.gate.lumas.size(), 1u + 100u) << "encoded while more than 4 s behind";
    std::vector<uint8_t> want{10};
    want.insert(want.end(), 60, 20);
    want.insert(want.end(), 60 + 30 + 10, 30);
    EXPECT_EQ(writer.gate.shown, want) << "every frame time, in order";
    EXPECT_EQ(writer.gate.calls.back(), 'c');
    EXPECT_TRUE(end.whole);
    EXPECT_EQ(end.frames, 161);
    EXPECT_EQ(end.held, end.frames - int64_t(writer.gate.lumas.size()));
    EXPECT_TRUE(failures.empty());
}

// A stop returns while a write is held: the worker writes what is queued, closes the file
// and tells how the movie ended, once, on its own thread.
TEST_F(MovieExport, AStopReturnsAtOnceAndTheWorkerEndsTheMovie) {
    struct Case {
        const char* name;
        bool failClose;
        int failAt;
        bool whole;
        const char* kept;  // under the scratch folder; none: nothing to tell
    } cases[] = {
        {"finished whole", false, -1, true, nullptr},
        {"an end that cannot be written", true, -1, false, "m.incomplete.mov"},
        {"a failed write reported before", false, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir here;
        FakeWriter w;
        w.failClose = c.failClose;
        w.failAt = c.failAt;
        w.gate.hold_from = 0;
        int failed = 0;
        c_movie_export m(&w, [&](const std::string&) { ++failed; });
        _EXPORT_MOV_PARAM p = params(here.file("m.mov"));
        ASSERT_TRUE(m.start(&p));
        Held a(10), b(20);
        m.push(a.p, 1, 25, 1);
        m.push(b.p, 3, 25, 1);
        ASSERT_TRUE(w.gate.wait_entered());

        std::atomic<int> ends{0};
        c_movie_export::ending end;
        std::thread::id endedOn;
        ASSERT_TRUE(m.stop([&](const c_movie_export::ending& e) {
            end = e;
            endedOn = std::this_thread::get_id();
            ++ends;
        }));
        // Returned with the first write still held: nothing was waited for.
        EXPECT_EQ(ends.load(), 0);
        EXPECT_FALSE(m.ended());
        EXPECT_FALSE(m.stop(nullptr)) << "stopped once";
        w.gate.release();
        m.join();
        EXPECT_TRUE(m.ended());
        EXPECT_FALSE(m.running());
        ASSERT_EQ(ends.load(), 1);
        EXPECT_EQ(endedOn, w.gate.threads.front()) << "told on the movie's own thread";
        EXPECT_NE(endedOn, std::this_thread::get_id());
        EXPECT_EQ(end.file, here.file("m.mov"));
        EXPECT_EQ(end.whole, c.whole);
        EXPECT_EQ(end.kept, c.kept ? std::optional<std::string>(here.file(c.kept)) : std::nullopt);
        EXPECT_EQ(failed, c.failAt >= 0 ? 1 : 0);
        if (c.failAt < 0) {
            EXPECT_EQ(w.gate.calls, "wwwwc") << "the queue written first";
        }
        EXPECT_EQ(end.frames, 4);
        EXPECT_EQ(end.held, 0);
    }
}

TEST_F(MovieExport, FinishWritesWhatIsQueuedFirst) {
    writer.gate.hold_from = 1;
    Held a(10), b(20);
    movie.push(a.p, 1, 25, 1);
    movie.push(b.p, 40, 25, 1);
    ASSERT_TRUE(writer.gate.wait_entered());
    // Released while finish waits (if it comes first, finish finds it all written).
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writer.gate.release();
    });
    EXPECT_EQ(movie.finish(), std::nullopt);
    opener.join();
    EXPECT_EQ(writer.gate.calls, std::string(41, 'w') + "c");
    Held late(30);
    movie.push(late.p, 1, 25, 1);  // after the end: nothing
    EXPECT_EQ(writer.gate.lumas.size(), 41u);
}

TEST_F(MovieExport, AFailedWriteEndsTheMovieOnce) {
    writer.failAt = 2;
    writer.failClose = true;
    Held a(10);
    movie.push(a.p, 5, 25, 1);
    movie.wait_written();
    EXPECT_FALSE(movie.running());
    EXPECT_EQ(writer.gate.calls, "wwwc");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], dir.file("m.incomplete.mov"));
    EXPECT_TRUE(std::filesystem::exists(failures[0]));
    movie.push(a.p, 5, 25, 1);
    movie.wait_written();
    EXPECT_EQ(movie.finish(), std::nullopt) << "told once";
    EXPECT_EQ(writer.gate.calls, "wwwc");
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(MovieExport, AnEndThatCannotBeWrittenKeepsTheFileIncomplete) {
    writer.failClose = true;
    Held a(10);
    movie.push(a.p, 2, 25, 1);
    // A file of that name is never replaced: the next number is taken.
    std::ofstream(dir.file("m.incomplete.mov")) << "an earlier one";
    EXPECT_EQ(movie.finish(), dir.file("m.incomplete (2).mov"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("m.incomplete (2).mov")));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(failures.empty()) << "the caller reports it";

    // Left to the destructor, it is logged.
    FakeWriter second;
    second.failClose = true;
    std::string logged;
    {
        c_movie_export teardown(&second, nullptr);
        _EXPORT_MOV_PARAM p = params(dir.file("t.mov"));
        ASSERT_TRUE(teardown.start(&p));
        ::testing::internal::CaptureStderr();
    }
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(dir.file("t.incomplete.mov")), std::string::npos) << logged;
}

}  // namespace
