#include "core/widgets/transparent_scroll.h"

#include <QScrollArea>

namespace tarnovella {

QScrollArea* transparentScrollArea(QWidget* parent, const QString& extraSheet) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") + extraSheet);
  return scroll;
}

}  // namespace tarnovella
