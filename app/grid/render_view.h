// One tile of the video grid: a private copy of the latest picture of its slot, drawn
// at the tile's size with title, time, status and border.
// Threads: drawFrame runs on decode workers; everything else on the main thread. A movie
// export encodes on a worker of its own (c_movie_export), from its own copies; a stopped
// movie is finished there too, and its end comes back to the main thread queued.
// paintLock_ (recursive) guards the planes, sizes, format, texts, date, time and mode and
// the running movie; whoever holds it never takes the grid's draw lock. The movies being
// finished and the writer factory are the main thread's alone.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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
    // Opens a movie writer at the held picture's size rounded down to even; a movie
    // stopped before may still be being finished meanwhile.
    bool startExportMovingImage(const char* path);
    // Returns at once: the movie's own thread writes the copies queued and finishes the
    // file, then exportFinished, or exportFailed with the name an unfinished file is kept
    // under, comes queued.
    void stopExportMovingImage();
    // The same at teardown: a movie that could not be finished is logged.
    void endExportAtTeardown();
    bool isExportMovingImageStarted() const;
    // Returns once every picture queued for the movie so far has been written.
    void waitExportWritten();
    // Movies stopped whose files are still being finished.
    int exportsFinishing() const { return static_cast<int>(finishing_.size()); }
    // Returns once every movie stopped is finished; blocks (teardown, tests).
    void waitExportsFinished();
    // Makes each movie's writer; none: the real one. Tests record or slow its calls.
    using WriterFactory = std::function<std::unique_ptr<i_export_movie>()>;
    void setExportWriterFactory(WriterFactory make);
    // Pictures written at most per arrival: a gap or a stalled stream must not stall
    // every channel or fill the movie with one frozen picture.
    static constexpr int64_t kMaxCopiesPerArrival = 50;
    // One movie frame stands for this much of the recorder's time.
    static constexpr int64_t kMovieFrameMs = 40;

  signals:
    // A movie ended by a failed write (emitted on the export's thread, so queued), or
    // stopped with an end that could not be written; the name its file is kept under.
    void exportFailed(const QString& fileName);
    // A movie stopped and finished whole: its file's name. On the main thread, as the
    // failure of a stopped movie's end.
    void exportFinished(const QString& fileName);
    // From a stopped movie's thread once it is closed, queued to tellMovieEnded: the name
    // of its file when whole, the name it is kept under when not (none: nothing to tell).
    void movieEnded(const QString& whole, const QString& kept, QPrivateSignal);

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
    // A movie: its writer and the export that feeds it.
    struct Movie {
        std::unique_ptr<i_export_movie> writer;
        std::unique_ptr<c_movie_export> feed;  // after the writer: it ends first
        ~Movie();
    };
    // The movie export: fed with each picture before it replaces the held one.
    void exportVideo(const _S_VIDEO_STREAM* picture);
    // Stops the running movie, if any; its end is told (`atTeardown`: logged) once its
    // own thread has finished it.
    void retireMovie(bool atTeardown);
    // Joins and drops the movies whose threads have finished them.
    void dropFinishedMovies();
    // Main thread: a stopped movie's end (movieEnded).
    void tellMovieEnded(const QString& whole, const QString& kept);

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

    // Movie export: the running movie under paintLock_, those being finished and the
    // factory on the main thread.
    std::unique_ptr<Movie> movie_;
    std::vector<std::unique_ptr<Movie>> finishing_;
    WriterFactory makeWriter_;
    int32_t _exportWidth = 0;
    int32_t _exportHeight = 0;
    bool is_recved_save_first_frame = false;
    int64_t exportRemainderMs_ = 0;
};
