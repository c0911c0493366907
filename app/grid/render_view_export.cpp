// A tile's exports: the held picture for the still and print writers, and the movie
// export fed from the decode worker (drawFrame, under the paint lock) with copies that
// its own worker encodes and, once stopped, finishes.
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <cstring>

#include "app/grid/render_view.h"
#include "media/convert_frame.h"
#include "media/export_still.h"
#include "media/movie_queue.h"
#include "media/movie_writer.h"
#include "media/video_stream.h"

namespace {
constexpr int32_t kMovieFps = 25;
constexpr int32_t kRepeatSignal0 = 30;
constexpr int32_t kRepeatSignal1 = 25;

QString fileNameOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}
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
    if (movie_ && movie_->feed->running()) return true;
    // A movie that ended itself on a failed write: its thread ends once stopped.
    retireMovie(false);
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
    auto movie = std::make_unique<Movie>();
    movie->writer = makeWriter_ ? makeWriter_() : std::make_unique<c_export_moving_image>();
    if (!movie->writer) return false;
    // On the movie's thread: the signal reaches the window queued.
    movie->feed =
        std::make_unique<c_movie_export>(movie->writer.get(), [this](const std::string& file) {
            emit exportFailed(fileNameOf(file));
            // The texts turn white again.
            QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
        });
    if (!movie->feed->start(&param)) return false;
    movie_ = std::move(movie);
    return true;
}

RenderView::Movie::~Movie() = default;

void RenderView::retireMovie(bool atTeardown) {
    std::unique_ptr<Movie> movie;
    {
        std::lock_guard<std::recursive_mutex> guard(paintLock_);
        movie = std::move(movie_);
    }
    if (!movie) return;
    c_movie_export* feed = movie->feed.get();
    finishing_.push_back(std::move(movie));
    // Runs on the movie's thread once its file is closed; the tile outlives the thread
    // (its destructor waits for it), and the queued signal goes with the tile.
    feed->stop([this, atTeardown](const c_movie_export::ending& end) {
        if (atTeardown) {
            if (end.kept) c_movie_export::log_unfinished(*end.kept);
            emit movieEnded(QString(), QString(), QPrivateSignal());
            return;
        }
        emit movieEnded(end.whole ? fileNameOf(end.file) : QString(),
                        end.kept ? fileNameOf(*end.kept) : QString(), QPrivateSignal());
    });
}

void RenderView::tellMovieEnded(const QString& whole, const QString& kept) {
    dropFinishedMovies();
    if (!kept.isEmpty()) emit exportFailed(kept);
    if (!whole.isEmpty()) emit exportFinished(whole);
}

void RenderView::dropFinishedMovies() {
    // A movie's thread is done once ended: the join in its destructor returns at once.
    finishing_.erase(
        std::remove_if(finishing_.begin(), finishing_.end(),
                       [](const std::unique_ptr<Movie>& m) { return m->feed->ended(); }),
        finishing_.end());
}

void RenderView::stopExportMovingImage() {
    retireMovie(false);
}

void RenderView::endExportAtTeardown() {
    retireMovie(true);
}

void RenderView::waitExportsFinished() {
    for (auto& movie : finishing_) movie->feed->join();
    finishing_.clear();
}

bool RenderView::isExportMovingImageStarted() const {
    std::lock_guard<std::recursive_mutex> guard(paintLock_);
    return movie_ && movie_->feed->running();
}

void RenderView::waitExportWritten() {
    c_movie_export* movie = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(paintLock_);
        if (movie_) movie = movie_->feed.get();
    }
    if (movie) movie->wait_written();
}

void RenderView::setExportWriterFactory(WriterFactory make) {
    makeWriter_ = std::move(make);
}

void RenderView::exportVideo(const _S_VIDEO_STREAM* picture) {
    if (!movie_ || !movie_->feed->running() || !hasPicture_) return;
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
    if (copies <= 0) return;
    // One copy of the held picture, however many times it is written.
    c_movie_export::picture held;
    for (int i = 0; i < 3; ++i) {
        held.planes[i] = planes_[i].data();
        held.strides[i] = lineSize_[i];
        held.bytes[i] = copied_[i];
    }
    held.width = curWidth_;
    held.height = curHeight_;
    held.format = curFormat_;
    const bool signal0 = signalType_.load() == 0;
    movie_->feed->push(held, copies, signal0 ? kRepeatSignal0 : kRepeatSignal1, signal0 ? 0 : 1);
}
