// End to end against the fake talvex recorder with real talvex sites, on a temporary
// Desktop: Export JPEG writes the tile's colour, a movie of a 30 fps channel keeps the
// stream's time at 25 fps, and Print to File gives the one-page PDF.
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/document_fixture.h"
#include "support/export_home.h"
#include "support/held_picture.h"
#include "support/media_probe.h"
#include "support/peer_process.h"
#include "talvex/talvex_kinds.h"

namespace {

constexpr int kWaitSteps = 500;  // of 20 ms

struct ExportRecorder : ::testing::Test, ExportHome {
    std::unique_ptr<peer_process> recorder;
    std::unique_ptr<MainDocument> doc;

    void SetUp() override {
        ensureQtApp();
        register_talvex_kinds();
        recorder = std::make_unique<peer_process>(
            "talvex_recorder.py",
            talvex_recorder_args(R"({"rate": 30, "colours": {"0": "0xff0000"}})"));
        auto site = DocumentFixture::entry("Sh/op", "127.0.0.1", recorder->port(), "1");
        doc = std::make_unique<MainDocument>(options({site}));
        doc->resize(800, 600);
        doc->show();
        doc->renderFrame()->changeScreenModeWithMode(4, 0, 0);
        doc->connectMenuButton()->setEnabled(true);
        doc->tryConnect(DropTarget{site, nullptr});
    }
    void TearDown() override { doc.reset(); }

    bool waitForPicture() {
        for (int step = 0; step < kWaitSteps; ++step) {
            QCoreApplication::processEvents();
            doc->refreshControls();
            if (doc->exportJpgMenuButton()->isEnabled()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::optional<std::string> desktopFile(const char* ext) const {
        for (const auto& e : std::filesystem::directory_iterator(home.file("Desktop")))
            if (e.path().extension() == ext) return e.path().string();
        return std::nullopt;
    }
};

TEST_F(ExportRecorder, StillMovieAndPrintOfALiveChannel) {
    ASSERT_TRUE(waitForPicture());

    doc->exportJpg();
    const auto jpg = desktopFile(".jpg");
    ASSERT_TRUE(jpg);
    EXPECT_EQ(std::filesystem::path(*jpg).filename().string().rfind("Sh_op_127.0.0.1[1]_", 0), 0u);
    const auto rgb = media_probe::decode_raw(*jpg, "rgb24");
    ASSERT_GE(rgb.size(), 3u * 160 * 120);
    const size_t centre = (60 * 160 + 80) * 3;
    EXPECT_GT(rgb[centre], 200);
    EXPECT_LT(rgb[centre + 1], 50);
    EXPECT_LT(rgb[centre + 2], 50);

    // About 2 s of a 30 fps channel: about 50 frames at 25 fps, not 1. The span is the
    // recorder's own clock, read off the pictures the tile is given, from one whole second
    // to another: a loaded machine that streams or decodes late shortens the wall-clock
    // time the movie covers, not the stream time.
    RenderView& tile = *doc->renderFrame()->tile(0);
    const auto wait = std::chrono::seconds(10);
    const int64_t before = heldSeconds(tile);
    int64_t first = before, last = before;
    ASSERT_TRUE(pollHeld([&] { return (first = heldSeconds(tile)) > before; }, wait));
    doc->exportAvi();
    ASSERT_TRUE(doc->exportAviMenuButton()->isChecked());
    ASSERT_TRUE(pollHeld([&] { return (last = heldSeconds(tile)) >= first + 2; }, wait));
    doc->exportAvi();
    const int64_t seconds = last - first;
    EXPECT_FALSE(doc->exportAviMenuButton()->isChecked());
    const auto mov = desktopFile(".mov");
    ASSERT_TRUE(mov);
    const int frames = media_probe::frame_count(*mov);
    EXPECT_NEAR(frames, seconds * 25, 12) << seconds << " s";
    const double duration = std::atof(media_probe::format_entry(*mov, "duration").c_str());
    EXPECT_NEAR(duration, frames / 25.0, 1 / 25.0);

    ASSERT_TRUE(doc->printOperation());
    EXPECT_NE(media_probe::run("pdfinfo " + media_probe::quoted(pdf)).find("Pages:           1"),
              std::string::npos);
    doc->close();
}

}  // namespace
