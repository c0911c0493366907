#include "app/grid/outlined_text.h"

#include <QFont>
#include <QPainter>
#include <QPen>

namespace {
constexpr qreal kFontSize = 10.1;
constexpr qreal kLetterSpacing = 0.1;
constexpr qreal kOutlineWidth = 0.1;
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
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path_, fill);
    painter.strokePath(path_, QPen(Qt::black, kOutlineWidth));
    painter.setRenderHint(QPainter::Antialiasing, false);
}
