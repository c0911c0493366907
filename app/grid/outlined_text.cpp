#include "app/grid/outlined_text.h"

#include <QFont>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <cmath>

namespace {
constexpr qreal kFontSize = 10.1;
constexpr qreal kLetterSpacing = 0.1;
constexpr qreal kOutlineWidth = 0.1;

// Whether the painter maps view units to device pixels by a whole-pixel shift alone: then
// the kept fill lands on the pixels the path would cover, with the same coverage.
bool wholePixelShift(const QPainter& painter) {
    const QTransform& t = painter.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) &&
           t.dy() == std::floor(t.dy());
}
}  // namespace

void OutlinedText::draw(QPainter& painter, const QString& text, QPointF baseline, qreal dpi,
                        const QColor& fill) {
    if (text.isEmpty()) return;
    if (!built_ || text != text_ || baseline != baseline_ || dpi != dpi_) {
        QFont font(QStringLiteral("Helvetica"));
        // The size is in view units (pixels at scale 1), whatever the device's resolution.
        font.setPointSizeF(kFontSize * 72.0 / dpi);
        font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
        // Built at its place, not moved there: the same path as one built per paint.
        path_ = QPainterPath();
        path_.addText(baseline, font, text);
        text_ = text;
        baseline_ = baseline;
        dpi_ = dpi;
        built_ = true;
        fill_ = QImage();
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (wholePixelShift(painter)) {
        // A filled path blends each pixel it covers once, colour c at coverage a, as
        // c x a + d x (1 - a); its coverage drawn on transparent holds exactly c x a with
        // alpha a, and drawn over d gives the same bytes. The outline is not kept so: its
        // strokes cross at the joins, blending some pixels twice.
        if (fill_.isNull() || fill != fillColour_) {
            const QRect area = path_.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
            fill_ = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            fill_.fill(Qt::transparent);
            QPainter coverage(&fill_);
            coverage.setRenderHint(QPainter::Antialiasing, true);
            coverage.translate(-area.topLeft());
            coverage.fillPath(path_, fill);
            fillColour_ = fill;
            fillAt_ = area.topLeft();
        }
        painter.drawImage(fillAt_, fill_);
    } else {
        painter.fillPath(path_, fill);
    }
    painter.strokePath(path_, QPen(Qt::black, kOutlineWidth));
    painter.setRenderHint(QPainter::Antialiasing, false);
}
