// The document on a temporary Desktop over one fake recorder, "Sh/op" at 10.0.0.7, connected
// from slot 0 and logged in: slots 0-7 show its channels 0-7.
#pragma once

#include <memory>

#include "support/document_fixture.h"
#include "support/export_home.h"

struct ExportDocumentFixture : DocumentFixture, ExportHome {
    SiteInfoPtr site = entry("Sh/op", "10.0.0.7", 9000, "1-8");

    void SetUp() override {
        ensureQtApp();
        doc = std::make_unique<MainDocument>(options({site}));
        doc->resize(1000, 700);
        doc->show();
        connectFrom(0, site);
        siteOf(0)->logIn();
    }
};
