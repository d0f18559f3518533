#pragma once

#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/models/local_object.h"
#include "tarnovella/engine/messenger.h"
#include "tarnovella/engine/method_channel.h"

namespace tarnovella {

// What a drop target does with a drag of files over it. Every callback may be empty.
struct DropTargetCallbacks {
  // A drag came over the target.
  std::function<void()> onEntered;
  // The drag moved off the target, or left the window.
  std::function<void()> onExited;
  // The files were dropped on the target: the dropped items as nodes of the drop import
  // (AppFunctions::parseDroppedItems), in drop order, possibly none. Called only while the target still lives,
  // is registered and is shown.
  std::function<void(std::vector<LocalObjectEntity>)> onDropped;
};

// The application's end of the drop plug-in's channel: one channel, one handler. The plug-in reports a drag
// over the engine's view ("entered" and "updated" with the position in the view, "exited", and
// "performOperation" with the dropped paths); the dispatcher hands each to the drop target under the position:
// the innermost registered widget shown there (a target's own children, such as an overlay over its grid,
// count as the target).
// A drag that moves from one target to another leaves the first before it enters the second; a drop ends the
// drag without an exit. UI thread only.
class DesktopDrop final {
 public:
  static constexpr const char* kChannel = "tarnovella/desktop_drop";

  // The application's dispatcher.
  static DesktopDrop& instance();

  DesktopDrop() = default;
  ~DesktopDrop();
  DesktopDrop(const DesktopDrop&) = delete;
  DesktopDrop& operator=(const DesktopDrop&) = delete;

  // Takes the channel on messenger (replacing the handler of an earlier attach); positions are in view's
  // coordinates. An empty messenger only sets the view (tests call handle() themselves).
  void attach(engine::Messenger messenger, QWidget* view);
  // Gives the channel up and forgets the drag under way.
  void detach();

  // Makes area a drop target until it is destroyed or unregistered; registering it again replaces its
  // callbacks.
  void registerTarget(QWidget* area, DropTargetCallbacks callbacks);
  void unregisterTarget(QWidget* area);

  // The registered, shown target under a position of the view, or null.
  QWidget* targetAt(QPointF position) const;
  // The target the drag is over now, or null.
  QWidget* currentTarget() const { return current_; }

  // One message of the channel: what its handler does. Unknown methods give false (the plug-in is answered
  // "not implemented"), malformed arguments end the drag over any target.
  bool handle(const engine::MethodCall& call);

 private:
  void moveTo(QWidget* target);
  void prune();

  struct Target {
    QPointer<QWidget> widget;
    DropTargetCallbacks callbacks;
  };
  engine::Messenger messenger_;
  QPointer<QWidget> view_;
  QHash<const QWidget*, Target> targets_;
  QPointer<QWidget> current_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // drops read after the dispatcher ended find it gone
};

}  // namespace tarnovella
