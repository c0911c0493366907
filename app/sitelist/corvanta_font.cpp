/*
 * Builds the font from the stored setting. Family and size start at the defaults and are replaced
 * together, once the whole record has passed its checks.
 */
#include "app/sitelist/corvanta_font.h"

#include <cmath>

#include "app/sitelist/site_archive.h"

namespace {
constexpr char kDefaultFamily[] = "Helvetica";
constexpr double kDefaultSize = 12.0;
}  // namespace

QFont corvantaFont(const QSettings& settings) {
    QFont font(kDefaultFamily);
    font.setPointSizeF(kDefaultSize);
    const QByteArray bytes = settings.value(kCorvantaFontKey).toByteArray();
    if (bytes.isEmpty()) return font;
    const auto spec = decodeFontArchive(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // An infinite or NaN size would pass or confuse a plain range test, so finiteness is checked
    // first.
    if (!spec || spec->name.empty() || !std::isfinite(spec->size) || spec->size <= 0) return font;
    font.setFamily(QString::fromStdString(spec->name));
    font.setPointSizeF(spec->size);
    return font;
}
