// The time table in the real window: at several window widths the header's hour cells, the
// table's hour cells and the seek bar's hours line up within a pixel (read back as pixels).
#include <QImage>
#include <set>

#include "app/search/time_table_contents_scrool_view.h"
#include "app/search/time_table_contents_view.h"
#include "app/search/time_table_frame_view.h"
#include "app/search/time_table_header_view.h"
#include "app/search/time_table_panel.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"

namespace {

// The columns of row y whose pixel has the given colour, in panel coordinates: the device
// pixels of the row, each taken as the logical column it lies in.
std::set<int> columnsOf(QWidget* view, QWidget* panel, int y, QColor colour) {
    const QImage image = view->grab().toImage();
    const int left = view->mapTo(panel, QPoint(0, 0)).x();
    const int row = devicePoint(image, 0, y).y();
    std::set<int> out;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, row).rgb() == colour.rgb())
            out.insert(logicalIndex(image, x) + left);
    return out;
}

bool near(const std::set<int>& columns, float x) {
    for (int c : columns)
        if (std::abs(c - x) <= 1.0f) return true;
    return false;
}

}  // namespace

TEST_F(DocumentFixture, HeaderTableAndSeekBarHoursLineUp) {
    open({});
    doc->show();
    for (int width : {1100, 1377, 1600, 2049}) {
        doc->resize(width, 800);
        QCoreApplication::processEvents();
        TimeTablePanel* panel = doc->timeTable();
        TimeTableContentsView* table = panel->table();
        EXPECT_EQ(table->width(), panel->width() - 16) << width;
        EXPECT_EQ(panel->seekBar()->width(), panel->width());
        const std::set<int> header =
            columnsOf(panel->header(), panel, 22 + 7, QColor::fromRgbF(0.699f, 0.699f, 0.699f));
        const std::set<int> rows =
            columnsOf(table, panel, 8, QColor::fromRgbF(0.895f, 0.895f, 0.895f));
        TimeTableFrameView* bar = panel->seekBar();
        bar->setInputEnabled(true);
        bar->setDragged(false);
        for (int hour = 0; hour < 24; ++hour) {
            bar->setMinValue(hour * 60.0f);
            const float x = bar->thumbX() + bar->mapTo(panel, QPoint(0, 0)).x();
            EXPECT_TRUE(near(header, x)) << width << " hour " << hour << " at " << x;
            EXPECT_TRUE(near(rows, x)) << width << " hour " << hour << " at " << x;
        }
    }
}
