// A tile's exports: the held picture for the still and print writers, and the movie
// writer fed from the decode worker (drawFrame, under the paint lock).
#include <QFileInfo>
#include <cstring>

#include "app/grid/render_view.h"
#include "media/convert_frame.h"
#include "media/export_movie.h"
#include "media/export_still.h"
#include "media/video_stream.h"

namespace {
constexpr int32_t kMovieFps = 25;
constexpr int32_t kRepeatSignal0 = 30;
constexpr int32_t kRepeatSignal1 = 25;
}  // namespace

bool RenderView::getCurSaveImage(_EXPORT_IMG_PARAM* param) const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    if (!param || !hasPicture_) return false;
    for (int i = 0; i < 3; ++i) {
        param->planes[i] = const_cast<uint8_t*>(planes_[i].data());
        param->linesize[i] = lineSize_[i];
    }
    param->width = curWidth_;
    param->height = curHeight_;
    param->pixel_format = curFormat_;
    // Made from the held picture now: a tile never painted still names its file.
    const QByteArray text = timeText(infoDate_, infoTime_).toUtf8();
    const size_t n = std::min(static_cast<size_t>(text.size()), sizeof param->time_text - 1);
    std::memcpy(param->time_text, text.constData(), n);
    param->time_text[n] = 0;
    return true;
}

bool RenderView::startExportMovingImage(const char* path) {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    if (!path || !hasPicture_) return false;
    if (!exported_imagae_) exported_imagae_ = std::make_unique<c_export_moving_image>();
    if (exported_imagae_->is_open()) return true;
    is_recved_save_first_frame = false;
    exportRemainderMs_ = 0;
    _EXPORT_MOV_PARAM param;
    if (strnlen(path, sizeof param.path) >= sizeof param.path) return false;
    std::strcpy(param.path, path);
    // H.264 refuses odd sizes.
    _exportWidth = curWidth_ & ~1;
    _exportHeight = curHeight_ & ~1;
    param.width = _exportWidth;
    param.height = _exportHeight;
    param.fps = kMovieFps;
    param.pixel_format = curFormat_;
    if (!exported_imagae_->open(&param)) return false;
    exportPath_ = path;
    return true;
}

void RenderView::stopExportMovingImage() {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    if (exported_imagae_) exported_imagae_->close();
    std::array<std::vector<uint8_t>, 3>().swap(exportPlanes_);
}

bool RenderView::isExportMovingImageStarted() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return exported_imagae_ && exported_imagae_->is_open();
}

void RenderView::setExportWriter(std::unique_ptr<i_export_movie> writer) {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    if (exported_imagae_) exported_imagae_->close();
    exported_imagae_ = std::move(writer);
}

void RenderView::exportVideo(const _S_VIDEO_STREAM* picture) {
    if (!exported_imagae_ || !exported_imagae_->is_open() || !hasPicture_) return;
    int64_t copies = 1;
    if (!is_recved_save_first_frame) {
        is_recved_save_first_frame = true;
    } else {
        // What is left of each interval is carried, so that 30 fps recorders keep
        // real time in a 25 fps movie.
        const int64_t total = exportRemainderMs_ + std::max<int64_t>(picture->interval_ms, 0);
        copies = total / kMovieFrameMs;
        exportRemainderMs_ = total % kMovieFrameMs;
        if (copies > kMaxCopiesPerArrival) {
            copies = kMaxCopiesPerArrival;
            exportRemainderMs_ = 0;
        }
    }
    if (copies > 0) writeHeldPicture(copies);
}

void RenderView::writeHeldPicture(int64_t copies) {
    _EXPORT_MOV_FRAME frame;
    frame.width = _exportWidth;
    frame.height = _exportHeight;
    const bool signal0 = signalType_.load() == 0;
    frame.repeat = signal0 ? kRepeatSignal0 : kRepeatSignal1;
    frame.signal_type = signal0 ? 0 : 1;
    if (curFormat_ != kFormatYuvj422p && curWidth_ == _exportWidth && curHeight_ == _exportHeight) {
        for (int i = 0; i < 3; ++i) {
            frame.planes[i] = planes_[i].data();
            frame.strides[i] = lineSize_[i];
        }
    } else {
        // The writer reads only 4:2:0 at the movie size.
        if (!exportConverter_) exportConverter_ = std::make_unique<c_ffmpeg_swscale>();
        const int32_t cw = (_exportWidth + 1) / 2, ch = (_exportHeight + 1) / 2;
        const size_t bytes[3] = {static_cast<size_t>(_exportWidth) * _exportHeight,
                                 static_cast<size_t>(cw) * ch, static_cast<size_t>(cw) * ch};
        _S_CONVERT_FRAME convert;
        for (int i = 0; i < 3; ++i) {
            if (exportPlanes_[i].size() < bytes[i]) exportPlanes_[i].resize(bytes[i]);
            convert.src_planes[i] = planes_[i].data();
            convert.src_strides[i] = lineSize_[i];
            convert.dst_planes[i] = exportPlanes_[i].data();
            convert.dst_strides[i] = i == 0 ? _exportWidth : cw;
            frame.planes[i] = exportPlanes_[i].data();
            frame.strides[i] = convert.dst_strides[i];
        }
        convert.src_format = curFormat_ == kFormatYuvj422p ? CONVERT_YUVJ422P : CONVERT_YUV420P;
        convert.src_width = curWidth_;
        convert.src_height = curHeight_;
        convert.dst_format = CONVERT_YUV420P;
        convert.dst_width = _exportWidth;
        convert.dst_height = _exportHeight;
        if (!exportConverter_->convert(&convert)) return;
    }
    for (int64_t i = 0; i < copies; ++i) {
        if (exported_imagae_->write(&frame)) continue;
        // The output failed (disk full, file gone): end the movie and say so once.
        exported_imagae_->close();
        emit exportFailed(QFileInfo(QString::fromStdString(exportPath_)).fileName());
        return;
    }
}
