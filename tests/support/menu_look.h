// How a pop-up menu draws one of its entries, for looks a style sheet may take away.
#pragma once

#include <QAction>
#include <QColor>
#include <QImage>
#include <QMenu>

#include <cstdlib>

namespace tarnovella::testing {

// The pixels of an entry's text (the row right of its icon, when it has one) within a few shades of colour.
inline int textPixelsNear(QMenu* menu, QAction* action, const QColor& colour) {
  const QImage picture = menu->grab().toImage();
  QRect row = menu->actionGeometry(action);
  if (!action->icon().isNull()) row.setLeft(row.left() + row.height() + 4);
  int near = 0;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      near += std::abs(c.red() - colour.red()) < 30 && std::abs(c.green() - colour.green()) < 30 &&
              std::abs(c.blue() - colour.blue()) < 30;
    }
  }
  return near;
}

}  // namespace tarnovella::testing
