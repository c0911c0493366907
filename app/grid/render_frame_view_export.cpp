// The grid's exports and print fill of the focused tile. Lock order: the focused slot
// is read under the draw lock, released, then the tile's paint lock is taken.
#include <QDir>
#include <QStandardPaths>
#include <cstring>

#include "app/grid/print_info.h"
#include "app/grid/render_frame_view.h"
#include "app/grid/render_view.h"
#include "media/export_file.h"
#include "media/export_still.h"

namespace {
constexpr size_t kMaxFileNameBytes = 255;
constexpr size_t kMaxPathBytes = 1023;  // the movie record's path field, without its zero

// A slash in a record's name or address would otherwise be taken as a folder separator: "a/b"
// becomes "a_b".
std::string fileNamePart(std::string text) {
    for (char& c : text)
        if (c == '/') c = '_';
    return text;
}

// At most `bytes` bytes of UTF-8 text, never ending inside a character.
std::string cutAtCharacter(const std::string& text, size_t bytes) {
    // Text that fits is returned whole, so the loop below may read text[bytes]. It steps back
    // while that byte continues a character: "aé" is three bytes, and cut at 2 it becomes "a".
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// Keeps one byte for the closing zero, so a field of 512 holds at most 511 bytes of text; size
// must be at least 1.
void copyText(char* out, size_t size, const std::string& text) {
    const std::string cut = cutAtCharacter(text, size - 1);
    std::memcpy(out, cut.data(), cut.size());
    out[cut.size()] = 0;
}

QString baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}
}  // namespace

// Returns a copy, which keeps the record alive after the draw lock is released; callers can then
// take the paint lock without holding both. An empty result means no map, no such slot or no
// record, and callers test its site.
MapInfo RenderFrameView::focusedSlot() const {
    std::lock_guard<std::recursive_mutex> guard(drawLock_);
    if (!mapArray_ || focusNo_ < 0 || focusNo_ >= kScreenSlots) return {};
    return (*mapArray_)[static_cast<size_t>(focusNo_)];
}

std::optional<std::string> RenderFrameView::exportPath(const MapInfo& slot, const char* timeText,
                                                       const char* ext) {
    if (!slot.site) return std::nullopt;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Minimal desktops have no Desktop folder: without it every export would fail.
    if (desktop.isEmpty() || !QDir().mkpath(desktop)) return std::nullopt;
    const std::string folder = desktop.toStdString() + "/";
    const std::string rest = "_" + fileNamePart(slot.site->siteIP()) + "[" +
                             std::to_string(slot.ch + 1) + "]_" + timeText + ext;
    // Room is left for a number and the unfinished tag that the writers may add.
    const size_t limit =
        std::min(kMaxFileNameBytes,
                 kMaxPathBytes > folder.size() ? kMaxPathBytes - folder.size() : size_t{0});
    // The file name limit and the path limit both apply: a folder of 20 bytes leaves the name 255,
    // one of 900 leaves 123. The subtractions are guarded because size_t would wrap round below
    // zero.
    const size_t room = limit > kExportNameGrowth ? limit - kExportNameGrowth : 0;
    // Only the site name may be shortened; if the address, channel and time do not fit by
    // themselves, there is no path.
    if (rest.size() > room) return std::nullopt;
    return folder + cutAtCharacter(fileNamePart(slot.site->siteName()), room - rest.size()) + rest;
}

bool RenderFrameView::exportStillImage() {
    const MapInfo slot = focusedSlot();
    if (!slot.site) return false;
    RenderView* t = tile(static_cast<int>(focusNo_));
    // Held until the export returns, so drawFrame cannot replace the tile's picture meanwhile.
    std::lock_guard<std::recursive_mutex> paint(t->paintMutex());
    _EXPORT_IMG_PARAM param;
    if (!t->getCurSaveImage(&param)) return false;
    const auto path = exportPath(slot, param.time_text, ".jpg");
    // Points into the string held by path, which therefore has to outlive the export call.
    param.path = path ? path->c_str() : nullptr;
    if (path && export_still_image(&param)) return true;
    emit exportFailed(path ? baseName(*path) : QString::fromUtf8(param.time_text) + ".jpg");
    return false;
}

bool RenderFrameView::exportMovingImage(bool start) {
    RenderView* t = tile(static_cast<int>(focusNo_));
    // Stopping needs neither a record nor a picture, so a movie can be stopped after its slot was
    // emptied.
    if (!start) {
        t->stopExportMovingImage();
        return true;
    }
    const MapInfo slot = focusedSlot();
    if (!slot.site) return false;
    std::lock_guard<std::recursive_mutex> paint(t->paintMutex());
    _EXPORT_IMG_PARAM param;
    if (!t->getCurSaveImage(&param)) return false;
    const auto path = exportPath(slot, param.time_text, ".mov");
    if (path && t->startExportMovingImage(path->c_str())) {
        // Noted only once the movie has started; stopExportsOfChangedSlots compares the slot with
        // it later. The site is held weakly, so this note does not keep the record alive.
        movieStreams_[static_cast<size_t>(focusNo_)] = MovieStream{slot.site, slot.ch};
        return true;
    }
    emit exportFailed(path ? baseName(*path) : QString::fromUtf8(param.time_text) + ".mov");
    return false;
}

bool RenderFrameView::isExportMovingImageStarted() const {
    return tile(static_cast<int>(focusNo_))->isExportMovingImageStarted();
}

bool RenderFrameView::getPrintInfo(_PRINTINFO* info) {
    if (!info) return false;
    const int32_t capacity = info->len;
    // The capacity is saved and len cleared before the first check, so each early return leaves 0.
    info->len = 0;
    const MapInfo slot = focusedSlot();
    if (!slot.site) return false;
    copyText(info->name, sizeof info->name, slot.site->siteName());
    copyText(info->ip, sizeof info->ip, slot.site->siteIP());
    info->ch = static_cast<int32_t>(slot.ch);
    RenderView* t = tile(static_cast<int>(focusNo_));
    std::lock_guard<std::recursive_mutex> paint(t->paintMutex());
    _EXPORT_IMG_PARAM param;
    if (!t->getCurSaveImage(&param)) return false;
    copyText(info->date, sizeof info->date, param.time_text);
    // Checked this late, the name, address, channel and date are filled in even when the caller
    // gives no buffer.
    if (!info->data || capacity <= 0) return false;
    param.data = info->data;
    // Goes in as the buffer's capacity and is read back below as the JPEG's length.
    param.length = capacity;
    if (!export_still_image(&param)) return false;
    info->len = param.length;
    return true;
}

void RenderFrameView::stopAllExports() {
    // Goes over all sixteen tiles, as a hidden tile may be recording too.
    for (RenderView* t : screenArray_) t->endExportAtTeardown();
}

int RenderFrameView::exportsFinishing() const {
    int n = 0;
    for (const RenderView* t : screenArray_) n += t->exportsFinishing();
    return n;
}

void RenderFrameView::waitExportsFinished() {
    for (RenderView* t : screenArray_) t->waitExportsFinished();
}

void RenderFrameView::stopExportsOfChangedSlots() {
    SlotMap now;
    {
        std::lock_guard<std::recursive_mutex> guard(drawLock_);
        // Copied so that the tiles are stopped without the draw lock; the copy also keeps its
        // records alive during the loop.
        if (mapArray_) now = *mapArray_;
    }
    for (size_t i = 0; i < now.size(); ++i) {
        RenderView* t = screenArray_[i];
        const MovieStream& movie = movieStreams_[i];
        if (!t->isExportMovingImageStarted()) continue;
        // The slot's site is tested first because an expired record locks to null, which would
        // equal an empty slot. A movie started on channel 2 is stopped when its slot now shows
        // channel 3 of the same record.
        if (now[i].site && movie.site.lock() == now[i].site && movie.ch == now[i].ch) continue;
        t->stopExportMovingImage();
        refresh(t);
    }
}
