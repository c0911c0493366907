// The camera and lens buttons and the month calendar as input sequences: what they show and
// which notifications they post, with lost releases and a calendar that is off.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include "app/document/notifications.h"
#include "app/search/fzi_button.h"
#include "app/search/month_calendar.h"
#include "app/search/ptz_button_view.h"
#include "support/mouse_events.h"
#include "support/qt_app.h"

namespace {

using Center = NotificationCenter;

struct Controls : ::testing::Test {
    Controls() { ensureQtApp(); }
    // One center serves all controls, so a spy on it hears every sender; tests compare the posted
    // object as well as the count.
    Center& center = Center::defaultCenter();

    static void mouse(QWidget* w, QEvent::Type type, QPoint at) { sendMouse(w, type, at); }
    static void press(QWidget* w) { mouse(w, QEvent::MouseButtonPress, w->rect().center()); }
    static void release(QWidget* w) { mouse(w, QEvent::MouseButtonRelease, w->rect().center()); }
    // The point lies outside the widget but is sent straight to it, as happens when a held button
    // keeps the mouse grabbed during a drag.
    static void moveOut(QWidget* w) { mouse(w, QEvent::MouseMove, QPoint(-5, -5)); }
    static void moveIn(QWidget* w) { mouse(w, QEvent::MouseMove, w->rect().center()); }
    static QImage picture(const char* name) {
        return QImage(QStringLiteral(":/images/%1.png").arg(name));
    }
};

// The (object, operation) pairs a spy saw.
std::vector<std::pair<QObject*, int>> posted(const QSignalSpy& spy) {
    std::vector<std::pair<QObject*, int>> out;
    // A spy stores signal arguments as variants: the sender comes first, the operation number
    // second.
    for (const auto& args : spy) out.emplace_back(args.at(0).value<QObject*>(), args.at(1).toInt());
    return out;
}

}  // namespace

TEST_F(Controls, PtzButtonShowsItsPicturesAndPostsItsTag) {
    PTZButtonView button(3);
    button.resize(40, 40);
    EXPECT_EQ(button.upImagePath(), "ptz3_nor");
    EXPECT_EQ(button.downImagePath(), "ptz3_sel");
    EXPECT_EQ(button.image(), picture("ptz3_nor"));
    QSignalSpy starts(&center, &Center::PTZSTART), stops(&center, &Center::PTZSTOP);
    moveIn(&button);  // hovering without a press sends nothing
    moveOut(&button);
    EXPECT_EQ(starts.count() + stops.count(), 0);

    press(&button);
    EXPECT_EQ(button.image(), picture("ptz3_sel"));
    EXPECT_EQ(posted(starts), (std::vector<std::pair<QObject*, int>>{{&button, 3}}));
    EXPECT_EQ(stops.count(), 0);
    release(&button);
    EXPECT_EQ(button.image(), picture("ptz3_nor"));
    EXPECT_EQ(posted(stops), (std::vector<std::pair<QObject*, int>>{{&button, 3}}));

    // Leaving while held stops at once; the release stops again; moving back does nothing.
    press(&button);
    moveOut(&button);
    // One stop came from the first release and one from leaving. The second move out below adds
    // none, since the press has already been stopped.
    EXPECT_EQ(stops.count(), 2);
    EXPECT_EQ(button.image(), picture("ptz3_nor"));
    moveOut(&button);
    moveIn(&button);
    EXPECT_EQ(stops.count(), 2);
    release(&button);
    EXPECT_EQ(stops.count(), 3);
    EXPECT_EQ(starts.count(), 2);
}

TEST_F(Controls, PtzButtonWithoutAPicturePostsNothing) {
    // Two ways to have no picture: tag 9 has no image path at all, while tag 2 starts with one and
    // has its image taken away. Both must ignore the whole press, leave and release sequence.
    PTZButtonView high(9);
    EXPECT_TRUE(high.upImagePath().isEmpty());
    PTZButtonView cleared(2);
    cleared.setImage(QImage());
    QSignalSpy starts(&center, &Center::PTZSTART), stops(&center, &Center::PTZSTOP);
    for (QWidget* b : {static_cast<QWidget*>(&high), static_cast<QWidget*>(&cleared)}) {
        b->resize(40, 40);
        press(b);
        moveOut(b);
        release(b);
    }
    EXPECT_EQ(starts.count() + stops.count(), 0);
}

TEST_F(Controls, LensButtonPostsStartAndStopsButNeverClicks) {
    FZIButton zoom(QStringLiteral("Zoom +"), 11);
    zoom.resize(60, 24);
    QSignalSpy starts(&center, &Center::FZISTART), stops(&center, &Center::FZISTOP);
    // The lens button is a QPushButton, yet a press and release inside it must not emit clicked;
    // it speaks through the start and stop notifications alone.
    QSignalSpy clicks(&zoom, &QPushButton::clicked);
    press(&zoom);
    release(&zoom);
    press(&zoom);
    moveOut(&zoom);
    EXPECT_EQ(stops.count(), 2);
    release(&zoom);
    EXPECT_EQ(posted(starts), (std::vector<std::pair<QObject*, int>>{{&zoom, 11}, {&zoom, 11}}));
    // Two presses give three stops: the first release, the move out, and the release after it. The
    // parentheses matter, as they select the vector constructor that repeats one pair three times.
    EXPECT_EQ(posted(stops), (std::vector<std::pair<QObject*, int>>(3, {&zoom, 11})));
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(Controls, ALostReleasePostsExactlyOneStop) {
    // OtherWindow: another window activated, as the window system tells a child.
    enum class Loss { Hide, Disable, Deactivate, OtherWindow, Popup };
    for (Loss loss :
         {Loss::Hide, Loss::Disable, Loss::Deactivate, Loss::OtherWindow, Loss::Popup}) {
        // Fresh windows and spies in each round keep one kind of loss from affecting the next. The
        // buttons are children of the window, which deletes them when the round ends.
        QWidget window, other;
        auto* ptz = new PTZButtonView(1, &window);
        auto* lens = new FZIButton(QStringLiteral("Focus +"), 13, &window);
        ptz->setGeometry(0, 0, 40, 40);
        lens->setGeometry(50, 0, 60, 24);
        window.show();
        QSignalSpy ptzStops(&center, &Center::PTZSTOP), lensStops(&center, &Center::FZISTOP);
        // Both buttons are held at once, which works because events are sent directly to each
        // widget. Every branch below must then end both presses.
        press(ptz);
        press(lens);
        if (loss == Loss::Hide) {
            ptz->hide();
            lens->hide();
        } else if (loss == Loss::Disable) {
            // Disabling the parent also disables its children, so the buttons learn of it without
            // being addressed themselves.
            window.setEnabled(false);
        } else if (loss == Loss::Popup) {
            // A popup takes the mouse: the widgets under it get their leave at once.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(ptz, &leave);
            QCoreApplication::sendEvent(lens, &leave);
        } else if (loss == Loss::OtherWindow) {
            // The first window has to be active before the second takes over; otherwise there
            // would be no activation to lose. Activation is asynchronous, hence the waits.
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            other.show();
            QApplication::setActiveWindow(&other);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        } else {
            // Sent by hand to each button, so this round tests the reaction to the event itself
            // without relying on the window system.
            QEvent deactivated(QEvent::ActivationChange);
            QCoreApplication::sendEvent(ptz, &deactivated);
            QCoreApplication::sendEvent(lens, &deactivated);
        }
        EXPECT_EQ(ptzStops.count(), 1) << int(loss);
        EXPECT_EQ(lensStops.count(), 1) << int(loss);
        // The popup round checks just the stop caused by the leave event and says nothing about a
        // release that follows.
        if (loss != Loss::Popup) {
            // The release never arrives; a later one, if it does, is no second stop.
            release(ptz);
            release(lens);
            EXPECT_EQ(ptzStops.count(), 1) << int(loss);
            EXPECT_EQ(lensStops.count(), 1) << int(loss);
        }
        // Whatever ended the press, the button must show its normal picture again and not stay
        // drawn as held.
        EXPECT_EQ(ptz->image(), picture("ptz1_nor"));
    }
}

namespace {

struct Calendar : Controls {
    MonthCalendar calendar;
    QTableView* days = nullptr;

    // A fixed date makes the grid predictable, and the calendar must be shown and laid out before
    // cell rectangles mean anything. EXPECT is used because the fatal ASSERT macros return from
    // the function, which a constructor does not allow.
    Calendar() {
        calendar.setSelectedDate(QDate(2026, 3, 1));
        calendar.resize(400, 300);
        calendar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&calendar));
        days = calendar.findChild<QTableView*>();
    }
    // The cell of `day` in the shown month.
    QPoint cellOf(QDate day) {
        QAbstractItemModel* model = days->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c) {
                const QModelIndex i = model->index(r, c);
                const QRect rect = days->visualRect(i);
                // Row 0 is the weekday header, and the grid also shows days of the neighbouring
                // months, so a number can occur twice. For March 2026, a 28 in row 1 belongs to
                // February and a 3 in the last rows belongs to April; the row limits skip both.
                if (model->data(i).toInt() == day.day() && r > 0 && !(day.day() > 20 && r < 3) &&
                    !(day.day() < 10 && r > 4))
                    return rect.center();
            }
        // With no match the point is null, which QTest::mouseClick takes as the centre of the
        // widget.
        return {};
    }
};

}  // namespace

TEST_F(Calendar, OffSwallowsEveryInput) {
    QSignalSpy clicks(&center, &Center::CALENDARCLICKED);
    calendar.setInputEnabled(false);
    EXPECT_TRUE(calendar.isEnabled());  // not greyed out
    // Item views receive mouse events on their viewport, so the click goes there and not to the
    // table itself.
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, cellOf(QDate(2026, 3, 7)));
    days->setFocus();
    QTest::keyClick(days, Qt::Key_Right);
    QTest::keyClick(days, Qt::Key_PageDown);
    // An angle delta of -120 is one wheel notch downwards, which would turn an enabled calendar to
    // another month.
    QWheelEvent wheel(QPointF(50, 50), days->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(days->viewport(), &wheel);
    // These object names are set inside QCalendarWidget, so the lookups depend on Qt's own naming;
    // the asserts stop the test before a null button is used.
    auto* next = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth"));
    ASSERT_TRUE(next);
    QTest::mouseClick(next, Qt::LeftButton);
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_TRUE(month);
    // Should the menu open after all, it is closed again rather than waited on.
    QTimer::singleShot(0, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    // Opening a menu from the button can block in its own event loop, so the closing timer has to
    // be queued before this click.
    QTest::mouseClick(month, Qt::LeftButton);
    EXPECT_FALSE(month->menu() && month->menu()->isVisible());
    // One check at the end covers all the inputs above: a click, key, wheel step or button that
    // got through would have moved the date or the page.
    EXPECT_EQ(calendar.selectedDate(), QDate(2026, 3, 1));
    EXPECT_EQ(calendar.monthShown(), 3);
    EXPECT_EQ(calendar.yearShown(), 2026);
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(Calendar, OnAClickSelectsThenPostsOnce) {
    QSignalSpy clicks(&center, &Center::CALENDARCLICKED);
    QDate seen;
    // The value is read while the notification is being delivered, which proves the new date is
    // already selected when listeners run. Reading it after the click would not show that order.
    QObject::connect(&center, &Center::CALENDARCLICKED, &calendar, [&](QObject* sender) {
        seen = static_cast<MonthCalendar*>(sender)->currentMonthValue();
    });
    QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, cellOf(QDate(2026, 3, 7)));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).value<QObject*>(), &calendar);
    EXPECT_EQ(seen, QDate(2026, 3, 7));
}

TEST_F(Calendar, CurrentMonthValueHoldsTheSelectedDayWithinTheShownMonth) {
    calendar.setSelectedDate(QDate(2026, 1, 31));
    calendar.setCurrentPage(2026, 2);
    EXPECT_EQ(calendar.currentMonthValue(), QDate(2026, 2, 28));
    // The day is limited afresh from the selected 31 for each page: February 2024 gives 29, where
    // a day already cut to 28 would have stayed 28.
    calendar.setCurrentPage(2024, 2);
    EXPECT_EQ(calendar.currentMonthValue(), QDate(2024, 2, 29));
}

TEST_F(Calendar, DayItemsReplaceTheHighlights) {
    // The third item carries 0 and must stay unmarked, so the 5th is missing from the expected
    // list.
    calendar.setDayItems({EventInfo(QDate(2026, 3, 1), 1), EventInfo(QDate(2026, 3, 3), 1),
                          EventInfo(QDate(2026, 3, 5), 0)});
    auto highlighted = [&] {
        std::vector<int> out;
        // Iterating a QMap yields values alone; the std::map copy provides the day and format
        // pairs needed here.
        for (const auto& [day, format] : calendar.dateTextFormat().toStdMap())
            if (format.background().style() != Qt::NoBrush) out.push_back(day.day());
        return out;
    };
    EXPECT_EQ(highlighted(), (std::vector<int>{1, 3}));
    calendar.setDayItems({EventInfo(QDate(2026, 3, 31), 1)});
    // Marks from the previous call must disappear: 1 and 3 are gone although the new list does not
    // mention them. An empty list then clears the rest.
    EXPECT_EQ(highlighted(), (std::vector<int>{31}));
    calendar.setDayItems({});
    EXPECT_TRUE(highlighted().empty());
}
