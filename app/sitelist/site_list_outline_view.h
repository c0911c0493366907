// The outline of sites and channel items in the main window: a drag source only.
#pragma once

#include <QPixmap>
#include <QTreeView>

class QMimeData;

class SiteListOutlineView : public QTreeView {
    Q_OBJECT
  public:
    explicit SiteListOutlineView(QWidget* parent = nullptr);

    // The picture shown while dragging: the image resource icon_1ch; none without it.
    void prepareDragImage();
    void destroyDragImage();
    const QPixmap& dragLiveImage() const { return dragLiveImage_; }

    // Selects the current item's row alone and returns its drag data; null (the drag is
    // refused) when the item has no row. The caller owns the result.
    QMimeData* prepareDrag();

  protected:
    void startDrag(Qt::DropActions supportedActions) override;

  private:
    QPixmap dragLiveImage_;
};
