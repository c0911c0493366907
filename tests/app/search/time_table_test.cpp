// The time table's rows read back as pixels at two pixels a minute: the talvex and qev
// colour tables, the colour set last, and when clearing and filling repaint.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <vector>

#include "app/search/time_table_contents_view.h"
#include "support/qt_app.h"

namespace {

// The hours start 31 pixels in, so the view is 31 + 2880 = 2911 pixels wide and minute n of hour j
// begins at x = 31 + 120 * j + 2 * n.
constexpr int kWidth = 31 + 24 * 120;  // an hour 120 pixels wide, a minute 2
// Rows lie 1500 bytes apart although 24 hours fill only 1440, so offsets must step by kRowBytes
// and not by the minutes of a day.
constexpr int kRows = 16, kRowBytes = 1500;
const QColor kGrid = QColor::fromRgbF(0.895f, 0.895f, 0.895f);
const QColor kWhiteRow = QColor::fromRgbF(1, 1, 1);
const QColor kGreyRow = QColor::fromRgbF(0.84f, 0.852f, 0.859f);
const QColor kQevYellow = QColor::fromRgbF(0.98f, 0.781f, 0.0f);

QColor rgb255(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f);
}

// A widget may only be built once the application object exists. As a base class of Table this is
// constructed before the member view, which a call in Table's constructor body would be too late
// for.
struct QtFirst {
    QtFirst() { ensureQtApp(); }
};

struct Table : ::testing::Test, QtFirst {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kRows * kRowBytes, 0);
    TimeTableContentsView view;

    Table() { view.resize(kWidth, 17 * kRows); }
    // Writes one byte a minute with no bounds check: row 1, hour 2 starts at 1500 + 120 = 1620,
    // and more than 60 values run on into the next hour.
    void set(int row, int hour, std::vector<uint8_t> minutes) {
        for (size_t n = 0; n < minutes.size(); ++n)
            bytes[static_cast<size_t>(row * kRowBytes + hour * 60) + n] = minutes[n];
    }
    // The group selects the colour table: the talvex test passes 1, the qev test 0. render()
    // paints straight into the image, so the view need not be shown and no events have to run.
    QImage draw(int64_t group) {
        view.setModelNumber(group);
        view.setContents(bytes.data());
        QImage image(view.size(), QImage::Format_RGB32);
        view.render(&image);
        return image;
    }
    // The middle of minute n of hour j in row i.
    static QColor at(const QImage& image, int row, int hour, int n) {
        // Takes the second of the minute's two pixels: minute 0 of hour 5 in row 0 is read at x =
        // 31 + 600 + 1 = 632, y = 8.
        return image.pixelColor(31 + hour * 120 + n * 2 + 1, 17 * row + 8);
    }
};

}  // namespace

TEST_F(Table, TalvexKindsTakeTheirColoursBitOneFirst) {
    // Bit 0x02 wins over the others, so 0x12 and 0x03 are the same red. 0x10 has a colour only
    // when the low bits are clear: 0xf1 looks just like 0x01.
    const std::vector<std::pair<uint8_t, QColor>> cases = {
        {0x12, rgb255(200, 59, 30)},   {0x10, rgb255(240, 240, 240)}, {0x00, kWhiteRow},
        {0x01, rgb255(224, 193, 7)},   {0x04, rgb255(231, 130, 14)},  {0x05, rgb255(155, 124, 77)},
        {0x08, rgb255(103, 204, 50)},  {0x09, rgb255(48, 199, 208)},  {0x0c, rgb255(234, 105, 234)},
        {0x0d, rgb255(109, 113, 238)}, {0x03, rgb255(200, 59, 30)},   {0xf1, rgb255(224, 193, 7)},
    };
    std::vector<uint8_t> minutes;
    for (const auto& c : cases) minutes.push_back(c.first);
    set(0, 5, minutes);
    const QImage image = draw(1);
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_EQ(at(image, 0, 5, static_cast<int>(n)).rgb(), cases[n].second.rgb())
            << "byte " << int(cases[n].first);
    // The bar leaves two pixels of row colour above and below it.
    EXPECT_EQ(image.pixelColor(31 + 5 * 120 + 1, 1).rgb(), kWhiteRow.rgb());
    // With rows 17 pixels high the bar fills y = 2 to 14, and both of its edges are probed here.
    EXPECT_EQ(image.pixelColor(31 + 5 * 120 + 1, 2).rgb(), rgb255(200, 59, 30).rgb());
    EXPECT_EQ(image.pixelColor(31 + 5 * 120 + 1, 14).rgb(), rgb255(200, 59, 30).rgb());
    EXPECT_EQ(image.pixelColor(31 + 5 * 120 + 1, 15).rgb(), kWhiteRow.rgb());
}

TEST_F(Table, QevKindsWithoutAColourTakeTheOneSetLast) {
    set(1, 2, {1, 7, 0, 7});
    set(1, 3, {7, 2});
    set(3, 0, {2, 3, 4, 5, 15, 11, 14, 16, 255});
    const QImage image = draw(0);
    EXPECT_EQ(at(image, 1, 2, 0).rgb(), kQevYellow.rgb());
    EXPECT_EQ(at(image, 1, 2, 1).rgb(), kQevYellow.rgb());
    // The empty minute shows the grey of an odd row and does not reset the colour, as the 7 after
    // it is still yellow.
    EXPECT_EQ(at(image, 1, 2, 2).rgb(), kGreyRow.rgb());
    EXPECT_EQ(at(image, 1, 2, 3).rgb(), kQevYellow.rgb());
    EXPECT_EQ(at(image, 1, 3, 0).rgb(), kGrid.rgb());  // first bar of its hour
    EXPECT_EQ(at(image, 1, 3, 1).rgb(), QColor::fromRgbF(0, 0.5f, 0).rgb());
    const std::vector<QColor> row3 = {
        QColor::fromRgbF(0, 0.5f, 0),   QColor::fromRgbF(0.781f, 0.352f, 0),
        QColor::fromRgbF(0.977f, 0, 0), QColor::fromRgbF(0, 0, 0),
        QColor::fromRgbF(0, 0, 0),      QColor::fromRgbF(0, 0, 0.977f),
        QColor::fromRgbF(0, 0, 0.977f), QColor::fromRgbF(0, 0, 0.977f),
        QColor::fromRgbF(0, 0, 0.977f)};
    // Code 15 repeats the black of the 5 before it, and 14, 16 and 255 the blue of the 11.
    for (size_t n = 0; n < row3.size(); ++n)
        EXPECT_EQ(at(image, 3, 0, static_cast<int>(n)).rgb(), row3[n].rgb()) << n;
    // Empty minutes show the row colour; the hour outlines are the grid colour.
    EXPECT_EQ(at(image, 2, 0, 30).rgb(), kWhiteRow.rgb());
    EXPECT_EQ(at(image, 3, 0, 30).rgb(), kGreyRow.rgb());
    EXPECT_EQ(image.pixelColor(31 + 120, 17 * 2 + 8).rgb(), kGrid.rgb());
}

TEST_F(Table, ClearingTwiceRepaintsOnceAndFillingRepaintsAgain) {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++paints;
            // Returning false lets the paint event go on to the view.
            return false;
        }
    } counter;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    view.installEventFilter(&counter);
    // Repaints are posted and merged by the event loop. Settling after each call keeps two
    // requests from being counted as one paint.
    auto settle = [] {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    view.clearContents();
    settle();
    view.clearContents();
    settle();
    EXPECT_EQ(counter.paints, 1);
    set(0, 0, {1});
    view.setContents(bytes.data());
    settle();
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(view.contents()[0], 1);
    view.clearContents();
    settle();
    EXPECT_EQ(counter.paints, 3);
    EXPECT_EQ(view.contents()[0], 0);
    view.removeEventFilter(&counter);
}
