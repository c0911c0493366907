/*
 * Checks that the font is read from the archive stored under kCorvantaFontKey, and is 12 point
 * Helvetica when the key is absent or its bytes hold no readable font.
 */
#include "app/sitelist/corvanta_font.h"

#include <gtest/gtest.h>

#include "support/qt_app.h"
#include "support/site_list_fixtures.h"

TEST(CorvantaFont, StoredArchiveElseHelvetica12) {
    ensureQtApp();
    SiteListFixtures fx;
    QSettings settings(fx.dir().filePath("settings.ini"), QSettings::IniFormat);

    QFont font = corvantaFont(settings);
    // family() returns the name asked for, so Helvetica need not be installed.
    EXPECT_EQ(font.family(), "Helvetica");
    EXPECT_EQ(font.pointSizeF(), 12.0);

    const auto bytes = fx.bytes("font.bin");
    settings.setValue(kCorvantaFontKey, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size())));
    font = corvantaFont(settings);
    EXPECT_EQ(font.family(), "Courier");
    EXPECT_EQ(font.pointSizeF(), 14.5);

    // The first of these replaces the good Courier archive, so Helvetica here also shows that an
    // earlier font is not kept.
    for (const char* bad : {"font_bad.bin", "bad_truncated.lst", "plain.lst"}) {
        const auto b = fx.bytes(bad);
        settings.setValue(kCorvantaFontKey, QByteArray(reinterpret_cast<const char*>(b.data()),
                                                       static_cast<qsizetype>(b.size())));
        font = corvantaFont(settings);
        EXPECT_EQ(font.family(), "Helvetica") << bad;
        EXPECT_EQ(font.pointSizeF(), 12.0) << bad;
    }
}
