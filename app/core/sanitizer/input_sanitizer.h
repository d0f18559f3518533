#pragma once

#include <QString>

namespace tarnovella {

// Pure text clean-ups applied to names and descriptions before they are stored or used as storage names.
class InputSanitizer final {
 public:
  InputSanitizer() = delete;

  // Only [A-Za-z0-9_.-] survive; everything else becomes "_", runs collapse, one edge "_" goes.
  static QString sanitizeFileName(const QString& input);
  static bool isValidFileName(const QString& input);
  // Trimmed, without script blocks, tags and "javascript:", at most 500 UTF-16 units.
  static QString sanitizeDescription(const QString& input);

  static constexpr qsizetype maxDescriptionLength = 500;
};

}  // namespace tarnovella
