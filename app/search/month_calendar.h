// The month calendar: highlights the recorded days it is handed, posts "CALENDARCLICKED"
// after a click has selected a day, and ignores all input while its own flag is off
// (not greyed out: it is off for every pending answer). Main thread only.
#pragma once

#include <QCalendarWidget>
#include <vector>

#include "app/search/event_info.h"

class MonthCalendar : public QCalendarWidget {
    Q_OBJECT
  public:
    explicit MonthCalendar(QWidget* parent = nullptr);

    // The shown year and month with the selected day, held within the month.
    QDate currentMonthValue() const;
    // Clears every highlight, then highlights the items whose eventShow is 1.
    void setDayItems(const std::vector<EventInfo>& items);
    bool isInputEnabled() const { return enabled_; }
    void setInputEnabled(bool on) { enabled_ = on; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool enabled_ = true;
};
