/*
 * Lets local files dragged onto the engine's view reach the application as method calls.
 * Registration finds the view's widget and hangs an event filter on it. The filter accepts a drag
 * that carries at least one local path and reports its entry, moves and leaving, or the paths once
 * they are dropped. A flag set on an accepted entry and cleared on leave or drop decides whether
 * moves and leaving are reported.
 */
#include "desktop_drop_plugin.h"

#include <tarnovella/engine/channels.h>
#include <tv_win32_qt.h>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QUrl>
#include <QWidget>

namespace tarnovella::plugins {
namespace {

// Only files and folders of this machine can be imported; other addresses in a drag are left out.
engine::EncodableList localPaths(const QMimeData* data) {
  engine::EncodableList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.emplace_back(url.toLocalFile().toStdString());
  }
  return paths;
}

engine::EncodableValue position(const QPointF& point) {
  return engine::EncodableValue(
      engine::EncodableList{engine::EncodableValue(point.x()), engine::EncodableValue(point.y())});
}

// Watches the view's drag-and-drop events; lives as a child of the view, so it goes with it.
class DropForwarder final : public QObject {
 public:
  DropForwarder(QWidget* view, engine::MethodChannel channel) : QObject(view), channel(std::move(channel)) {
    // Qt offers drags to widgets that accept drops, so without this the filter would have nothing
    // to see.
    view->setAcceptDrops(true);
    view->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) return false;
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (localPaths(drag->mimeData()).empty()) {
          // Returning true keeps the widget from handling the event itself, while ignore() tells
          // Qt that the drag is refused. The flag stays unset, so later moves are not reported.
          drag->ignore();
          return true;
        }
        drag->acceptProposedAction();
        dragging = true;
        channel.invokeMethod("entered", position(drag->position()));
        return true;
      }
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!dragging) return false;
        drag->acceptProposedAction();
        channel.invokeMethod("updated", position(drag->position()));
        return true;
      }
      case QEvent::DragLeave:
        if (!dragging) return false;
        dragging = false;
        channel.invokeMethod("exited", engine::EncodableValue());
        return true;
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The paths are read from the drop itself, not remembered from the entry.
        engine::EncodableList paths = localPaths(drop->mimeData());
        dragging = false;
        if (paths.empty()) {
          drop->ignore();
          return true;
        }
        drop->acceptProposedAction();
        channel.invokeMethod("performOperation", engine::EncodableValue(std::move(paths)));
        return true;
      }
      default: return false;
    }
  }

 private:
  engine::MethodChannel channel;
  bool dragging = false;
};

}  // namespace
}  // namespace tarnovella::plugins

void DesktopDropPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  if (!registrar) return;
  TvViewRef view = TvPluginRegistrarGetView(registrar);
  QWidget* widget = view ? win32::widgetForWindow(TvViewGetHWND(view)) : nullptr;
  if (!widget) return;
  // No pointer is kept: the view, as the parent, owns the filter and deletes it.
  new plugins::DropForwarder(widget, engine::MethodChannel(engine::Messenger(TvPluginRegistrarGetMessenger(registrar)),
                                                           "tarnovella/desktop_drop"));
}
