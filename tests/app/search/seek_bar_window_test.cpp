// The seek bar in the real window, with the pointer going through Qt's own routing: which
// presses it takes and which reach the table's scroll bar under it, a drag past its ends,
// the thumb painted whole at both ends, and presses whose release is lost.
#include <QDialog>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QtTest/QTest>

#include "app/document/notifications.h"
#include "app/search/time_table_contents_scrool_view.h"
#include "app/search/time_table_frame_view.h"
#include "app/search/time_table_panel.h"
#include "support/device_pixels.h"
#include "support/document_fixture.h"

namespace {

struct SeekBarWindow : DocumentFixture {
    TimeTablePanel* panel = nullptr;
    TimeTableFrameView* bar = nullptr;
    QScrollBar* scroll = nullptr;
    std::unique_ptr<QSignalSpy> seeks;

    void SetUp() override {
        open({});
        doc->resize(1100, 800);
        doc->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(doc.get()));
        QCoreApplication::processEvents();
        panel = doc->timeTable();
        bar = panel->seekBar();
        scroll = panel->scrollView()->verticalScrollBar();
        bar->setInputEnabled(true);
        bar->setDragged(false);
        // The pause after a seek is left to the test.
        bar->setTimerStarter([](TimeTableFrameView*, int, std::function<void()>) {});
        seeks = std::make_unique<QSignalSpy>(&NotificationCenter::defaultCenter(),
                                             &NotificationCenter::TIMETABLESEEK);
    }

    QWindow* window() const { return doc->windowHandle(); }
    // A point of the panel in the window's coordinates.
    QPoint at(QPoint inPanel) const { return panel->mapTo(doc.get(), inPanel); }
    // Panel x of the bar's minute m (its thumb centre, rounded).
    int columnOf(int minute) {
        bar->setMinValue(static_cast<float>(minute));
        return qRound(bar->thumbX()) + bar->x();
    }
    // The scroll bar's page-up area (above its handle), in panel coordinates.
    QRect pageUpArea() const {
        QStyleOptionSlider option;
        option.initFrom(scroll);
        option.subControls = QStyle::SC_All;
        option.orientation = scroll->orientation();
        option.minimum = scroll->minimum();
        option.maximum = scroll->maximum();
        option.sliderPosition = scroll->sliderPosition();
        option.sliderValue = scroll->value();
        option.singleStep = scroll->singleStep();
        option.pageStep = scroll->pageStep();
        const QRect r = scroll->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                        QStyle::SC_ScrollBarSubPage, scroll);
        return QRect(scroll->mapTo(panel, r.topLeft()), r.size());
    }
    // Dark pixels of the thumb picture around panel column x, in the thumb's rows.
    int thumbPixels(int x) const {
        const QImage image = panel->grab().toImage();
        const int top = bar->y() + bar->height() - TimeTableFrameView::kThumbY - 10;
        return countPixels(image, QRect(x - 12, top, 25, 20),
                           [](QColor c) { return c == QColor(90, 90, 90); });
    }
};

}  // namespace

TEST_F(SeekBarWindow, AClickOnTheScrollBarUnderTheBarScrollsAndDoesNotSeek) {
    ASSERT_GT(scroll->maximum(), 0);  // eight of sixteen rows shown
    scroll->setValue(scroll->maximum());
    // Where the bar lies over the scroll bar's page-up area.
    const QRect covered = pageUpArea() & bar->geometry();
    ASSERT_FALSE(covered.isEmpty());
    QTest::mouseClick(window(), Qt::LeftButton, {}, at(covered.center()));
    EXPECT_LT(scroll->value(), scroll->maximum());
    EXPECT_EQ(seeks->count(), 0);
    EXPECT_FALSE(bar->dragged());
}

TEST_F(SeekBarWindow, ADragBegunInsideFollowsPastEitherEndAndIsClampedAtRelease) {
    scroll->setValue(scroll->maximum());
    const int value = scroll->value();
    const int y = (pageUpArea() & bar->geometry()).center().y();
    const int right = bar->x() + bar->width() - 16;
    struct Case {
        int pressX, releaseX;
        int64_t minute;
    };
    // Past the right end over the scroll bar and beyond the window; past the left end.
    for (const Case& c : {Case{right - 40, right + 10, 1439}, Case{right - 40, right + 400, 1439},
                          Case{right, right + 8, 1439}, Case{200, 5, 0}, Case{31, -50, 0}}) {
        QTest::mousePress(window(), Qt::LeftButton, {}, at({c.pressX, y}));
        ASSERT_TRUE(bar->dragged()) << c.pressX;
        QTest::mouseMove(window(), at({(c.pressX + c.releaseX) / 2, y}));
        QTest::mouseMove(window(), at({c.releaseX, y}));
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at({c.releaseX, y}));
        EXPECT_EQ(bar->seekTime(), c.minute) << c.releaseX;
        bar->checkUI();
    }
    EXPECT_EQ(seeks->count(), 5);
    EXPECT_EQ(scroll->value(), value);
}

TEST_F(SeekBarWindow, ThumbIsPaintedWholeAtBothEnds) {
    const int middle = thumbPixels(columnOf(720));
    ASSERT_GT(middle, 100);  // the picture's dark arrow
    EXPECT_EQ(thumbPixels(columnOf(0)), middle);
    EXPECT_EQ(thumbPixels(columnOf(1439)), middle);
}

TEST_F(SeekBarWindow, APressWhoseReleaseIsLostPostsNoSeekAndFreesTheThumb) {
    enum class Loss { Hide, Disable, Deactivate, Popup, Modal };
    const int y = bar->y() + 60;
    for (Loss loss : {Loss::Hide, Loss::Disable, Loss::Deactivate, Loss::Popup, Loss::Modal}) {
        bar->setInputEnabled(true);
        seeks->clear();
        QTest::mousePress(window(), Qt::LeftButton, {}, at({300, y}));
        QTest::mouseMove(window(), at({400, y}));
        ASSERT_TRUE(bar->dragged()) << int(loss);
        QWidget other;
        QMenu menu;
        QDialog dialog(doc.get());
        switch (loss) {
            case Loss::Hide:
                bar->hide();
                bar->show();
                break;
            case Loss::Disable:
                panel->setEnabled(false);
                panel->setEnabled(true);
                break;
            case Loss::Deactivate:
                other.show();
                QApplication::setActiveWindow(&other);
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other)) << int(loss);
                break;
            case Loss::Popup:
                menu.addAction(QStringLiteral("Item"));
                menu.popup(doc->mapToGlobal(at({400, y})));
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << int(loss);
                break;
            case Loss::Modal:
                dialog.setModal(true);
                dialog.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog)) << int(loss);
                break;
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(bar->dragged()) << int(loss);
        menu.close();
        dialog.close();
        other.close();
        QApplication::setActiveWindow(doc.get());
        QCoreApplication::processEvents();
        // A release that still arrives later seeks nothing; the clock moves the thumb again.
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at({400, y}));
        EXPECT_EQ(seeks->count(), 0) << int(loss);
        bar->setInputEnabled(true);
        bar->setMinValue(720.0f);
        EXPECT_EQ(bar->seekTime(), 720) << int(loss);
    }
}
