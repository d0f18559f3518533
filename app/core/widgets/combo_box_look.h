#pragma once

#include <QColor>
#include <QString>

class QComboBox;

namespace tarnovella {

// The part of a style sheet that removes the native arrow box (it sits over the rounded corner) of the
// drop-downs given the plain arrow below; add it to the sheet, with room for the icons in their padding.
inline constexpr const char* kPlainComboBoxArrowSheet =
    "QComboBox[plainArrow=\"true\"]::drop-down { border: none; width: 0px; }"
    " QComboBox[plainArrow=\"true\"]::down-arrow { image: none; }";

// Gives a drop-down the look of the text fields: a plain "expand_more" arrow drawn at its end and, when
// `leadingIcon` names one, that icon inside at its start. Both let clicks through to the drop-down and follow
// its size.
void decorateComboBox(QComboBox* box, int iconSize, const QColor& colour, const QString& leadingIcon = {});

}  // namespace tarnovella
