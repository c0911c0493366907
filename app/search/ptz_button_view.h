// A pan/tilt button: shows its normal or pressed picture and posts "PTZSTART" and
// "PTZSTOP" with its tag, the operation the document sends. Main thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "app/search/held_press.h"

class PTZButtonView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLastTag = 8;

    explicit PTZButtonView(int tag, QWidget* parent = nullptr);

    int tag() const { return tag_; }
    const QString& upImagePath() const { return upImagePath_; }
    void setUpImagePath(QString name) { upImagePath_ = std::move(name); }
    const QString& downImagePath() const { return downImagePath_; }
    void setDownImagePath(QString name) { downImagePath_ = std::move(name); }
    // The picture shown; a button without one posts nothing.
    const QImage& image() const { return image_; }
    void setImage(QImage image);

    QSize sizeHint() const override { return {40, 40}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void show(const QString& name);
    void postStop();

    int tag_;
    QString upImagePath_;
    QString downImagePath_;
    QImage image_;
    HeldPress hold_;
};
