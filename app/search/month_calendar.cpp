/*
 * Recorded days are shown as per-date text formats, and input is gated by one event filter shared
 * by the calendar and its child objects. The filter reads enabled_ at each event, so
 * setInputEnabled() takes effect at once without touching the widgets' own enabled state.
 */
#include "app/search/month_calendar.h"

#include <QEvent>
#include <QTextCharFormat>

#include "app/document/notifications.h"

MonthCalendar::MonthCalendar(QWidget* parent) : QCalendarWidget(parent) {
    // The navigation buttons, month and year menus and the day table are all children.
    installEventFilter(this);
    for (QObject* child : findChildren<QObject*>()) child->installEventFilter(this);
    connect(this, &QCalendarWidget::clicked, this,
            [this] { emit NotificationCenter::defaultCenter().CALENDARCLICKED(this); });
}

QDate MonthCalendar::currentMonthValue() const {
    const QDate first(yearShown(), monthShown(), 1);
    // With day 31 selected and April shown this gives April 30; an unclamped day would make the
    // date invalid.
    return QDate(first.year(), first.month(), std::min(selectedDate().day(), first.daysInMonth()));
}

void MonthCalendar::setDayItems(const std::vector<EventInfo>& items) {
    // A null date clears the formats of all dates, so the previous highlights must go before new
    // ones are set.
    setDateTextFormat(QDate(), QTextCharFormat());
    QTextCharFormat highlight;
    highlight.setBackground(QColor::fromRgbF(0.953f, 0.363f, 0.137f));
    highlight.setForeground(Qt::white);
    highlight.setFontWeight(QFont::Bold);
    for (const EventInfo& item : items)
        if (item.eventShow() == 1) setDateTextFormat(item.eventDate(), highlight);
}

bool MonthCalendar::eventFilter(QObject* watched, QEvent* event) {
    if (!enabled_) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
                // Returning true stops delivery to the watched object, while painting and other
                // events still pass.
                return true;
            default:
                break;
        }
    }
    return QCalendarWidget::eventFilter(watched, event);
}
