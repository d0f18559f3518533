#pragma once

#include <QString>

#include "core/widgets/normal_text.h"

namespace tarnovella {

// Width of text laid out on one line in style, without a width limit, plus 50 logical pixels of room.
qreal computeTextWidth(const QString& text, const TextStyle& style);

}  // namespace tarnovella
