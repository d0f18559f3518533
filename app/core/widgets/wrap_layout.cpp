/*
 * Places items in rows that wrap at the available width. Geometry and height both go through
 * place(), which groups the visible items into rows and then walks the rows from top to bottom;
 * setGeometry() has it move the items, heightForWidth() has it only measure. Because one routine
 * does both, the height reported for a width matches the rows drawn at that width. The size hints
 * are worked out separately, without any wrapping.
 */
#include "core/widgets/wrap_layout.h"

#include <QWidget>

#include <algorithm>

namespace tarnovella {

WrapLayout::WrapLayout(QWidget* parent, int spacing, int lineSpacing) : QLayout(parent), lineSpacing_(lineSpacing) {
  setSpacing(spacing);
  setContentsMargins(0, 0, 0, 0);
}

// takeAt(0) removes the item from the list before it is deleted, so the loop ends once it returns
// null for the empty list.
WrapLayout::~WrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrapLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int WrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The largest single item in each direction plus the margins, so the layout can shrink until each
// row holds one item. The height that wrapping then needs comes from heightForWidth().
QSize WrapLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const {
  // One row of everything: what the layout asks for when it has the room.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
    ++shown;
  }
  if (shown > 1) width += spacing() * (shown - 1);
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int WrapLayout::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Row {
    QList<QLayoutItem*> items;
    int width = 0;
    int height = 0;
    bool fills = false;
  };
  QList<Row> rows(1);
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const bool fills = item->expandingDirections() & Qt::Horizontal;
    const QSize hint = fills ? QSize(area.width(), item->sizeHint().height())
                             : item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
    // With a width of 100 and spacing 6, items of 40 and 50 share a row (40 + 6 + 50 = 96); a
    // third of 30 would need 132 and starts the next one.
    Row* row = &rows.back();
    const int needed = row->items.isEmpty() ? hint.width() : row->width + spacing() + hint.width();
    // The first item of a row is accepted without a width check, so no empty row is left behind. A
    // filling item neither joins a started row nor lets another item follow it.
    if (!row->items.isEmpty() && (needed > area.width() || fills || row->fills)) {
      rows.append(Row{});
      row = &rows.back();
    }
    row->width = row->items.isEmpty() ? hint.width() : row->width + spacing() + hint.width();
    row->height = std::max(row->height, hint.height());
    row->items.append(item);
    row->fills = fills;
  }
  int y = area.y();
  bool first = true;
  for (const Row& row : rows) {
    if (row.items.isEmpty()) continue;
    if (!first) y += lineSpacing_;
    first = false;
    if (apply) {
      int x = alignEnd_ ? area.x() + std::max(0, area.width() - row.width) : area.x();
      for (QLayoutItem* item : row.items) {
        const QSize hint = (item->expandingDirections() & Qt::Horizontal)
                               ? QSize(area.width(), item->sizeHint().height())
                               : item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        // An item 20 high in a row 30 high is moved down by 5.
        item->setGeometry(QRect(QPoint(x, y + (row.height - hint.height()) / 2), hint));
        x += hint.width() + spacing();
      }
    }
    y += row.height;
  }
  const QMargins m = contentsMargins();
  // Rows of 20 and 30 with a line spacing of 6 give 56, plus the top and bottom margins that were
  // taken off the area above.
  return y - area.y() + m.top() + m.bottom();
}

}  // namespace tarnovella
