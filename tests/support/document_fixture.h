// A main document on the offscreen platform over fake sites, with helpers that connect
// list entries from a chosen slot the way the user does. The one-second timer is off:
// tests run the check themselves.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <memory>

#include "app/document/main_document.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "support/fake_site.h"
#include "support/qt_app.h"

struct DocumentFixture : ::testing::Test {
    FakeSiteFactory factory;
    std::unique_ptr<MainDocument> doc;

    static SiteInfoPtr entry(const char* name, const char* ip, int64_t port, const char* ch,
                             const char* model = "Varlo480/960") {
        auto s = SiteInfo::create();
        s->setSiteName(name);
        s->setSiteIP(ip);
        s->setSitePort(port);
        s->setChString(ch);
        s->setModel(model);
        s->getModelNumber();
        return s;
    }

    // `player`: none for the document's own.
    void open(std::vector<SiteInfoPtr> sites, AudioPlayerHook* player = nullptr) {
        ensureQtApp();
        MainDocument::Options options;
        options.sites = std::move(sites);
        options.audioPlayer = player;
        options.startTimer = false;
        doc = std::make_unique<MainDocument>(std::move(options));
    }

    RenderFrameView& grid() { return *doc->renderFrame(); }

    // Connects a whole entry (or one channel item) with `slot` focused; the control is
    // enabled again first, as the one-second check does once the last connect is done.
    void connectFrom(int slot, const SiteInfoPtr& site, int itemIndex = -1) {
        grid().setFocusNo(slot);
        doc->refreshControls();
        doc->connectMenuButton()->setEnabled(true);
        DropTarget target{site, nullptr};
        if (itemIndex >= 0) target.item = site->chArray()[static_cast<size_t>(itemIndex)].get();
        doc->tryConnect(target);
    }

    const MapInfo& slot(int i) const { return doc->mapArray()[static_cast<size_t>(i)]; }
    FakeSite* siteOf(int i) const {
        return slot(i).site ? FakeSiteFactory::of(*slot(i).site) : nullptr;
    }
    // Slot -> channel, -1 for an empty slot.
    std::vector<int64_t> channels() const {
        std::vector<int64_t> out;
        for (int i = 0; i < kScreenSlots; ++i) out.push_back(slot(i).site ? slot(i).ch : -1);
        return out;
    }
};
