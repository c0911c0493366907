// The video grid on a temporary Desktop: HOME and XDG_CONFIG_HOME point into a scratch
// folder. Slot 2 shows channel 5 of "Sh/op" at 10.0.0.7, is focused, and its tile holds a
// 64x48 picture of Dec 4, 2026 5:07:09 PM.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "support/media_probe.h"
#include "support/qt_app.h"
#include "support/solid_picture.h"

struct GridExport : ::testing::Test {
    media_probe::scratch_dir home;
    SlotMap map;
    std::unique_ptr<RenderFrameView> grid;
    SiteInfoPtr site = SiteInfo::create();

    void SetUp() override {
        ensureQtApp();
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
        grid = std::make_unique<RenderFrameView>();
        grid->setMapArray(&map);
        site->setSiteName("Sh/op");
        site->setSiteIP("10.0.0.7");
        map[2] = MapInfo{site, 5};
        grid->setFocusNo(2);
        SolidPicture p(64, 48);
        grid->tile(2)->drawFrame(&p.s);
    }
    void TearDown() override { grid.reset(); }
    std::string desktop() const { return home.file("Desktop"); }
};
