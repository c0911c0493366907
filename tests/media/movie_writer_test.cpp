// The movie writer: containers, frame counts and durations, the repetition rule, refusals,
// output failures and the pictures' content, all read back with ffprobe and ffmpeg.
#include "media/movie_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/media_probe.h"
#include "support/padded_picture.h"
#include "support/third_party_races.h"

namespace {

using media_probe::scratch_dir;

// A 4:2:0 gradient picture of frame `index`.
struct gradient : padded_picture {
    gradient(int w_, int h_, int index) : padded_picture(w_, h_, (h_ + 1) / 2, index) {}
    _EXPORT_MOV_FRAME frame(int32_t repeat = 25, int32_t signal = 1) {
        _EXPORT_MOV_FRAME f;
        for (int i = 0; i < 3; ++i) {
            f.planes[i] = plane(i);
            f.strides[i] = stride(i);
        }
        f.width = w;
        f.height = h;
        f.repeat = repeat;
        f.signal_type = signal;
        return f;
    }
};

_EXPORT_MOV_PARAM params(const std::string& path, int w = 160, int h = 120, int fps = 25) {
    _EXPORT_MOV_PARAM p;
    std::snprintf(p.path, sizeof p.path, "%s", path.c_str());
    p.width = w;
    p.height = h;
    p.fps = fps;
    return p;
}

TEST(ExportMovie, MovHoldsEveryPictureForItsTime) {
    scratch_dir dir;
    for (int n : {5, 30, 100}) {
        SCOPED_TRACE(n);
        const std::string path = dir.file("m" + std::to_string(n) + ".mov");
        c_export_moving_image writer;
        auto p = params(path);
        ASSERT_TRUE(writer.open(&p));
        EXPECT_TRUE(writer.is_open());
        for (int i = 0; i < n; ++i) {
            gradient g(160, 120, i % 16);
            auto f = g.frame();
            ASSERT_TRUE(writer.write(&f));
        }
        writer.close();
        EXPECT_FALSE(writer.is_open());
        EXPECT_EQ(media_probe::stream_entry(path, "codec_name"), "h264");
        EXPECT_EQ(media_probe::frame_count(path), n);
        const double duration = std::atof(media_probe::format_entry(path, "duration").c_str());
        EXPECT_NEAR(duration, n / 25.0, 1.0 / 25.0);
    }
}

// Above 1000 the record's repeat is cleared and nothing is written.
TEST(ExportMovie, RepetitionFollowsRepeatAndSignalType) {
    struct row {
        int32_t repeat, signal, frames_per_write, repeat_after;
    };
    const row rows[] = {{25, 1, 1, 25},      {30, 0, 1, 30},  {60, 0, 2, 60}, {24, 1, 0, 24},
                        {50, 1, 2, 50},      {29, 0, 0, 29},  {25, 2, 0, 25}, {30, 255, 0, 30},
                        {1000, 1, 40, 1000}, {1001, 1, 0, 0}, {1001, 0, 0, 0}};
    scratch_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.repeat << " / " << r.signal);
        const std::string path = dir.file("r.mov");
        std::filesystem::remove(path);
        c_export_moving_image writer;
        auto p = params(path, 64, 48);
        ASSERT_TRUE(writer.open(&p));
        // Every movie starts with one frame, so that an empty one still probes.
        gradient g(64, 48, 1);
        auto first = g.frame(25, 1);
        ASSERT_TRUE(writer.write(&first));
        for (int i = 0; i < 3; ++i) {
            auto f = g.frame(r.repeat, r.signal);
            EXPECT_TRUE(writer.write(&f));
            EXPECT_EQ(f.repeat, r.repeat_after);
        }
        writer.close();
        EXPECT_EQ(media_probe::frame_count(path), 1 + 3 * r.frames_per_write);
    }
}

TEST(ExportMovie, ContainerFollowsTheFileName) {
    struct row {
        const char* name;
        const char* format;
        const char* codec;
    };
    const row rows[] = {{"a.unknownext", "mpeg", "mpeg1video"},
                        {"a.avi", "avi", "mpeg4"},
                        {"a.mov", "mov,mp4,m4a,3gp,3g2,mj2", "h264"}};
    scratch_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        c_export_moving_image writer;
        auto p = params(path);
        ASSERT_TRUE(writer.open(&p));
        for (int i = 0; i < 10; ++i) {
            gradient g(160, 120, i);
            auto f = g.frame();
            ASSERT_TRUE(writer.write(&f));
        }
        writer.close();
        EXPECT_EQ(media_probe::format_entry(path, "format_name"), r.format);
        EXPECT_EQ(media_probe::stream_entry(path, "codec_name"), r.codec);
        EXPECT_EQ(media_probe::frame_count(path), 10);
    }
}

// A hold keeps the picture written last on for its frame times without encoding them: the
// movie plays as long as every frame time asked, each picture at its time, a hold at the
// end included.
TEST(ExportMovie, AHeldPictureStaysOnForItsFrameTimes) {
    // Per frame time, the gradient shown: writes of 0, 1, 2, a hold of 10, writes of 3, 4,
    // a hold of 5.
    std::vector<int> want{0, 1, 2};
    want.insert(want.end(), 10, 2);
    want.insert(want.end(), {3, 4});
    want.insert(want.end(), 5, 4);
    const int w = 64, h = 48;
    scratch_dir dir;
    for (const char* name : {"h.mov", "h.avi", "h.unknownext"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        c_export_moving_image writer;
        auto p = params(path, w, h);
        ASSERT_TRUE(writer.open(&p));
        EXPECT_TRUE(writer.hold(3)) << "nothing to hold on yet";
        for (int i = 0; i < 5; ++i) {
            gradient g(w, h, i);
            auto f = g.frame();
            ASSERT_TRUE(writer.write(&f));
            if (i == 2) {
                ASSERT_TRUE(writer.hold(10));
            }
        }
        ASSERT_TRUE(writer.hold(5));
        ASSERT_TRUE(writer.close());
        EXPECT_FALSE(writer.hold(1)) << "closed";
        const auto raw = media_probe::run_bytes("ffmpeg -v error -i " + media_probe::quoted(path) +
                                                " -vf fps=25 -f rawvideo -pix_fmt yuv420p -");
        const size_t frame_bytes = size_t(w) * h * 3 / 2;
        ASSERT_EQ(raw.size(), frame_bytes * want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const auto picture = gradient(w, h, want[i]).packed();
            EXPECT_GE(media_probe::psnr(raw.data() + frame_bytes * i, picture.data(), frame_bytes),
                      30.0)
                << "frame time " << i << " shows gradient " << want[i];
        }
    }
}

TEST(ExportMovie, RefusalsLeaveTheWriterClosed) {
    scratch_dir dir;
    gradient g(64, 48, 0);
    auto f = g.frame();
    c_export_moving_image writer;
    EXPECT_FALSE(writer.write(&f)) << "before open";
    writer.close();  // harmless when closed

    const int sizes[][3] = {{0, 48, 25}, {64, 0, 25}, {64, 48, 0}};
    for (const auto& s : sizes) {
        auto p = params(dir.file("zero.mov"), s[0], s[1], s[2]);
        EXPECT_FALSE(writer.open(&p));
        EXPECT_FALSE(writer.is_open());
        EXPECT_FALSE(writer.write(&f));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("zero.mov")));

    auto missing = params(dir.file("no/such/folder/m.mov"));
    EXPECT_FALSE(writer.open(&missing));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

    // A path without its terminating zero is refused.
    _EXPORT_MOV_PARAM unterminated = params("x");
    std::memset(unterminated.path, 'a', sizeof unterminated.path);
    EXPECT_FALSE(writer.open(&unterminated));

    auto ok = params(dir.file("ok.mov"), 64, 48);
    ASSERT_TRUE(writer.open(&ok));
    ASSERT_TRUE(writer.write(&f));
    writer.close();
    EXPECT_FALSE(writer.write(&f)) << "after close";
    EXPECT_EQ(media_probe::frame_count(dir.file("ok.mov")), 1);
}

TEST(ExportMovie, PicturesNotCoveringTheMovieAreSkipped) {
    scratch_dir dir;
    const std::string path = dir.file("s.mov");
    c_export_moving_image writer;
    auto p = params(path, 64, 48);
    ASSERT_TRUE(writer.open(&p));
    gradient small(32, 24, 0);
    gradient good(64, 48, 0);
    auto f = small.frame();
    EXPECT_TRUE(writer.write(&f));
    auto short_stride = good.frame();
    short_stride.strides[0] = 63;
    EXPECT_TRUE(writer.write(&short_stride));
    auto no_plane = good.frame();
    no_plane.planes[2] = nullptr;
    EXPECT_TRUE(writer.write(&no_plane));
    auto g = good.frame();
    EXPECT_TRUE(writer.write(&g));
    writer.close();
    EXPECT_EQ(media_probe::frame_count(path), 1);
}

// An export never replaces a file: a name that is taken gets the next number, and an
// open that fails removes only the file it made.
TEST(ExportMovie, ATakenNameIsNeitherReplacedNorRemoved) {
    scratch_dir dir;
    // A link to a device that takes nothing is left alone; the movie goes beside it.
    const std::string link = dir.file("full.mov");
    std::filesystem::create_symlink("/dev/full", link);
    c_export_moving_image writer;
    auto p = params(link);
    ASSERT_TRUE(writer.open(&p));
    EXPECT_EQ(std::string(p.path), dir.file("full (2).mov"));
    gradient g(160, 120, 0);
    auto f = g.frame();
    ASSERT_TRUE(writer.write(&f));
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(media_probe::frame_count(dir.file("full (2).mov")), 1);

    // A header that cannot be written fails the open, which removes its own file only.
    std::ofstream(dir.file("kept.mov")) << "an earlier export";
    {
        media_probe::file_size_limit limit(16);
        auto q = params(dir.file("kept.mov"));
        EXPECT_FALSE(writer.open(&q));
        EXPECT_FALSE(writer.is_open());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("kept (2).mov")));
    std::ifstream kept(dir.file("kept.mov"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier export");
}

// The file is taken by an exclusive create and written through that descriptor alone: a
// file that another program puts at its name afterwards is neither written nor removed.
TEST(ExportMovie, TheFileCreatedIsTheOneWritten) {
    struct Case {
        const char* name;
        int fps;  // 0: refused after the create
    } cases[] = {{"a movie written", 25}, {"an open refused", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string path = dir.file("m.mov"), moved = dir.file("moved.mov");
        c_export_moving_image writer;
        writer.set_created_hook([&](const std::string& taken) {
            std::filesystem::rename(taken, moved);
            std::ofstream(taken) << "another file";
        });
        auto p = params(path, 64, 48, c.fps);
        ASSERT_EQ(writer.open(&p), c.fps > 0);
        EXPECT_EQ(std::string(p.path), path);
        for (int i = 0; i < 5 && c.fps > 0; ++i) {
            gradient g(64, 48, i);
            auto f = g.frame();
            ASSERT_TRUE(writer.write(&f));
        }
        EXPECT_TRUE(writer.close());
        if (c.fps > 0) {
            EXPECT_EQ(media_probe::frame_count(moved), 5);
        }
        std::ifstream other(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "another file");
    }
}

TEST(ExportMovie, FileSizeLimitMakesWriteFail) {
    scratch_dir dir;
    const std::string path = dir.file("limit.mov");
    c_export_moving_image writer;
    auto p = params(path, 352, 240);
    ASSERT_TRUE(writer.open(&p));
    bool failed = false;
    {
        media_probe::file_size_limit limit(48 * 1024);
        for (int i = 0; i < 300 && !failed; ++i) {
            // Noise does not compress: the limit is reached within a few pictures.
            gradient g(352, 240, i % 16);
            for (size_t k = 0; k < g.y.size(); ++k) g.y[k] = uint8_t((k * 2654435761u + i) >> 13);
            auto f = g.frame();
            failed = !writer.write(&f);
        }
        writer.close();
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(writer.is_open());
}

// A movie whose end cannot be written (the disk fills while the trailer writes its index)
// says so from close, and its file is kept for what it holds.
TEST(ExportMovie, TrailerThatCannotBeWrittenFailsTheClose) {
    scratch_dir dir;
    auto record = [&](c_export_moving_image& writer, const std::string& path) {
        auto p = params(path, 176, 144);
        EXPECT_TRUE(writer.open(&p));
        for (int i = 0; i < 30; ++i) {
            gradient g(176, 144, i % 16);
            auto f = g.frame();
            EXPECT_TRUE(writer.write(&f));
        }
    };
    // The same pictures make the same bytes: the first movie shows where the index starts.
    const std::string whole = dir.file("whole.mov");
    c_export_moving_image writer;
    record(writer, whole);
    EXPECT_TRUE(writer.close());
    const long long index = media_probe::box_offset(whole, "moov");
    ASSERT_GT(index, 0);
    ASSERT_EQ(media_probe::frame_count(whole), 30);

    const std::string cut = dir.file("cut.mov");
    record(writer, cut);
    {
        media_probe::file_size_limit limit(static_cast<rlim_t>(index + 8));
        EXPECT_FALSE(writer.close());
    }
    EXPECT_FALSE(writer.is_open());
    EXPECT_TRUE(writer.close()) << "closed already";
    ASSERT_TRUE(std::filesystem::exists(cut));
    EXPECT_EQ(std::filesystem::file_size(cut), static_cast<uintmax_t>(index + 8));
    EXPECT_EQ(media_probe::frame_count(cut), -1) << "no index, nothing to read";
}

TEST(ExportMovie, PicturesComeBackInTheirOwnColours) {
    scratch_dir dir;
    const int w = 176, h = 144, n = 12;
    for (const char* name : {"c.mov", "c.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        c_export_moving_image writer;
        auto p = params(path, w, h);
        ASSERT_TRUE(writer.open(&p));
        for (int i = 0; i < n; ++i) {
            gradient g(w, h, i);
            auto f = g.frame();
            ASSERT_TRUE(writer.write(&f));
        }
        writer.close();
        const auto raw = media_probe::decode_raw(path, "yuv420p");
        const size_t frame_bytes = size_t(w) * h * 3 / 2;
        ASSERT_EQ(raw.size(), frame_bytes * n);
        for (int i = 0; i < n; ++i) {
            const auto want = gradient(w, h, i).packed();
            EXPECT_GE(media_probe::psnr(raw.data() + frame_bytes * i, want.data(), frame_bytes),
                      30.0)
                << "frame " << i;
        }
    }
}

}  // namespace
