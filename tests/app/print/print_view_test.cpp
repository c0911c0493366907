// The print page: the picture box and the four lines painted at one pixel per unit, what
// bad records get, the font from the user default, and PDF pages read back with poppler.
#include "app/print/print_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPrinter>
#include <QSettings>

#include "app/grid/print_info.h"
#include "app/sitelist/corvanta_font.h"
#include "support/media_probe.h"
#include "support/qt_app.h"
#include "support/site_list_fixtures.h"

namespace {

// The sheet is painted at its own size, so a pixel position in these tests is also a sheet
// position: the 640 x 480 picture box on top, then the four lines, the last of which starts at row
// 696, 16 rows above the bottom edge.
constexpr int kSheetW = 640, kSheetH = 712;

// JPEG is lossy, so the colour comes back close to the one filled in, not equal to it. Callers
// compare with isRed, which leaves room for that.
QByteArray solidJpeg(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 95));
    return bytes;
}

// A record as the print action makes it: a 720 x 576 x 4 buffer.
struct Record {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(720 * 576 * 4);
    _PRINTINFO info;
    // The JPEG must fit the buffer's 1658880 bytes. info.data points into this object's own
    // buffer, so the Record has to outlive each use of info. The channel counts from 0.
    Record(const QByteArray& jpeg = {}, const char* name = "Shop", int ch = 0) {
        info.data = buffer.data();
        info.width = 720;
        info.height = 576;
        std::memcpy(buffer.data(), jpeg.constData(), size_t(jpeg.size()));
        info.len = int32_t(jpeg.size());
        std::snprintf(info.name, sizeof info.name, "%s", name);
        std::snprintf(info.ip, sizeof info.ip, "10.0.0.7");
        std::snprintf(info.date, sizeof info.date, "Dec 4, 2026 5:07:09 PM");
        info.ch = ch;
    }
};

// Settings come from an ini file in the fixture's directory, not from the user's own, so a test
// can set the font without touching them.
struct PrintPage : ::testing::Test {
    SiteListFixtures fx;
    std::unique_ptr<QSettings> settings;
    void SetUp() override {
        ensureQtApp();
        settings =
            std::make_unique<QSettings>(fx.dir().filePath("settings.ini"), QSettings::IniFormat);
    }
    QImage paint(const _PRINTINFO& info) {
        PrintView view(QRectF(0, 0, 640, 480));
        view.setPrintData(info);
        QImage image(kSheetW, kSheetH, QImage::Format_RGB32);
        // A new QImage holds undefined pixels. White also counts as "no ink" for the scans below.
        image.fill(Qt::white);
        QPainter painter(&image);
        view.paintPage(painter, QRectF(0, 0, kSheetW, kSheetH), *settings);
        // The painter must let go of the image before it is handed to the caller.
        painter.end();
        return image;
    }
};

bool isRed(QColor c) {
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}
// Lightness is the mean of the largest and smallest channel, so pure red lies right at this limit,
// at about 127. A scan that crosses the picture must therefore rule out red as well, as the PDF
// test does.
bool isInk(QColor c) {
    return c.lightness() < 128;
}

// The rows of [y0, y1) holding ink in columns [x0, x1): first and last row, -1 for none.
std::pair<int, int> inkRows(const QImage& image, int y0, int y1, int x0, int x1) {
    // One dark pixel is enough for a row to count. The pair gives the outer limits only, so blank
    // rows may lie between them. A range may run past the sheet: for the line at 696 it is 688 to
    // 726, and the image height stops it at 712.
    int first = -1, last = -1;
    for (int y = y0; y < y1 && y < image.height(); ++y)
        for (int x = x0; x < x1 && x < image.width(); ++x)
            if (isInk(image.pixelColor(x, y))) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

// Goes column by column, so the result is the leftmost ink in any of the rows. There is no right
// limit: with the label missing, a search from column 90 would find the value near 250 and fail
// the caller's upper bound.
int firstInkColumn(const QImage& image, int y0, int y1, int x0) {
    for (int x = x0; x < image.width(); ++x)
        for (int y = y0; y < y1 && y < image.height(); ++y)
            if (isInk(image.pixelColor(x, y))) return x;
    return -1;
}

TEST_F(PrintPage, PictureIsScaledDownAndCentredInTheBox) {
    // 704 x 480 is too wide for the box and shrinks by 640/704 to 640 x 436, leaving (480 - 436) /
    // 2 = 22 rows above it. 352 x 240 fits and is not enlarged: it starts at (640 - 352) / 2 = 144
    // and (480 - 240) / 2 = 120.
    struct Case {
        int w, h;
        QRect area;  // where the picture lies on the sheet
    } cases[] = {{704, 480, QRect(QPoint(0, 22), QPoint(639, 457))},
                 {352, 240, QRect(QPoint(144, 120), QPoint(495, 359))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Record r(solidJpeg(c.w, c.h, Qt::red));
        const QImage page = paint(r.info);
        const QRect a = c.area;
        // Inside, one pixel in from each edge; outside, two pixels out.
        for (QPoint p : {a.topLeft(), a.topRight(), a.bottomLeft(), a.bottomRight(), a.center()})
            EXPECT_TRUE(isRed(page.pixelColor(p.x() + (p.x() > a.center().x() ? -1 : 1),
                                              p.y() + (p.y() > a.center().y() ? -1 : 1))))
                << p.x() << "," << p.y();
        if (a.top() > 1) {
            EXPECT_FALSE(isRed(page.pixelColor(a.center().x(), a.top() - 2)));
        }
        EXPECT_FALSE(isRed(page.pixelColor(a.center().x(), a.bottom() + 2)));
        // The wide picture starts at column 0, so nothing lies to the left of it to look at.
        if (a.left() > 1) {
            EXPECT_FALSE(isRed(page.pixelColor(a.left() - 2, a.center().y())));
        }
    }
}

TEST_F(PrintPage, FourLinesStartAtTheirRowsAndColumns) {
    Record r(solidJpeg(352, 240, Qt::red));
    const QImage page = paint(r.info);
    for (int y : {600, 632, 664, 696}) {
        SCOPED_TRACE(y);
        // The window opens 8 rows early to catch ink drawn too high. It ends 2 rows before the
        // next line starts, 32 rows further down, so neighbouring lines stay out of it.
        const auto label = inkRows(page, y - 8, y + 30, 100, 245);
        const auto value = inkRows(page, y - 8, y + 30, 250, 640);
        EXPECT_GE(label.first, y);
        EXPECT_LT(label.first, y + 8);
        EXPECT_LT(label.second, y + 20);
        EXPECT_GE(value.first, y);
        EXPECT_LT(value.first, y + 8);
        // The search starts 10 columns before the label's place, so text set too far left is
        // noticed. The 4 columns of play allow for the blank edge of the first letter.
        const int labelX = firstInkColumn(page, y, y + 20, 90);
        EXPECT_GE(labelX, 100);
        EXPECT_LT(labelX, 104);
        const int valueX = firstInkColumn(page, y, y + 20, 245);
        EXPECT_GE(valueX, 250);
        EXPECT_LT(valueX, 254);
    }
    EXPECT_EQ(inkRows(page, 481, 598, 0, 640).first, -1) << "nothing between box and lines";
}

TEST_F(PrintPage, BadRecordsGiveNoPictureAndKeepTheLabels) {
    // What the print action holds when the grid found no record: its buffer, length 0.
    Record none(QByteArray(), "");
    // Address and date are emptied too, so only the channel is left as a value to print.
    none.info.ip[0] = none.info.date[0] = 0;
    Record garbage;
    std::memset(garbage.buffer.data(), 0x5A, 4096);
    garbage.info.len = 4096;
    // A length equal to a small capacity (4 x 4 x 4) of zeros.
    Record full;
    full.info.width = full.info.height = 4;
    full.info.len = 64;
    std::memset(full.buffer.data(), 0, 64);
    // A good JPEG whose length claims more than the buffer.
    Record over(solidJpeg(64, 48, Qt::red));
    // 2 x 2 x 4 gives room for 16 bytes. The bytes behind the pointer are a complete red picture,
    // so only the comparison of length and capacity can keep it off the page.
    over.info.width = over.info.height = 2;
    for (Record* r : {&none, &garbage, &full, &over}) {
        PrintView view(QRectF(0, 0, 640, 480));
        view.setPrintData(r->info);
        EXPECT_TRUE(view.imageView().isNull());
        const QImage page = paint(r->info);
        for (int y = 0; y < 480; y += 7)
            for (int x = 0; x < 640; x += 7) ASSERT_FALSE(isRed(page.pixelColor(x, y)));
        EXPECT_NE(inkRows(page, 600, 620, 100, 245).first, -1) << "label drawn";
        EXPECT_NE(inkRows(page, 664, 684, 250, 640).first, -1) << "channel drawn";
    }
    PrintView view(QRectF(0, 0, 640, 480));
    view.setPrintData(none.info);
    // Channels are stored from 0 and shown from 1 with two digits.
    EXPECT_EQ(view.chStr(), "01");
    // The fallback "x" tells an empty name, which is a valid text, from a name that could not be
    // read.
    EXPECT_EQ(view.nameStr().value_or("x"), "");
    Record last(QByteArray(), "Shop", 15);
    view.setPrintData(last.info);
    EXPECT_EQ(view.chStr(), "16");
}

TEST_F(PrintPage, InvalidUtf8LeavesItsLineOut) {
    // C3 opens a two-byte UTF-8 sequence, but the bracket after it cannot continue one.
    Record r(QByteArray(), "Sh\xc3(op");
    PrintView view(QRectF(0, 0, 640, 480));
    view.setPrintData(r.info);
    EXPECT_FALSE(view.nameStr());
    EXPECT_EQ(view.ipStr().value_or(""), "10.0.0.7");
    const QImage page = paint(r.info);
    // The scan covers the full width, so the label has to go together with its value. The other
    // three lines keep their rows and do not move up.
    EXPECT_EQ(inkRows(page, 598, 628, 0, 640).first, -1) << "the name line is left out";
    for (int y : {632, 664, 696}) EXPECT_NE(inkRows(page, y, y + 20, 250, 640).first, -1) << y;
}

TEST_F(PrintPage, FontFromTheUserDefaultMakesTallerLines) {
    Record r;
    const auto height = [&] {
        const QImage page = paint(r.info);
        const auto rows = inkRows(page, 596, 630, 100, 245);
        return rows.second - rows.first;
    };
    // Measured before the setting is written. Each call paints with a new view, so the second one
    // picks up the font.
    const int normal = height();
    const auto bytes = fx.bytes("font20.bin");
    ASSERT_FALSE(bytes.empty());
    settings->setValue(kCorvantaFontKey, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                                    qsizetype(bytes.size())));
    const int large = height();
    EXPECT_GT(large, normal + 3) << normal << " -> " << large;
}

struct PdfCase {
    QPageSize::PageSizeId size;
    const char* name;
};

TEST_F(PrintPage, PdfHasOnePageWithEverythingInside) {
    media_probe::scratch_dir dir;
    for (PdfCase c : {PdfCase{QPageSize::A4, "a4"}, PdfCase{QPageSize::Letter, "letter"}}) {
        SCOPED_TRACE(c.name);
        const std::string pdf = dir.file(std::string(c.name) + ".pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setPageSize(QPageSize(c.size));
        Record r(solidJpeg(704, 480, Qt::red), "Shop", 15);
        PrintView view(QRectF(0, 0, 640, 480));
        view.setPrintData(r.info);
        ASSERT_TRUE(view.print(printer, *settings));

        EXPECT_NE(
            media_probe::run("pdfinfo " + media_probe::quoted(pdf)).find("Pages:           1"),
            std::string::npos);
        const std::string text =
            media_probe::run("pdftotext -layout " + media_probe::quoted(pdf) + " -");
        const size_t name = text.find("Shop"), ip = text.find("10.0.0.7"), ch = text.find("16"),
                     date = text.find("Dec 4, 2026 5:07:09 PM");
        ASSERT_NE(name, std::string::npos) << text;
        ASSERT_NE(date, std::string::npos) << text;
        // A missing address or channel fails here as well, because npos is larger than any real
        // position. Only a missing date would pass, hence its own check above.
        EXPECT_LT(name, ip);
        EXPECT_LT(ip, ch);
        EXPECT_LT(ch, date);

        const std::string png = dir.file(c.name);
        // At 72 dots per inch a pixel is one point. With -singlefile the output gets no page
        // number, so its name is known beforehand.
        media_probe::run("pdftoppm -r 72 -png -singlefile " + media_probe::quoted(pdf) + " " +
                         media_probe::quoted(png));
        const QImage page(QString::fromStdString(png + ".png"));
        ASSERT_FALSE(page.isNull());
        // The picture's full width lies on the page, and so does the last line's ink.
        int left = -1, right = -1, bottomInk = -1;
        // A third of the way down still crosses the picture box, which takes up 480 of the sheet's
        // 712 units.
        const int mid = page.height() / 3;
        for (int x = 0; x < page.width(); ++x)
            if (isRed(page.pixelColor(x, mid))) {
                if (left < 0) left = x;
                right = x;
            }
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (isInk(page.pixelColor(x, y)) && !isRed(page.pixelColor(x, y))) bottomInk = y;
        // This also fails when no red was found at all, since left is then still -1.
        EXPECT_GT(left, 0);
        EXPECT_LT(right, page.width() - 1);
        // The sheet shrank to the page: 640 units across the printable width.
        EXPECT_NEAR(right - left, page.width() - 2 * left, 4);
        EXPECT_GT(bottomInk, page.height() / 2);
        EXPECT_LT(bottomInk, page.height() - 5);
    }
}

}  // namespace
