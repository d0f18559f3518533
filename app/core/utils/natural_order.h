#pragma once

#include <QString>

namespace tarnovella {

// Names in the order a desktop's file manager shows them: letters without regard to case, and runs of digits by
// their value, so that "IMG_2" comes before "IMG_10" and "day3" after "Day2". Names equal by that order fall back
// to their plain text, so the order is total.
bool naturalLess(const QString& a, const QString& b);

}  // namespace tarnovella
