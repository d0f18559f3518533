/*
 * Turns the channel's drag messages into enter, exit and drop callbacks on registered widgets.
 * Each message first clears out dead targets; a position is resolved to a widget by climbing from
 * the deepest child, and a change of widget fires the exit and enter callbacks. A drop takes the
 * current target out of the state at once, reads the paths in a coroutine, and looks the target up
 * again before it delivers, since widgets and registrations may change in between.
 */
#include "core/widgets/desktop_drop.h"

#include <QCoroTask>

#include <optional>

#include "core/bloc/dev_log.h"
#include "core/services/app_functions.h"

namespace tarnovella {
namespace {

// Wants a list of exactly two numbers, x then y. Integers are taken as well as doubles, so [12,
// 40.5] gives (12.0, 40.5); anything else gives no position.
std::optional<QPointF> positionOf(const engine::EncodableValue& arguments) {
  const auto* list = arguments.getIf<engine::EncodableList>();
  if (!list || list->size() != 2) return std::nullopt;
  auto number = [](const engine::EncodableValue& v) -> std::optional<double> {
    if (const auto* d = v.getIf<double>()) return *d;
    if (const auto i = v.asInteger()) return static_cast<double>(*i);
    return std::nullopt;
  };
  const auto x = number((*list)[0]);
  const auto y = number((*list)[1]);
  if (!x || !y) return std::nullopt;
  return QPointF(*x, *y);
}

}  // namespace

DesktopDrop& DesktopDrop::instance() {
  // Never destroyed: the channel's handler may outlive the application's static objects at exit.
  static auto* dispatcher = new DesktopDrop;
  return *dispatcher;
}

// The channel's handler holds a bare `this`, so it must be taken off before the object goes.
DesktopDrop::~DesktopDrop() { detach(); }

void DesktopDrop::attach(engine::Messenger messenger, QWidget* view) {
  // The old handler is removed through the old messenger, so this has to run before messenger_ is
  // overwritten.
  detach();
  view_ = view;
  messenger_ = std::move(messenger);
  if (!messenger_) return;
  engine::MethodChannel(messenger_, kChannel)
      .setMethodCallHandler([this](const engine::MethodCall& call, engine::Reply reply) {
        if (handle(call)) {
          reply.success();
        } else {
          reply.notImplemented();
        }
      });
}

void DesktopDrop::detach() {
  if (messenger_) engine::MethodChannel(messenger_, kChannel).setMethodCallHandler({});
  messenger_ = engine::Messenger();
  // The target is dropped without its onExited being called.
  current_ = nullptr;
}

void DesktopDrop::registerTarget(QWidget* area, DropTargetCallbacks callbacks) {
  if (!area) return;
  // Entries are keyed by bare address, and a dead widget's address can be used again. The QPointer
  // in the entry is what tells a dead target from a live one.
  prune();
  targets_.insert(area, Target{area, std::move(callbacks)});
}

void DesktopDrop::unregisterTarget(QWidget* area) {
  targets_.remove(area);
  if (current_ == area) current_ = nullptr;
}

void DesktopDrop::prune() {
  for (auto it = targets_.begin(); it != targets_.end();) {
    it = it->widget ? std::next(it) : targets_.erase(it);
  }
}

QWidget* DesktopDrop::targetAt(QPointF position) const {
  if (!view_ || !view_->isVisible()) return nullptr;
  const QPoint point = position.toPoint();
  if (!view_->rect().contains(point)) return nullptr;
  QWidget* under = view_->childAt(point);
  // childAt() gives null where only the view itself lies under the point, so the climb then starts
  // at the view. The view is tested too before the loop ends there.
  for (QWidget* w = under ? under : view_.data(); w; w = w->parentWidget()) {
    const auto it = targets_.constFind(w);
    if (it != targets_.constEnd() && it->widget && w->isVisible()) return w;
    if (w == view_) break;
  }
  return nullptr;
}

void DesktopDrop::moveTo(QWidget* target) {
  if (target == current_) return;
  if (QWidget* left = current_) {
    // Cleared before the callback runs, so a nested call finds no current target and cannot send a
    // second exit.
    current_ = nullptr;
    const auto it = targets_.constFind(left);
    if (it != targets_.constEnd() && it->callbacks.onExited) {
      const auto onExited = it->callbacks.onExited;  // the callback may change the registrations
      onExited();
    }
  }
  current_ = target;
  if (target) {
    const auto it = targets_.constFind(target);
    if (it != targets_.constEnd() && it->callbacks.onEntered) {
      const auto onEntered = it->callbacks.onEntered;
      onEntered();
    }
  }
}

namespace {

// Reads the dropped items off the UI thread, then hands them over if the target is still there to take them.
QCoro::Task<void> deliverDrop(QPointer<QWidget> target, QStringList paths,
                              std::function<bool(QWidget*, std::vector<LocalObjectEntity>)> deliver) {
  // The parameters are taken by value and live in the coroutine's frame, so they last through the
  // wait. The target is a QPointer and turns null if its widget is destroyed meanwhile.
  std::vector<LocalObjectEntity> nodes = co_await AppFunctions::parseDroppedItems(std::move(paths));
  if (!target || !target->isVisible() || !deliver(target, std::move(nodes)))
    devLog(QStringLiteral("A drop was read after its target had gone; nothing was imported"));
}

}  // namespace

bool DesktopDrop::handle(const engine::MethodCall& call) {
  prune();
  if (call.method == "entered" || call.method == "updated") {
    const auto position = positionOf(call.arguments);
    moveTo(position ? targetAt(*position) : nullptr);
    return true;
  }
  if (call.method == "exited") {
    moveTo(nullptr);
    return true;
  }
  if (call.method == "performOperation") {
    QPointer<QWidget> target = current_;
    // Cleared at the drop, so the next drag over the same widget counts as a new entry and a later
    // "exited" calls nothing.
    current_ = nullptr;
    if (!target) return true;
    QStringList paths;
    if (const auto* list = call.arguments.getIf<engine::EncodableList>()) {
      for (const auto& item : *list)
        if (const auto* path = item.asString(); path && !path->empty()) paths << QString::fromStdString(*path);
    }
    // Runs after the read, when the dispatcher may be gone: the weak pointer must be checked
    // before `this` is touched. The registration is looked up afresh, so a target unregistered or
    // given new callbacks meanwhile is treated as it stands now.
    auto deliver = [this, alive = std::weak_ptr<int>(lifetime_)](QWidget* widget,
                                                                 std::vector<LocalObjectEntity> nodes) {
      if (!alive.lock()) return false;
      const auto it = targets_.constFind(widget);
      if (it == targets_.constEnd() || !it->callbacks.onDropped) return false;
      const auto onDropped = it->callbacks.onDropped;
      onDropped(std::move(nodes));
      return true;
    };
    (void)deliverDrop(target, std::move(paths), std::move(deliver));
    return true;
  }
  return false;
}

}  // namespace tarnovella
