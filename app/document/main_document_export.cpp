// The document's export and print commands on the focused tile, and the failure and
// finished lines in the status bar. Main thread only; the grid's failures from the movies'
// threads arrive queued.
#include <QAction>
#include <QPrintDialog>
#include <QPrinter>
#include <QSettings>
#include <QStatusBar>
#include <vector>

#include "app/document/localizable.h"
#include "app/document/main_document.h"
#include "app/grid/print_info.h"
#include "app/grid/render_frame_view.h"
#include "app/print/print_view.h"

namespace {
// The print buffer: a JPEG of the focused picture fits a 720 x 576 RGBA picture's bytes.
constexpr int32_t kPrintWidth = 720;
constexpr int32_t kPrintHeight = 576;
constexpr int kMessageShownMs = 10000;
}  // namespace

void MainDocument::setUpExport(Options& options) {
    printDialog_ = std::move(options.printDialog);
    exportAviMenuButton_->setCheckable(true);
    connect(exportJpgMenuButton_, &QAction::triggered, this, &MainDocument::exportJpg);
    connect(exportAviMenuButton_, &QAction::triggered, this, &MainDocument::exportAvi);
    connect(printMenuButton_, &QAction::triggered, this, [this] { printOperation(); });
    connect(renderFrame_, &RenderFrameView::exportFailed, this, &MainDocument::showExportFailure);
    connect(renderFrame_, &RenderFrameView::exportFinished, this,
            &MainDocument::showExportFinished);
}

void MainDocument::exportJpg() {
    renderFrame_->exportStillImage();
}

void MainDocument::exportAvi() {
    renderFrame_->exportMovingImage(!renderFrame_->isExportMovingImageStarted());
    refreshExportControls();
}

void MainDocument::refreshExportControls() {
    const bool started = renderFrame_->isExportMovingImageStarted();
    const bool picture = renderFrame_->isExportEableCurView();
    // A running movie can always be stopped, whatever its pictures turned into.
    exportAviMenuButton_->setEnabled(started || (getFocusSiteInfo().site && picture &&
                                                 renderFrame_->isExportMovEnableCurView()));
    exportAviMenuButton_->setChecked(started && picture);
}

void MainDocument::endMoviesOfChangedSlots() {
    renderFrame_->stopExportsOfChangedSlots();
    refreshExportControls();
}

void MainDocument::showExportFailure(const QString& fileName) {
    statusBar()->showMessage(QString::fromStdString(localizedString("EXPORT_FAILED")).arg(fileName),
                             kMessageShownMs);
    refreshExportControls();
}

void MainDocument::showExportFinished(const QString& fileName) {
    // A stopped movie is finished on its own thread: this says when its file is whole.
    statusBar()->showMessage(
        QString::fromStdString(localizedString("EXPORT_FINISHED")).arg(fileName), kMessageShownMs);
}

bool MainDocument::printOperation() {
    std::vector<uint8_t> buffer(static_cast<size_t>(kPrintWidth) * kPrintHeight * 4);
    _PRINTINFO info;
    info.data = buffer.data();
    info.len = static_cast<int32_t>(buffer.size());
    info.width = kPrintWidth;
    info.height = kPrintHeight;
    renderFrame_->getPrintInfo(&info);
    PrintView view(QRectF(0, 0, PrintView::kBoxWidth, PrintView::kBoxHeight));
    view.setPrintData(info);

    QPrinter printer(QPrinter::HighResolution);
    if (printDialog_) {
        if (!printDialog_(printer)) return false;
    } else {
        QPrintDialog dialog(&printer, this);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        dialog.setMinMax(1, 1);
        if (dialog.exec() != QDialog::Accepted) return false;
    }
    QSettings settings;
    return view.print(printer, settings);
}
