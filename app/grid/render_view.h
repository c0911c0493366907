// One tile of the video grid: a private copy of the latest picture of its slot, drawn
// at the tile's size with title, time, status and border.
// Threads: drawFrame runs on decode workers; everything else on the main thread. A movie
// export encodes on a worker of its own (c_movie_export), from its own copies.
// paintLock_ (recursive) guards the planes, sizes, format, texts, date, time and mode and
// the movie export; whoever holds it never takes the grid's draw lock.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/outlined_text.h"

struct _EXPORT_IMG_PARAM;
struct _S_VIDEO_STREAM;
class c_movie_export;
class i_export_movie;
class i_post_processing;

class RenderView : public QWidget {
    Q_OBJECT
  public:
    // The decoder's code of full-range 4:2:2 planar; every other code is 4:2:0.
    static constexpr int32_t kFormatYuvj422p = 13;

    RenderView(int64_t id, QWidget* parent = nullptr);
    ~RenderView() override;

    int64_t m_id() const { return m_id_; }
    void setM_id(int64_t id) { m_id_ = id; }
    bool focused() const { return focused_; }
    void set_focused(bool focused) { focused_ = focused; }
    int64_t signalType() const { return signalType_.load(); }
    void setSignalType(int64_t type) { signalType_.store(type); }

    // Copies the picture (decode worker); the caller marks the tile for redraw.
    void drawFrame(const _S_VIDEO_STREAM* picture);
    // Drops picture and texts: the logo and the tile number show. Any thread: the
    // caller marks the tile for redraw.
    void clearScreen();
    void setStatusString(std::optional<QString> text);

    std::optional<QString> statusString() const;
    std::optional<QString> titleString() const;
    std::optional<QString> timeString() const;
    bool hasPicture() const;
    int32_t curFormat() const;
    // Bytes of the Y, U and V planes copied from the latest picture.
    std::array<size_t, 3> copiedBytes() const;

    // "Dec 4, 2026 5:07:09 PM" from yyyymmdd and hhmmss.
    static QString timeText(int64_t date, int64_t time);

    // Exports (render_view_export.cpp). The grid holds paintMutex() around a still
    // export or a print fill, so that no decode worker replaces the planes meanwhile.
    std::recursive_mutex& paintMutex() const { return paintLock_; }
    // Fills planes, line sizes, size, format and the time text of the held picture;
    // false (fields untouched) without one.
    bool getCurSaveImage(_EXPORT_IMG_PARAM* param) const;
    // Opens the movie writer at the held picture's size rounded down to even.
    bool startExportMovingImage(const char* path);
    // Waits for the copies queued, then finishes the file; a movie whose end could not be
    // written emits exportFailed with the name it is kept under.
    void stopExportMovingImage();
    // The same at teardown: a movie that could not be finished is logged.
    void endExportAtTeardown();
    bool isExportMovingImageStarted() const;
    // Returns once every picture queued for the movie so far has been written.
    void waitExportWritten();
    // Replaces the movie writer (finishing the old one's movie); tests record its calls.
    void setExportWriter(std::unique_ptr<i_export_movie> writer);
    // Pictures written at most per arrival: a gap or a stalled stream must not stall
    // every channel or fill the movie with one frozen picture.
    static constexpr int64_t kMaxCopiesPerArrival = 50;
    // One movie frame stands for this much of the recorder's time.
    static constexpr int64_t kMovieFrameMs = 40;

  signals:
    // A movie ended by a failed write (emitted on the export's worker, so queued), or
    // stopped with an end that could not be written; the name its file is kept under.
    void exportFailed(const QString& fileName);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void drawSavedImage(class QPainter& painter);
    // Converts the held picture into converted_ at w4 x h4.
    void convertHeldPicture(int w4, int h4);
    // The movie export: fed with each picture before it replaces the held one.
    void exportVideo(const _S_VIDEO_STREAM* picture);
    // The name an unfinished movie is kept under.
    std::optional<std::string> finishExportMovingImage();

    int64_t m_id_;
    bool focused_ = false;
    bool doubleClicked_ = false;
    std::atomic<int64_t> signalType_{0};
    i_post_processing* post_processing_ = nullptr;

    mutable std::recursive_mutex paintLock_;
    std::array<std::vector<uint8_t>, 3> planes_;
    std::array<size_t, 3> copied_{};
    std::array<int32_t, 3> lineSize_{};
    bool hasPicture_ = false;
    int32_t curWidth_ = 0;
    int32_t curHeight_ = 0;
    int32_t curFormat_ = 0;
    int64_t infoDate_ = 0;
    int64_t infoTime_ = 0;
    int64_t infoMode_ = 0;
    std::optional<QString> titleString_;
    std::optional<QString> timeString_;
    // The date and time timeString_ was made from.
    int64_t timeStringDate_ = 0;
    int64_t timeStringTime_ = 0;
    std::optional<QString> statusString_;
    // The held picture at the tile's size rounded down, converted once per picture and
    // size at the paint (GUI thread): a paint without a new picture draws it again.
    QImage converted_;
    bool convertedFresh_ = false;
    // The three text lines as last drawn (GUI thread, in the paint).
    enum { kTitleLine, kTimeLine, kStatusLine, kTextLines };
    std::array<OutlinedText, kTextLines> lines_;

    // Movie export, under paintLock_. The running movie uses the writer: declared after
    // it, so that it ends first.
    std::unique_ptr<i_export_movie> exported_imagae_;
    std::unique_ptr<c_movie_export> movie_;
    int32_t _exportWidth = 0;
    int32_t _exportHeight = 0;
    bool is_recved_save_first_frame = false;
    int64_t exportRemainderMs_ = 0;
};
