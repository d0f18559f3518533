/*
 * Finds a place for a message that keeps it off controls and other messages, and tells when that
 * place must be worked out again. Two collectors gather rectangles in the host's coordinates: the
 * visible parts of controls, and the messages already showing. The placing function scores a small
 * set of positions against them and returns the cheapest. The watch listens to the whole
 * application and calls back once after a burst of changes in its window.
 */
#include "core/widgets/message_placement.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <set>

namespace tarnovella {
namespace {

constexpr const char* kMessage = "tvMessage";

bool isControl(const QWidget* widget) {
  if (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
      qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
      qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QTabBar*>(widget))
    return true;
  // A read-only text is not counted as a control, so a message may cover it.
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget)) return !text->isReadOnly();
  return false;
}

}  // namespace

void markAsMessage(QWidget* widget) { widget->setProperty(kMessage, true); }

bool isInMessage(const QObject* object) {
  for (const QObject* o = object; o; o = o->parent()) {
    if (o->property(kMessage).toBool()) return true;
    if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) break;
  }
  return false;
}

QList<QRect> controlAreas(const QWidget* host) {
  QList<QRect> areas;
  if (!host) return areas;
  // Down the tree from host, each widget clipped by those holding it; a hidden widget, a message, another
  // window and whatever is scrolled out of sight are left with all they hold (a long grid costs only what shows).
  const auto walk = [&](const auto& self, const QWidget* holder, QPoint origin, const QRect& clip) -> void {
    for (const QObject* child : holder->children()) {
      if (!child->isWidgetType()) continue;
      const auto* widget = static_cast<const QWidget*>(child);
      // isHidden() asks about the widget's own state, so controls are still found while the host
      // itself is not yet on screen.
      if (widget->isHidden() || widget->isWindow() || widget->property(kMessage).toBool()) continue;
      const QRect at(origin + widget->pos(), widget->size());
      // In a host 100 wide, a control at x 90 that is 30 wide counts with only the 10 pixels that
      // show.
      const QRect shown = clip & at;
      if (shown.isEmpty()) continue;
      if (isControl(widget)) {
        areas << shown;
        // The children of a control are not visited, as its own area stands for them.
        continue;
      }
      self(self, widget, at.topLeft(), shown);
    }
  };
  walk(walk, host, QPoint(0, 0), host->rect());
  return areas;
}

QList<QRect> messageAreas(const QWidget* host, const std::function<bool(const QWidget*)>& counts) {
  QList<QRect> areas;
  if (!host) return areas;
  const QWidget* window = host->window();
  for (const QWidget* widget : window->findChildren<QWidget*>()) {
    // findChildren() also returns children that are windows of their own, and what those hold; the
    // window test leaves them out.
    if (!widget->property(kMessage).toBool() || !widget->isVisible() || widget->window() != window) continue;
    if (counts(widget)) areas << QRect(widget->mapTo(host, QPoint(0, 0)), widget->size());
  }
  return areas;
}

QRect placeMessage(const QRect& room, const QSize& size, MessageCorner corner, const QList<QRect>& controls,
                   const QList<QRect>& taken, int margin, int gap, bool rightToLeft) {
  const int w = size.width();
  const int h = size.height();
  const int left = room.left() + margin;
  // QRect::right() is the last pixel inside, hence the + 1: a room from 0, 400 wide, with margin
  // 16 and a message 100 wide gives 284. The max keeps right >= left when the message does not
  // fit, which std::clamp relies on.
  const int right = std::max(left, room.right() + 1 - margin - w);
  const int top = room.top() + margin;
  const int bottom = std::max(top, room.bottom() + 1 - margin - h);
  const QPoint preferred(corner == MessageCorner::bottomCentre ? room.left() + (room.width() - w) / 2
                         : rightToLeft                         ? left
                                                               : right,
                         corner == MessageCorner::bottomCentre ? bottom : top);
  // Only the rooms' own edges and the sides of what is in the way can hold the nearest free place.
  std::set<int> xs{std::clamp(preferred.x(), left, right), left, right};
  std::set<int> ys{std::clamp(preferred.y(), top, bottom), top, bottom};
  QList<QRect> obstacles;
  // Controls wholly outside the room are left out; the others are widened by `gap` on all sides.
  for (const QRect& control : controls)
    if (control.intersects(room)) obstacles << control.adjusted(-gap, -gap, gap, gap);
  for (const QRect& other : taken) obstacles << other.adjusted(-gap, -gap, gap, gap);
  for (const QRect& o : obstacles) {
    // The positions just clear of each side. A control from x 200, 100 wide, with gap 8 spans 192
    // to 307; a message 100 wide then fits at 92 or at 308.
    for (int x : {o.left() - w, o.right() + 1}) xs.insert(std::clamp(x, left, right));
    for (int y : {o.top() - h, o.bottom() + 1}) ys.insert(std::clamp(y, top, bottom));
  }
  QRect best;
  qint64 bestScore = std::numeric_limits<qint64>::max();
  for (int y : ys) {
    for (int x : xs) {
      const QRect spot(x, y, w, h);
      // A message over a message hides one of them; then each control covered; then a control nearer than `gap`.
      qint64 score = 0;
      for (const QRect& other : taken)
        if (spot.intersects(other)) score += 1'000'000'000;
      for (const QRect& control : controls)
        if (spot.intersects(control)) score += 1'000'000;
      // Added once, however many are too near. A covered control also meets its widened area, so
      // covering one costs 1,100,000 in all.
      if (std::ranges::any_of(obstacles, [&](const QRect& o) { return spot.intersects(o); })) score += 100'000;
      score += std::abs(x - preferred.x()) + std::abs(y - preferred.y());
      // The strict comparison keeps the first of equals. Both sets run upwards, so the higher spot
      // wins, then the one further left.
      if (score < bestScore) {
        best = spot;
        bestScore = score;
      }
    }
  }
  // Both sets hold at least one value, so a spot is always found; in a crowded room it is the
  // least bad one.
  return best;
}

PageChangeWatch::PageChangeWatch(QWidget* window, std::function<void()> replace, QObject* parent)
    : QObject(parent), window_(window), replace_(std::move(replace)) {
  // Installed on the application because the widgets of a page come and go, and a filter on the
  // window alone would not see their events.
  qApp->installEventFilter(this);
}

PageChangeWatch::~PageChangeWatch() { qApp->removeEventFilter(this); }

bool PageChangeWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize: break;
    // Every event the application delivers to its objects passes here, so the other kinds leave at
    // once.
    default: return false;
  }
  if (pending_ || !window_ || !watched->isWidgetType()) return false;
  const auto* widget = static_cast<const QWidget*>(watched);
  // Placing a message moves it. Were those events counted, each placing would ask for the next
  // without end.
  if (widget->window() != window_ || isInMessage(widget)) return false;
  pending_ = true;
  // A page changes in bursts (a layout pass moves many widgets): one placing after it is over.
  QTimer::singleShot(0, this, [this] {
    // Cleared before the callback, so a page change that the callback itself causes can ask for
    // another placing.
    pending_ = false;
    replace_();
  });
  // The event is only observed and goes on to its widget.
  return false;
}

}  // namespace tarnovella
