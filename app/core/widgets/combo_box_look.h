#pragma once

#include <QColor>
#include <QString>

class QComboBox;

namespace tarnovella {

// The part of a drop-down's style sheet that removes the native arrow box (it sits over the rounded corner);
// add it to the drop-down's own sheet, with room for the icons in its padding.
inline constexpr const char* kPlainComboBoxArrowSheet =
    "QComboBox::drop-down { border: none; width: 0px; } QComboBox::down-arrow { image: none; }";

// Gives a drop-down the look of the text fields: a plain "expand_more" arrow drawn at its end and, when
// `leadingIcon` names one, that icon inside at its start. Both let clicks through to the drop-down and follow
// its size.
void decorateComboBox(QComboBox* box, int iconSize, const QColor& colour, const QString& leadingIcon = {});

}  // namespace tarnovella
