#include "core/services/app_functions.h"

#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"
#include "core/async/run_in_worker.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace tarnovella {
namespace fs = std::filesystem;

UuidGenerator AppFunctions::uuid;

std::function<QString(QWidget*)> AppFunctions::chooseFolder = [](QWidget* parent) {
  return QFileDialog::getExistingDirectory(parent);
};

std::function<QStringList(QWidget*)> AppFunctions::chooseImageFiles = [](QWidget* parent) {
  return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                       QStringLiteral("Images (*.jpg *.jpeg *.png *.webp)"));
};

namespace {

const QString kFolder = QStringLiteral("folder");

fs::path toFsPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString fromFsPath(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// Extension of the last segment with its dot; a dot that opens the name does not begin one.
QString segmentExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot) : QString();
}

// Direct entries of a folder in listing order, or the error text.
std::vector<fs::path> listFolder(const QString& folder, std::error_code& error) {
  std::vector<fs::path> entries;
  fs::directory_iterator it(toFsPath(folder), error);
  const fs::directory_iterator end;
  while (!error && it != end) {
    entries.push_back(it->path());
    it.increment(error);
  }
  return entries;
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderId&) const = default;
};

std::optional<FolderId> folderId(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

QString entityText(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) return QStringLiteral("Link: '%1'").arg(path);
  return QStringLiteral("FileSystemEntity: '%1'").arg(path);
}

// Picker form. branch holds the folders from the chosen root down to this entry, so that a link back
// to one of them ends the walk there instead of recursing for ever.
LocalObjectEntity buildPickerNode(UuidGenerator& ids, const QString& path, std::set<FolderId>& branch,
                                  QStringList& log) {
  const QFileInfo info(path);  // follows links
  const QDateTime now = QDateTime::currentDateTime();
  LocalObjectEntity node;
  node.name = info.fileName();
  node.localFilePath = path;
  node.createdAt = now;
  node.updatedAt = now;
  if (info.isDir()) {
    const auto id = folderId(path);
    if (!id) throw ServiceError(QStringLiteral("Unsupported entity type: ") + entityText(path));
    branch.insert(*id);
    std::error_code error;
    const auto entries = listFolder(path, error);
    if (error)
      throw ServiceError(
          QStringLiteral("Cannot list folder '%1': %2").arg(path, QString::fromStdString(error.message())));
    std::vector<LocalObjectEntity> children;
    for (const auto& entry : entries) {
      const QString childPath = fromFsPath(entry);
      const QFileInfo childInfo(childPath);
      if (childInfo.isFile() && !AppFunctions::hasAcceptedImageExtension(childPath)) continue;
      if (childInfo.isDir()) {
        const auto childId = folderId(childPath);
        if (childId && branch.contains(*childId)) {
          log << QStringLiteral("Import: not entering a link back to an enclosing folder: ") + childPath;
          continue;
        }
      }
      children.push_back(buildPickerNode(ids, childPath, branch, log));
    }
    branch.erase(*id);
    node.id = ids.v1();
    node.size = 0;
    node.type = kFolder;
    node.children = makeNodeList(std::move(children));
    return node;
  }
  if (info.isFile()) {
    if (!AppFunctions::hasAcceptedImageExtension(path))
      throw ServiceError(QStringLiteral("Non-image file not allowed: ") + path);
    node.id = ids.v1();
    node.size = double(info.size());
    node.type = segmentExtension(path);
    return node;
  }
  throw ServiceError(QStringLiteral("Unsupported entity type: ") + entityText(path));
}

LocalObjectEntity dropFileNode(const QString& path) {
  const QFileInfo info(path);
  LocalObjectEntity node;
  node.id = AppFunctions::uuid.v4();
  node.name = info.fileName();
  node.size = double(info.size());
  node.type = segmentExtension(path).toLower();
  node.localFilePath = path;
  node.createdAt = info.metadataChangeTime();
  node.updatedAt = info.lastModified();
  return node;
}

// Drop form of a folder: entries are taken as they are, links are never followed.
LocalObjectEntity dropFolderNode(const QString& path) {
  const QFileInfo info(path);
  std::error_code error;
  const auto entries = listFolder(path, error);
  if (error)
    throw ServiceError(
        QStringLiteral("Cannot list folder '%1': %2").arg(path, QString::fromStdString(error.message())));
  std::vector<LocalObjectEntity> children;
  for (const auto& entry : entries) {
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(entry, statusError);
    if (statusError) throw ServiceError(QString::fromStdString(statusError.message()));
    const QString childPath = fromFsPath(entry);
    if (fs::is_regular_file(status)) {
      if (AppFunctions::hasAcceptedImageExtension(childPath)) children.push_back(dropFileNode(childPath));
    } else if (fs::is_directory(status)) {
      children.push_back(dropFolderNode(childPath));
    }
  }
  LocalObjectEntity node;
  node.id = AppFunctions::uuid.v4();
  node.name = info.fileName();
  node.size = 0;
  node.type = kFolder;
  node.children = makeNodeList(std::move(children));
  node.localFilePath = path;
  node.createdAt = info.metadataChangeTime();
  node.updatedAt = info.lastModified();
  return node;
}

// A chosen root keeps its own name even when the path ends in a separator.
QString withoutTrailingSeparator(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

}  // namespace

bool AppFunctions::hasAcceptedImageExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0) return false;
  const QString ext = path.mid(dot + 1).toLower();
  return ext == u"jpg" || ext == u"jpeg" || ext == u"png" || ext == u"webp";
}

QCoro::Task<LocalObjectEntity> AppFunctions::buildLocalObject(QString path) {
  // Lambdas are named before co_await: g++ 12 destroys a capturing lambda temporary there twice.
  auto work = [path = withoutTrailingSeparator(path)] {
    std::set<FolderId> branch;
    QStringList log;
    LocalObjectEntity node = buildPickerNode(AppFunctions::uuid, path, branch, log);
    return std::pair{std::move(node), std::move(log)};
  };
  auto built = co_await runInWorker(std::move(work));
  for (const QString& line : built.second) devLog(line);
  co_return std::move(built.first);
}

QCoro::Task<std::vector<LocalObjectEntity>> AppFunctions::parseDroppedItems(QStringList paths) {
  auto work = [paths] {
    std::vector<LocalObjectEntity> nodes;
    QStringList log;
    for (const QString& raw : paths) {
      const QString path = withoutTrailingSeparator(raw);
      const QFileInfo info(path);
      try {
        if (info.isFile()) {
          if (hasAcceptedImageExtension(path)) nodes.push_back(dropFileNode(path));
        } else if (info.isDir()) {
          nodes.push_back(dropFolderNode(path));
        }
      } catch (const std::exception& e) {
        log << QStringLiteral("Dropped item left out: ") + path + QStringLiteral(": ") + errorText(e);
      }
    }
    return std::pair{std::move(nodes), std::move(log)};
  };
  auto parsed = co_await runInWorker(std::move(work));
  for (const QString& line : parsed.second) devLog(line);
  co_return std::move(parsed.first);
}

QCoro::Task<void> AppFunctions::importFolders(QWidget* context, AddObjectsToRaw addObjectsToRaw) {
  const QString folder = chooseFolder(context);
  if (folder.isEmpty()) co_return;
  try {
    LocalObjectEntity root = co_await buildLocalObject(folder);
    std::vector<LocalObjectEntity> nodes;
    nodes.push_back(std::move(root));
    if (addObjectsToRaw) addObjectsToRaw(std::move(nodes));
  } catch (const std::exception& e) {
    devLog("Folder import failed: " + errorText(e));
  }
}

QCoro::Task<void> AppFunctions::importFiles(QWidget* context, AddObjectsToRaw addObjectsToRaw) {
  const QStringList files = chooseImageFiles(context);
  if (files.isEmpty()) co_return;
  std::vector<LocalObjectEntity> nodes;
  for (const QString& file : files) {
    if (!hasAcceptedImageExtension(file)) continue;
    try {
      nodes.push_back(co_await buildLocalObject(file));
    } catch (const std::exception& e) {
      devLog("File import left out: " + errorText(e));
    }
  }
  if (addObjectsToRaw) addObjectsToRaw(std::move(nodes));
}

}  // namespace tarnovella
