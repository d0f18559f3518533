#include "core/widgets/dialog_return.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEnterEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace tarnovella {

namespace {

bool underCursor(const QWidget* widget, const QPoint& global) {
  return widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(global));
}

}  // namespace

void resyncHover(QWidget* window) {
  if (!window) return;
  const QPoint global = QCursor::pos();
  // A blocked window is not told when the pointer leaves it: its widgets still think the pointer is on them.
  const QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (const QPointer<QWidget> widget : widgets) {
    if (!widget || !widget->testAttribute(Qt::WA_UnderMouse) || underCursor(widget, global)) continue;
    widget->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
    if (widget) widget->update();
  }
  // The window hears that the pointer is on it again: it tells the widget under the pointer and its parents,
  // and takes it as the last one the pointer was over, so that the next move is told apart from it.
  if (QWindow* handle = window->windowHandle()) {
    const QPointF local = handle->mapFromGlobal(QPointF(global));
    if (!window->rect().contains(local.toPoint())) return;
    QEnterEvent enter(local, local, QPointF(global));
    QApplication::sendEvent(handle, &enter);
  }
}

void returnToWindowOnClose(QDialog* dialog) {
  if (!dialog) return;
  QWidget* below = dialog->parentWidget();
  const QPointer<QWidget> window = below ? below->window() : nullptr;
  QPointer<QWidget> focused = QApplication::focusWidget();
  if (focused && focused->window() != window) focused = nullptr;
  if (!focused && window) focused = window->focusWidget();
  QObject::connect(dialog, &QDialog::finished, dialog, [window, focused] {
    if (!window) return;
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (focused && focused->isVisible() && focused->isEnabled()) {
      focused->setFocus(Qt::ActiveWindowFocusReason);
    } else {
      window->setFocus(Qt::ActiveWindowFocusReason);
    }
    resyncHover(window);
  });
}

}  // namespace tarnovella
