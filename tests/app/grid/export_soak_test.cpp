// Sixteen decode workers route pictures at 100 Hz while the main thread exports stills,
// fills print records, starts and stops movies and changes slots. Bounded by counts; a
// lock-order inversion hangs it past its timeout, and ThreadSanitizer reports races.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/grid/print_info.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/video_stream.h"
#include "support/media_probe.h"
#include "support/qt_app.h"
#include "support/solid_picture.h"

TEST(ExportSoak, WorkersAndExportsNeverWaitOnEachOther) {
    ensureQtApp();
    media_probe::scratch_dir home;
    setenv("HOME", home.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    auto site = SiteInfo::create();
    site->setSiteName("soak");
    site->setSiteIP("127.0.0.1");
    SlotMap map;
    RenderFrameView grid;
    grid.resize(640, 480);
    {
        std::lock_guard<std::recursive_mutex> hold(grid.drawMutex());
        for (int i = 0; i < kScreenSlots; ++i) map[size_t(i)] = MapInfo{site, i};
        grid.setMapArray(&map);
    }

    // Each worker routes 1.5 s at 100 Hz, and goes on until the main thread has made its
    // rounds, so that every round overlaps the workers however slow the machine; the ceiling
    // keeps it bounded.
    constexpr int kPictures = 150;
    constexpr int kRounds = 3;
    constexpr int kMaxPictures = 40 * kPictures;
    std::atomic<int> running{kScreenSlots};
    std::atomic<bool> roundsDone{false};
    std::vector<std::thread> workers;
    for (int ch = 0; ch < kScreenSlots; ++ch)
        workers.emplace_back([&, ch] {
            SolidPicture p(96, 64, 0, uint8_t(16 * ch), 128, 128);
            _S_VIDEO_STREAM& pic = p.s;
            pic.channel = ch;
            pic.user = site.get();
            pic.interval_ms = 10 + ch * 3;
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < kMaxPictures && (i < kPictures || !roundsDone.load()); ++i) {
                grid.setSignalType(i % 3);
                grid.drawFrame(&pic);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            --running;
        });

    std::vector<uint8_t> buffer(720 * 576 * 4);
    int round = 0;
    while (running.load() > 0) {
        const int focus = round % kScreenSlots;
        grid.setFocusNo(focus);
        grid.exportStillImage();
        _PRINTINFO info;
        info.data = buffer.data();
        info.len = int32_t(buffer.size());
        grid.getPrintInfo(&info);
        grid.exportMovingImage(!grid.isExportMovingImageStarted());
        {
            // The document's slot change: under the draw lock, with workers routing.
            std::lock_guard<std::recursive_mutex> hold(grid.drawMutex());
            std::swap(map[size_t(focus)].ch, map[size_t((focus + 1) % kScreenSlots)].ch);
        }
        QCoreApplication::processEvents();
        if (++round >= kRounds) roundsDone.store(true);
    }
    for (auto& t : workers) t.join();
    grid.stopAllExports();
    for (int i = 0; i < kScreenSlots; ++i) EXPECT_FALSE(grid.tile(i)->isExportMovingImageStarted());
    EXPECT_GE(round, kRounds);
}
