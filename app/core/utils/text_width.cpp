#include "core/utils/text_width.h"

#include <QFontMetricsF>

namespace tarnovella {

qreal computeTextWidth(const QString& text, const TextStyle& style) {
  return QFontMetricsF(style.font).horizontalAdvance(text) + 50;
}

}  // namespace tarnovella
