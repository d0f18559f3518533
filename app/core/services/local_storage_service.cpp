/*
 * Derives a project's folder path from its id and creates the folder in a worker, so the awaiting
 * thread does no disk work. Both folder coroutines ask projectFolderPath first and give up with a
 * log line when it has no path. The worker hands back an optional error, where an empty one means
 * success; failures are logged here and reach the caller only as false or nullopt.
 */
#include "core/services/local_storage_service.h"

#include "core/services/file_copy.h"
#include "core/bloc/dev_log.h"
#include "core/async/run_in_worker.h"

#include <QDir>
#include <QStandardPaths>

namespace tarnovella {
namespace {

// Creates the folder with its parents; gives the error text on failure.
std::optional<QString> makeFolder(const QString& path) {
  // True only for a directory: a plain file of that name goes on to mkpath, which fails and yields
  // the error text.
  if (QDir(path).exists()) return std::nullopt;
  if (!QDir().mkpath(path)) return QStringLiteral("Cannot create folder '%1'").arg(path);
  return std::nullopt;
}

}  // namespace

std::optional<QString> LocalStorageService::projectFolderPath(const QString& projectId) {
  // The id comes from a cloud record: it must stay one folder below "projects".
  if (!detail::isSafePathSegment(projectId)) return std::nullopt;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) return std::nullopt;
  // With documents "/home/u/Documents" and id "p1" this gives
  // "/home/u/Documents/tarno-vella/projects/p1/".
  return documents + QStringLiteral("/tarno-vella/projects/") + projectId + u'/';
}

QCoro::Task<bool> LocalStorageService::createProjectFolderStructure(QString projectId) {
  const auto path = projectFolderPath(projectId);
  if (!path) {
    devLog(QStringLiteral("Error creating project folder structure: invalid project id or no documents folder: ") +
           projectId);
    co_return false;
  }
  devLog("Creating project folder at: " + *path);
  auto work = [p = *path] { return makeFolder(p); };  // named: see app_functions_import.cpp
  const auto error = co_await runInWorker(std::move(work));
  if (error) {
    devLog("Error creating project folder structure: " + *error);
    co_return false;
  }
  co_return true;
}

QCoro::Task<std::optional<QString>> LocalStorageService::getLocalStorageRootPath(QString projectId) {
  const auto path = projectFolderPath(projectId);
  if (!path) {
    devLog("failed: invalid project id or no documents folder: " + projectId);
    co_return std::nullopt;
  }
  auto work = [p = *path] { return makeFolder(p); };  // named: see app_functions_import.cpp
  const auto error = co_await runInWorker(std::move(work));
  if (error) {
    devLog("failed: " + *error);
    co_return std::nullopt;
  }
  // Handed out only once the folder exists, whereas projectFolderPath gives the same path without
  // that promise.
  co_return path;
}

QCoro::Task<bool> LocalStorageService::writeFileToLocalFolder(QString file, QString destinationPath) {
  auto work = [file, destinationPath] { return detail::copyFileReplacing(file, destinationPath); };
  const auto error = co_await runInWorker(std::move(work));
  if (error) {
    devLog("Error writing file to local folder: " + error->text);
    co_return false;
  }
  co_return true;
}

}  // namespace tarnovella
