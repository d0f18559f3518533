#include "core/widgets/card_grid.h"

#include <algorithm>

namespace tarnovella {

CardGrid::CardGrid(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int CardGrid::heightForWidth(int width) const {
  const int count = int(cards().size());
  if (count == 0) return 0;
  const int rows = (count + columns() - 1) / columns();
  return rows * cellHeight(cellWidth(width)) + (rows - 1) * spacing_;
}

QSize CardGrid::sizeHint() const { return QSize(600, heightForWidth(width() > 0 ? width() : 600)); }

void CardGrid::relayout() {
  const int perRow = columns();
  const int w = cellWidth(width());
  const int h = cellHeight(w);
  int i = 0;
  for (QWidget* card : cards()) {
    card->setGeometry((i % perRow) * (w + spacing_), (i / perRow) * (h + spacing_), w, h);
    ++i;
  }
  setMinimumHeight(heightForWidth(width()));
  updateGeometry();
}

void CardGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

QList<QWidget*> CardGrid::cards() const { return findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

int CardGrid::cellWidth(int width) const {
  const int perRow = columns();
  return std::max(1, (width - spacing_ * (perRow - 1)) / perRow);
}

}  // namespace tarnovella
