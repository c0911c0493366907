// Left-button mouse events sent straight to a widget at a fractional position.
#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

// type: press, move (button held) or release.
inline void sendMouse(QWidget* w, QEvent::Type type, QPointF at) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}
