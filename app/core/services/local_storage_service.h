#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tarnovella {

// The per-project working folders under the user's documents folder.
class LocalStorageService final {
 public:
  LocalStorageService() = delete;

  // "<documents>/tarno-vella/projects/<projectId>/", trailing "/" included; none when the id cannot be
  // a folder name or the documents folder is unknown. Touches nothing.
  static std::optional<QString> projectFolderPath(const QString& projectId);

  static QCoro::Task<bool> createProjectFolderStructure(QString projectId);
  static QCoro::Task<std::optional<QString>> getLocalStorageRootPath(QString projectId);
  // Copies file to destinationPath, replacing what is there; false (and a log line) on any error.
  static QCoro::Task<bool> writeFileToLocalFolder(QString file, QString destinationPath);
};

}  // namespace tarnovella
