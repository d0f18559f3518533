#include "core/services/app_functions.h"

#include "core/bloc/dev_log.h"
#include "core/services/service_error.h"
#include "core/async/run_in_worker.h"
#include "core/utils/natural_order.h"
#include "core/widgets/file_pickers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <variant>

#include <sys/stat.h>

namespace tarnovella {
namespace fs = std::filesystem;

UuidGenerator AppFunctions::uuid;

std::function<QString(QWidget*)> AppFunctions::chooseFolder = [](QWidget* parent) {
  return FilePickers::chooseFolder(parent);
};

std::function<QStringList(QWidget*)> AppFunctions::chooseImageFiles = [](QWidget* parent) {
  return FilePickers::chooseFiles(parent, QStringLiteral("Images (*.jpg *.jpeg *.png *.webp)"));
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

// Direct entries of a folder, or the error text, in the order the desktop's file manager shows them: folders
// first, then files, each by name (core/utils/natural_order.h). The file system's own order is the order of its
// index (on some disks a hash of the names), which the studio never sees; an import keeps the order it gives, and
// an import that the record cannot hold whole takes its folders in it.
std::vector<fs::path> listFolder(const QString& folder, std::error_code& error) {
  struct Entry {
    fs::path path;
    QString name;
    bool folder = false;
  };
  std::vector<Entry> entries;
  fs::directory_iterator it(toFsPath(folder), error);
  const fs::directory_iterator end;
  while (!error && it != end) {
    std::error_code kindError;
    const bool isFolder = it->is_directory(kindError);  // follows a link: it sorts as what it reaches
    entries.push_back({it->path(), fromFsPath(it->path().filename()), isFolder && !kindError});
    it.increment(error);
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return naturalLess(a.name, b.name);
  });
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (Entry& entry : entries) paths.push_back(std::move(entry.path));
  return paths;
}

// A real file or folder, whatever name or link reaches it.
struct FolderId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderId&) const = default;
};
using FileId = FolderId;

// Follows links.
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

// One import: each real file is taken once, however many links reach it (a link to a photo beside a link
// to its folder would otherwise import it twice).
struct ImportWalk {
  std::set<FileId> files;
  QStringList log;

  // False when the file was taken already in this import.
  bool take(const QString& path) {
    const auto id = folderId(path);
    if (!id || files.insert(*id).second) return true;
    log << QStringLiteral("Import: already taken through another path: ") + path;
    return false;
  }
};

// Picker form. branch holds the folders from the chosen root down to this entry, so that a link back
// to one of them ends the walk there instead of recursing for ever.
LocalObjectEntity buildPickerNode(UuidGenerator& ids, const QString& path, std::set<FolderId>& branch,
                                  ImportWalk& walk) {
  QStringList& log = walk.log;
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
      if (childInfo.isFile() && !walk.take(childPath)) continue;
      children.push_back(buildPickerNode(ids, childPath, branch, walk));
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

// Drop form of a folder: entries are taken as they are, links are never followed. A folder that cannot be
// listed fails the whole dropped item; `unreadable` names it.
LocalObjectEntity dropFolderNode(const QString& path, ImportWalk& walk, QString& unreadable) {
  const QFileInfo info(path);
  std::error_code error;
  const auto entries = listFolder(path, error);
  if (error) {
    unreadable = path;
    throw ServiceError(
        QStringLiteral("Cannot list folder '%1': %2").arg(path, QString::fromStdString(error.message())));
  }
  std::vector<LocalObjectEntity> children;
  for (const auto& entry : entries) {
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(entry, statusError);
    if (statusError) throw ServiceError(QString::fromStdString(statusError.message()));
    const QString childPath = fromFsPath(entry);
    if (fs::is_regular_file(status)) {
      if (AppFunctions::hasAcceptedImageExtension(childPath) && walk.take(childPath))
        children.push_back(dropFileNode(childPath));
    } else if (fs::is_directory(status)) {
      children.push_back(dropFolderNode(childPath, walk, unreadable));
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

namespace {

// The picker form of several chosen entries in one walk: one node or the error text for each, in order.
QCoro::Task<std::vector<std::variant<LocalObjectEntity, QString>>> buildPickerNodes(QStringList paths) {
  // Lambdas are named before co_await: g++ 12 destroys a capturing lambda temporary there twice.
  auto work = [paths] {
    ImportWalk walk;
    std::vector<std::variant<LocalObjectEntity, QString>> built;
    for (const QString& raw : paths) {
      const QString path = withoutTrailingSeparator(raw);
      try {
        if (QFileInfo(path).isFile() && !walk.take(path)) continue;
        std::set<FolderId> branch;
        built.emplace_back(buildPickerNode(AppFunctions::uuid, path, branch, walk));
      } catch (const std::exception& e) {
        built.emplace_back(errorText(e));
      }
    }
    return std::pair{std::move(built), std::move(walk.log)};
  };
  auto built = co_await runInWorker(std::move(work));
  for (const QString& line : built.second) devLog(line);
  co_return std::move(built.first);
}

}  // namespace

QCoro::Task<LocalObjectEntity> AppFunctions::buildLocalObject(QString path) {
  auto building = buildPickerNodes(QStringList{path});
  auto built = co_await std::move(building);
  if (built.empty()) throw ServiceError(QStringLiteral("Unsupported entity type: ") + entityText(path));
  if (auto* error = std::get_if<QString>(&built.front())) throw ServiceError(*error);
  co_return std::get<LocalObjectEntity>(std::move(built.front()));
}

QCoro::Task<std::vector<LocalObjectEntity>> AppFunctions::parseDroppedItems(QStringList paths) {
  struct Parsed {
    std::vector<LocalObjectEntity> nodes;
    QStringList log;
    QStringList toasts;  // one per dropped folder left out because a folder in it could not be listed
  };
  auto work = [paths] {
    Parsed parsed;
    ImportWalk walk;
    for (const QString& raw : paths) {
      const QString path = withoutTrailingSeparator(raw);
      const QFileInfo info(path);
      QString unreadable;
      try {
        if (info.isFile()) {
          if (hasAcceptedImageExtension(path) && walk.take(path)) parsed.nodes.push_back(dropFileNode(path));
        } else if (info.isDir()) {
          parsed.nodes.push_back(dropFolderNode(path, walk, unreadable));
        }
      } catch (const std::exception& e) {
        walk.log << QStringLiteral("Dropped item left out: ") + path + QStringLiteral(": ") + errorText(e);
        if (!unreadable.isEmpty())
          parsed.toasts << QStringLiteral("Could not read the folder \"%1\": \"%2\" was not imported.")
                               .arg(unreadable, info.fileName());
      }
    }
    parsed.log = std::move(walk.log);
    return parsed;
  };
  Parsed parsed = co_await runInWorker(std::move(work));
  for (const QString& line : parsed.log) devLog(line);
  // A dropped shoot that goes missing without a word would be found out only much later.
  for (const QString& text : parsed.toasts) showToast(text);
  co_return std::move(parsed.nodes);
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
  QStringList accepted;
  for (const QString& file : files)
    if (hasAcceptedImageExtension(file)) accepted << file;
  // One walk for all of them: a photo chosen through two links is taken once.
  auto building = buildPickerNodes(accepted);
  auto built = co_await std::move(building);
  std::vector<LocalObjectEntity> nodes;
  for (auto& entry : built) {
    if (auto* node = std::get_if<LocalObjectEntity>(&entry))
      nodes.push_back(std::move(*node));
    else
      devLog("File import left out: " + std::get<QString>(entry));
  }
  if (addObjectsToRaw) addObjectsToRaw(std::move(nodes));
}

}  // namespace tarnovella
