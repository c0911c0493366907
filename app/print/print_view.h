// The print page of the focused picture: the picture box at the top and four labelled
// lines below it, on a logical sheet mapped into the printable rectangle.
// Threads: main thread only.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;
class QPrinter;
class QSettings;
struct _PRINTINFO;

class PrintView {
  public:
    // The picture box; the lines lie below it on the same logical sheet.
    static constexpr qreal kBoxWidth = 640;
    static constexpr qreal kBoxHeight = 480;
    static constexpr qreal kSheetHeight = 712;

    explicit PrintView(const QRectF& frame);

    // Replaces picture and texts; a picture that does not decode is left out, as is each
    // text that is not valid UTF-8.
    void setPrintData(const _PRINTINFO& info);

    // One page; stores the printable rectangle.
    bool knowsPageRange(int* first, int* length, const QRectF& printable);
    QRectF rectForPage(int /*page*/) const { return _print_page_rect; }
    bool isFlipped() const { return true; }
    static QString getStatusString(const char* key);

    // The whole page into `printable` (painter coordinates), scaled uniformly by at most 1
    // and anchored top-left. The font is read from `settings` at each call.
    void paintPage(QPainter& painter, const QRectF& printable, const QSettings& settings) const;
    // The one-page print job on the printer's page rectangle.
    bool print(QPrinter& printer, const QSettings& settings);

    const QImage& imageView() const { return imageView_; }
    const std::optional<QString>& nameStr() const { return nameStr_; }
    const std::optional<QString>& ipStr() const { return ipStr_; }
    const QString& chStr() const { return chStr_; }
    const std::optional<QString>& dateStr() const { return dateStr_; }

  private:
    // The four lines in the sheet's top-down units.
    void drawRect(QPainter& painter, const QSettings& settings) const;

    QRectF frame_;
    QImage imageView_;
    std::optional<QString> nameStr_;
    std::optional<QString> ipStr_;
    QString chStr_;
    std::optional<QString> dateStr_;
    QRectF _print_page_rect;
};
