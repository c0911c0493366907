/*
 * Keeps its own copy of one day's minute table and paints it as coloured bars over a grid.
 * setContents() and clearContents() change the copy and request a repaint, and paintEvent() reads
 * it back, with modelNumber_ choosing the colour function. Setting the model number requests no
 * repaint, so a new group shows only with the next one.
 */
#include "app/search/time_table_contents_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSettings>
#include <cstring>
#include <optional>

#include "app/sitelist/corvanta_font.h"

namespace {

const QColor kGridColour = QColor::fromRgbF(0.895f, 0.895f, 0.895f);

QColor rgb255(int r, int g, int b) {
    return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f);
}

// Bit 0x02 wins over the rest; otherwise the low four bits choose and the high four are ignored,
// so 0x06 takes the first colour and 0x15 that of case 5. With that bit clear the cases cover
// every possible low half.
std::optional<QColor> talvexColour(uint8_t kind) {
    if (kind & 0x02) return rgb255(200, 59, 30);
    switch (kind & 0x0f) {
        case 0:
            return rgb255(240, 240, 240);
        case 1:
            return rgb255(224, 193, 7);
        case 4:
            return rgb255(231, 130, 14);
        case 5:
            return rgb255(155, 124, 77);
        case 8:
            return rgb255(103, 204, 50);
        case 9:
            return rgb255(48, 199, 208);
        case 12:
            return rgb255(234, 105, 234);
        case 13:
            return rgb255(109, 113, 238);
        default:
            return std::nullopt;
    }
}

// Compares the whole byte, unlike talvexColour(): 6, for example, has no colour here, and the
// caller then keeps its current one.
std::optional<QColor> qevColour(uint8_t kind) {
    switch (kind) {
        case 1:
            return QColor::fromRgbF(0.98f, 0.781f, 0.0f);
        case 2:
            return QColor::fromRgbF(0.0f, 0.5f, 0.0f);
        case 3:
            return QColor::fromRgbF(0.781f, 0.352f, 0.0f);
        case 4:
            return QColor::fromRgbF(0.977f, 0.0f, 0.0f);
        case 5:
        case 15:
            return QColor::fromRgbF(0.0f, 0.0f, 0.0f);
        case 11:
        case 12:
        case 13:
        case 14:
            return QColor::fromRgbF(0.0f, 0.0f, 0.977f);
        default:
            return std::nullopt;
    }
}

}  // namespace

TimeTableContentsView::TimeTableContentsView(QWidget* parent) : QWidget(parent) {
    // 16 rows of 17 pixels make 272, below which the surrounding scroll area scrolls.
    setMinimumHeight(kRows * kRowHeight);
}

QSize TimeTableContentsView::sizeHint() const {
    return {kLabelWidth + 24 * 40, kRows * kRowHeight};
}

void TimeTableContentsView::setContents(const uint8_t* table) {
    // Reads exactly kBytes, so the caller's buffer must hold 24000 bytes; it is not needed after
    // the call.
    std::memcpy(timeTableData_.data(), table, kBytes);
    update();
    mClearContent_ = false;
}

void TimeTableContentsView::clearContents() {
    // The flag starts false, so the first call clears and repaints even if no table was ever set.
    if (mClearContent_) return;
    timeTableData_.fill(0);
    update();
    mClearContent_ = true;
}

void TimeTableContentsView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kGridColour);
    QFont font = corvantaFont(QSettings());
    // The stored size is in view units, which are pixels here.
    if (font.pointSizeF() > 0) font.setPixelSize(qRound(font.pointSizeF()));
    painter.setFont(font);
    QPen outline(kGridColour, 1);
    outline.setCosmetic(true);

    // Widths stay fractional: a widget 991 wide has hours of 40 pixels and minutes of two thirds
    // of a pixel.
    const double cw = (width() - kLabelWidth) / 24.0;
    const float mw = static_cast<float>(cw) / 60.0f;
    for (int i = 0; i < kRows; ++i) {
        const double top = kRowHeight * i;
        const QColor row = i % 2 ? QColor::fromRgbF(0.84f, 0.852f, 0.859f) : QColor(Qt::white);
        const QRectF label(0, top, kLabelWidth, kRowHeight);
        painter.fillRect(label, row);
        painter.setPen(outline);
        painter.drawRect(label.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.setPen(Qt::black);
        painter.drawText(label, Qt::AlignCenter, QString::asprintf("%02d", i + 1));

        const uint8_t* bytes = timeTableData_.data() + i * kRowBytes;
        for (int j = 0; j < 24; ++j) {
            const double left = kLabelWidth + j * cw;
            const QRectF cell(left, top, cw, kRowHeight);
            painter.fillRect(cell, row);
            painter.setPen(outline);
            painter.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
            // A kind without a colour takes the one set last: the grid colour at first.
            QColor current = kGridColour;
            for (int n = 0; n < 60; ++n) {
                const uint8_t b = bytes[j * 60 + n];
                // Zero leaves the row's background showing and does not reset current, so a kind
                // without a colour can take one from before a gap in the same hour. Minute 13:30
                // is byte 810 of its row.
                if (b == 0) continue;
                const std::optional<QColor> c = modelNumber_ ? talvexColour(b) : qevColour(b);
                if (c) current = *c;
                // Starting 2 down and 13 high in a row of 17, the bar leaves 2 pixels free above
                // and below.
                painter.fillRect(QRectF(left + n * mw, top + 2, mw, 13), current);
            }
        }
    }
}
