#pragma once

#include <QString>

namespace tarnovella {

// The run's private folder for temporary outputs (mode 0700 under the platform's temporary folder),
// removed when the process ends. Outputs are created exclusively, so they never replace another file.
class RunTempDir final {
 public:
  RunTempDir() = delete;

  // The folder's path; throws ServiceError when the temporary folder cannot be found or made.
  static QString path();

  // Creates an empty file (mode 0600) named fileName that no one else holds: directly in folder (the run folder or
  // one of its sub-folders) when the name is free there, else in a new private sub-folder of it. Gives
  // its path; throws ServiceError on failure. fileName must be a plain file name (no separators).
  static QString claimFile(const QString& folder, const QString& fileName);
  static QString claimFile(const QString& fileName) { return claimFile(path(), fileName); }
};

}  // namespace tarnovella
