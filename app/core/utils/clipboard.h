#pragma once

#include <QString>

namespace tarnovella {

// Puts text on the system clipboard as plain text and answers true at once; the clipboard is not waited
// for and a failure is not reported.
bool copyToClipboard(const QString& text);

}  // namespace tarnovella
