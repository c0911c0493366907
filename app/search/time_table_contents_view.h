// The day's recordings of the focused site: sixteen channel rows, twenty-four hour cells
// each, one bar per recorded minute coloured by its recording kind. Main thread only.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class TimeTableContentsView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRows = 16;
    static constexpr int kRowBytes = 1500;  // minutes 0-1439, then unused bytes
    static constexpr int kBytes = kRows * kRowBytes;
    static constexpr int kRowHeight = 17;
    static constexpr int kLabelWidth = 31;

    explicit TimeTableContentsView(QWidget* parent = nullptr);

    // kBytes bytes: row c, byte m is channel c + 1's recording kind in minute m.
    void setContents(const uint8_t* table);
    // Redraws only when there was something to clear.
    void clearContents();
    int64_t modelNumber() const { return modelNumber_; }
    // 0: the qev colour table; any other group: the talvex one.
    void setModelNumber(int64_t group) { modelNumber_ = group; }
    const uint8_t* contents() const { return timeTableData_.data(); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::array<uint8_t, kBytes> timeTableData_{};
    int64_t modelNumber_ = 0;
    bool mClearContent_ = false;
};
