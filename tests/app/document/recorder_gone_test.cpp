// End to end on the offscreen platform, with the document's own one-second timer: a
// recorder of either protocol that closes its connection mid-stream. Its tiles must say so
// within two seconds, keep their last picture, and keep saying so: a frozen picture that
// reads "Live" would be a failure shown as success.
#include "core/factories.h"
#include "qev/qev_kinds.h"
#include "support/channel_colours.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"
#include "support/peer_process.h"
#include "support/thread_count.h"
#include "talvex/talvex_kinds.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct protocol {
    const char* name;
    const char* peer;
    const char* model;  // of the site list: the model group picks the protocol
};

constexpr char kColourConfig[] =
    R"({"colours": {"0": "0xff0000", "1": "0x00ff00", "2": "0x0000ff", "3": "0xffff00"}})";

struct RecorderGone : ::testing::TestWithParam<protocol> {
    std::unique_ptr<MainDocument> doc;

    void SetUp() override {
        ensureQtApp();
        register_talvex_kinds();
        register_qev_kinds();
    }
    void TearDown() override { doc.reset(); }
    RenderFrameView& grid() { return *doc->renderFrame(); }
    QColor centreOf(const QImage& image, int tile) {
        return pixelAt(image, grid().tile(tile)->geometry().center());
    }
    // Runs the event loop until `done` or the time is up.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = clock_type::now() + limit;
        while (clock_type::now() < end) {
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    bool coloursShown() {
        const QImage image = grid().grab().toImage();
        for (int t = 0; t < 4; ++t)
            if (!near(centreOf(image, t), kColours[t])) return false;
        return true;
    }
    bool allRead(const QString& text) {
        for (int t = 0; t < 4; ++t)
            if (grid().tile(t)->statusString().value_or("") != text) return false;
        return true;
    }
};

}  // namespace

TEST_P(RecorderGone, ItsTilesReadDisconnectedWithinTwoSecondsAndKeepTheirPictures) {
    const int threadsBefore = baseline_thread_count();
    peer_process recorder(GetParam().peer, GetParam().peer == std::string("qev_recorder.py")
                                               ? qev_recorder_args(kColourConfig)
                                               : talvex_recorder_args(kColourConfig));
    auto site =
        DocumentFixture::entry("recorder", "127.0.0.1", recorder.port(), "1-4", GetParam().model);
    MainDocument::Options options;
    options.sites = {site};
    options.startTimer = true;  // the one-second check as the application runs it
    doc = std::make_unique<MainDocument>(std::move(options));
    doc->resize(1200, 800);
    doc->show();
    grid().changeScreenModeWithMode(4, 0, 0);
    doc->connectMenuButton()->setEnabled(true);
    doc->tryConnect(DropTarget{site, nullptr});
    ASSERT_TRUE(runUntil([&] { return coloursShown() && allRead("Live"); }, 10s));

    recorder.control(R"({"op": "fault", "mode": "close"})");
    const auto closed = clock_type::now();
    ASSERT_TRUE(runUntil([&] { return allRead("Disconnected"); }, 5s))
        << grid().tile(0)->statusString().value_or("none").toStdString();
    EXPECT_LT(clock_type::now() - closed, 2s);
    for (int i = 0; i < kScreenSlots; ++i)
        EXPECT_FALSE(doc->mapArray()[static_cast<size_t>(i)].site) << i;

    // Two seconds on: still the same words over the same pictures.
    runUntil([] { return false; }, 2s);
    EXPECT_TRUE(allRead("Disconnected"))
        << grid().tile(0)->statusString().value_or("none").toStdString();
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(grid().tile(t)->hasPicture()) << t;
    EXPECT_TRUE(coloursShown());

    doc->close();
    doc.reset();
    EXPECT_EQ(thread_count(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Protocols, RecorderGone,
                         ::testing::Values(protocol{"talvex", "talvex_recorder.py", "Varlo480/960"},
                                           protocol{"qev", "qev_recorder.py", "Varlo"}),
                         [](const auto& info) { return std::string(info.param.name); });
