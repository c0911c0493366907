// The application's one notification centre: the views post these instead of calling
// the document. Each signal bears the name of its notification; all are emitted and
// handled on the main thread.
#pragma once

#include <QObject>

#include "app/sitelist/site_archive.h"

class RenderView;
class RenderFrameView;
class SiteManagerController;

// What a tile took from a drop: the dragged record (and channel) and the tile.
struct DroppedObject {
    DragData drag;
    RenderView* tile = nullptr;
};

class NotificationCenter : public QObject {
    Q_OBJECT
  public:
    static NotificationCenter& defaultCenter();

  signals:
    void SELCHANGED(RenderView* tile);
    void SELCHANGEDTOTOP(RenderFrameView* grid);
    void DBLCLICKED(RenderView* tile);
    void DRAGNDROPPED(const DroppedObject& dropped);
    void PTZSTART(QObject* button, int operation);
    void PTZSTOP(QObject* button, int operation);
    void FZISTART(QObject* button, int operation);
    void FZISTOP(QObject* button, int operation);
    void TIMETABLESEEK(QObject* seekBar);
    void CALENDARCLICKED(QObject* calendar);
    void SITECHANGED(SiteManagerController* editor);
};
