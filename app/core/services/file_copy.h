#pragma once

#include <QString>

#include <optional>

namespace tarnovella::detail {

// True when both paths name one file on disk (links and hard links included).
bool isSameFile(const QString& a, const QString& b);

// Copies source onto destination, replacing it only once the copy is complete (written beside it and
// renamed), so a failed copy never loses the file that was there. Copying a file onto itself succeeds
// without touching it. Gives the error text, or none on success.
std::optional<QString> copyFileReplacing(const QString& source, const QString& destination);

// True when the text can be joined into a path as one segment: not empty, not "." or "..", and without
// separators or NUL.
bool isSafePathSegment(const QString& segment);

}  // namespace tarnovella::detail
