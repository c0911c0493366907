// One day item of the month calendar: a day and whether the site recorded on it.
// Made and read on the main thread only.
#pragma once

#include <QDate>
#include <cstdint>

class EventInfo {
  public:
    EventInfo() = default;
    EventInfo(QDate date, int64_t show) : eventDate_(date), eventShow_(show) {}

    QDate eventDate() const { return eventDate_; }
    void setEventDate(QDate date) { eventDate_ = date; }
    int64_t eventShow() const { return eventShow_; }
    void setEventShow(int64_t show) { eventShow_ = show; }

  private:
    QDate eventDate_;
    int64_t eventShow_ = 0;
};
