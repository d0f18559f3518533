/*
 * Marks widgets with a dynamic property and finds them again, upwards from a widget or downwards
 * from a root, without leaving the window.
 */
#include "core/widgets/message_area.h"

#include <QVariant>
#include <QWidget>

namespace tarnovella {
namespace {
constexpr const char* kProperty = "tvMessageArea";
bool marked(const QWidget* widget) { return widget->property(kProperty).toBool(); }
}  // namespace

void setMessageArea(QWidget* area) { area->setProperty(kProperty, true); }

QWidget* messageAreaOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (marked(w)) return const_cast<QWidget*>(w);
    if (w->isWindow()) break;
  }
  return nullptr;
}

QWidget* shownMessageAreaIn(const QWidget* root) {
  if (!root) return nullptr;
  const QList<QWidget*> all = root->findChildren<QWidget*>();
  // Searched from the back, so of several marked widgets shown the last one in findChildren()
  // order wins.
  for (auto it = all.crbegin(); it != all.crend(); ++it) {
    if (marked(*it) && (*it)->isVisibleTo(root) && (*it)->window() == root->window()) return *it;
  }
  return nullptr;
}

}  // namespace tarnovella
