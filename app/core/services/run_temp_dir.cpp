#include "core/services/run_temp_dir.h"

#include "core/services/file_copy.h"
#include "core/services/service_error.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace tarnovella {
namespace {

// Readable and writable by this user only, like the folder that holds it: the outputs are the studio's photos.
bool createExclusive(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return false;
  file.close();
  return true;
}

}  // namespace

QString RunTempDir::path() {
  static std::mutex mutex;
  static std::unique_ptr<QTemporaryDir> dir;
  std::lock_guard lock(mutex);
  if (dir && dir->isValid() && QDir(dir->path()).exists()) return dir->path();
  const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
  if (base.isEmpty() || !QDir().mkpath(base)) throw ServiceError(QStringLiteral("Temporary folder not found"));
  // QTemporaryDir makes the folder with mode 0700 and removes it with its contents at exit.
  auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tarnovella-run-XXXXXX"));
  if (!made->isValid()) throw ServiceError(QStringLiteral("Cannot create temporary folder: ") + made->errorString());
  dir = std::move(made);
  return dir->path();
}

QString RunTempDir::claimFile(const QString& folder, const QString& fileName) {
  if (!detail::isSafePathSegment(fileName))
    throw ServiceError(QStringLiteral("Invalid temporary file name: ") + fileName);
  const QString root = folder.isEmpty() ? path() : folder;
  const QString direct = root + u'/' + fileName;
  if (createExclusive(direct)) return direct;
  for (int attempt = 0; attempt < 16; ++attempt) {
    QTemporaryDir sub(root + QStringLiteral("/o-XXXXXX"));
    if (!sub.isValid()) break;
    sub.setAutoRemove(false);  // the run folder's removal takes it away
    const QString candidate = sub.path() + u'/' + fileName;
    if (createExclusive(candidate)) return candidate;
  }
  throw ServiceError(QStringLiteral("Cannot create temporary file: ") + fileName);
}

}  // namespace tarnovella
