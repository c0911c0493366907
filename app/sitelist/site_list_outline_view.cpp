/*
 * Starts drags from a single-selection tree that takes no drops: the model supplies the current
 * row's data, which goes into a QDrag with a picture loaded beforehand, offered for copying only.
 */
#include "app/sitelist/site_list_outline_view.h"

#include <QDrag>
#include <QMimeData>

namespace {
constexpr char kDragImage[] = ":/images/icon_1ch.png";
}

SiteListOutlineView::SiteListOutlineView(QWidget* parent) : QTreeView(parent) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    prepareDragImage();
}

void SiteListOutlineView::prepareDragImage() {
    dragLiveImage_ = QPixmap(kDragImage);
}

void SiteListOutlineView::destroyDragImage() {
    dragLiveImage_ = QPixmap();
}

QMimeData* SiteListOutlineView::prepareDrag() {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !model()) return nullptr;
    // A drag begun in the address column still takes the index in column 0, so the row is dragged
    // as one item.
    const QModelIndex item = current.siblingAtColumn(0);
    selectionModel()->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return model()->mimeData({item});
}

void SiteListOutlineView::startDrag(Qt::DropActions supportedActions) {
    QMimeData* data = prepareDrag();
    if (!data) return;
    auto* drag = new QDrag(this);
    // The drag object owns the data from here on.
    drag->setMimeData(data);
    if (!dragLiveImage_.isNull()) drag->setPixmap(dragLiveImage_);
    drag->exec(supportedActions & Qt::CopyAction, Qt::CopyAction);
}
