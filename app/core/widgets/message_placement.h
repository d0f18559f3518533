#pragma once

// Where toasts and snack bars stand: where they cover none of the page's controls. A message at its usual corner
// would otherwise sit on the very button the user needs next (the share buttons at the top right of a screen,
// a dialog's Cancel and Add at its bottom); it moves to the nearest place that leaves every control free, and
// moves again when the page under it changes.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;

namespace tarnovella {

// Marks a toast or a snack bar: its own buttons are no control that another message must leave free.
void markAsMessage(QWidget* widget);
// Whether the object is a message or lies in one.
bool isInMessage(const QObject* object);

// The parts of `host` (in its coordinates) that hold a control: a button, a field, a drop-down, a spin box, a
// slider, a tab bar or a marked widget that is shown there, as far as what holds it lets it show. Controls inside
// a message do not count.
QList<QRect> controlAreas(const QWidget* host);
// The messages shown in `host`'s window (in `host`'s coordinates) for which `counts` holds.
QList<QRect> messageAreas(const QWidget* host, const std::function<bool(const QWidget*)>& counts);

enum class MessageCorner { topEnd, bottomCentre };

// The place of a message of `size` in `room`: the one nearest to its corner (`margin` inside the room's edges) that
// keeps `gap` from every control and overlaps nothing of `taken` (the messages placed before it); when every place
// covers a control, the one that covers fewest. `rightToLeft` puts the top end on the left.
QRect placeMessage(const QRect& room, const QSize& size, MessageCorner corner, const QList<QRect>& controls,
                   const QList<QRect>& taken, int margin, int gap = 8, bool rightToLeft = false);

// Calls `replace` soon after the page in `window` changes under the messages (a widget outside every message
// shown, hidden, moved or resized there), once for a burst of changes, while the watch lives.
class PageChangeWatch final : public QObject {
 public:
  PageChangeWatch(QWidget* window, std::function<void()> replace, QObject* parent);
  ~PageChangeWatch() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  std::function<void()> replace_;
  bool pending_ = false;
};

}  // namespace tarnovella
