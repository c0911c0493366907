#include "app/print/print_view.h"

#include <QPainter>
#include <QPrinter>
#include <QSettings>
#include <QStringDecoder>
#include <cstring>

#include "app/document/localizable.h"
#include "app/grid/print_info.h"
#include "app/sitelist/corvanta_font.h"

namespace {
constexpr qreal kLabelX = 100;
constexpr qreal kValueX = 250;
constexpr qreal kLineY[4] = {600, 632, 664, 696};
constexpr qreal kPointsPerInch = 72;

// None when the bytes up to the first zero are not valid UTF-8.
std::optional<QString> utf8Text(const char* text, size_t size) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString out = decoder(QByteArrayView(text, static_cast<qsizetype>(strnlen(text, size))));
    if (decoder.hasError()) return std::nullopt;
    return out;
}
}  // namespace

PrintView::PrintView(const QRectF& frame) : frame_(frame), chStr_(QStringLiteral("01")) {}

void PrintView::setPrintData(const _PRINTINFO& info) {
    imageView_ = QImage();
    // Only our own JPEG: a length from 1 up to the buffer the print action made.
    const int64_t capacity = int64_t(info.width) * info.height * 4;
    if (info.data && info.len > 0 && info.len <= capacity)
        imageView_ = QImage::fromData(info.data, info.len, "JPEG");
    nameStr_ = utf8Text(info.name, sizeof info.name);
    ipStr_ = utf8Text(info.ip, sizeof info.ip);
    chStr_ = QString::asprintf("%02d", info.ch + 1);
    dateStr_ = utf8Text(info.date, sizeof info.date);
}

bool PrintView::knowsPageRange(int* first, int* length, const QRectF& printable) {
    if (first) *first = 1;
    if (length) *length = 1;
    _print_page_rect = printable;
    return true;
}

QString PrintView::getStatusString(const char* key) {
    return QString::fromStdString(localizedString(key));
}

void PrintView::paintPage(QPainter& painter, const QRectF& printable,
                          const QSettings& settings) const {
    // The box is wider than A4 and Letter: the sheet shrinks to fit, never grows.
    const qreal scale =
        std::min<qreal>({1.0, printable.width() / kBoxWidth, printable.height() / kSheetHeight});
    painter.save();
    painter.translate(printable.topLeft());
    painter.scale(scale, scale);
    const QRectF box(frame_.topLeft(), QSizeF(kBoxWidth, kBoxHeight));
    if (!imageView_.isNull()) {
        // Proportionally down when larger, centred in the box.
        QSizeF size = imageView_.size();
        if (size.width() > box.width() || size.height() > box.height())
            size.scale(box.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(box.center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, imageView_);
    }
    drawRect(painter, settings);
    painter.restore();
}

void PrintView::drawRect(QPainter& painter, const QSettings& settings) const {
    QFont font = corvantaFont(settings);
    // Sized in the sheet's own units, whatever the device's resolution.
    font.setPixelSize(std::max(1, qRound(font.pointSizeF())));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const char* labels[4] = {"PRINTINFO_NAME", "PRINTINFO_IP", "PRINTINFO_CH", "PRINTINFO_DATE"};
    const std::optional<QString> values[4] = {nameStr_, ipStr_, chStr_, dateStr_};
    constexpr qreal kRoom = 4096;
    for (int i = 0; i < 4; ++i) {
        if (!values[i]) continue;  // not valid UTF-8: the line is left out
        const int top = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
        painter.drawText(QRectF(kLabelX, kLineY[i], kRoom, kRoom), top, getStatusString(labels[i]));
        painter.drawText(QRectF(kValueX, kLineY[i], kRoom, kRoom), top, *values[i]);
    }
}

bool PrintView::print(QPrinter& printer, const QSettings& settings) {
    const QRectF page = printer.pageRect(QPrinter::Point);
    int first = 0, length = 0;
    knowsPageRange(&first, &length, QRectF(QPointF(), page.size()));
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // The painter starts at the printable area's corner, in device pixels.
    const qreal k = printer.resolution() / kPointsPerInch;
    painter.scale(k, k);
    paintPage(painter, rectForPage(first), settings);
    return painter.end();
}
