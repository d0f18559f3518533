/*
 * Plans where imported files and folders land in a project, and carries out the disk work and tree
 * walks around importing and removing them. planImport runs a recursive Planner that rebuilds the
 * arriving trees under free names and gathers the copies, their folders and whatever it leaves out
 * in one ImportPlan. makeFolders has to run on the plan's folders before any copy is written, and
 * removeCopies undoes both. The walks recurse through the children lists, where a missing list and
 * an empty one mean different things. Both deletes pass outsideProject before they touch anything.
 */
#include "features/photo_selection/domain/services/photo_selection_file_work.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/cloud/document_size.h"
#include "core/services/file_copy.h"

namespace tarnovella::photo_selection {
namespace {

// An empty list still counts as a list here. Walks that use this test treat a folder with a null
// list as a leaf, like a file.
bool hasChildList(const LocalObjectEntity& node) { return node.isFolder() && node.children != nullptr; }

// The pictures below a folder, hidden ones not counted (a hidden folder of only those is no part of a shoot).
int countPictures(const LocalObjectEntity& folder) {
  int count = 0;
  if (folder.children)
    for (const LocalObjectEntity& child : *folder.children) {
      // Only files are tested for being hidden; subfolders are entered whatever their name. A
      // folder with "a.jpg", ".b.jpg" and a subfolder ".old" holding "c.jpg" gives 2.
      if (child.isFolder())
        count += countPictures(child);
      else if (!isSystemFile(child))
        ++count;
    }
  return count;
}

// Serves a single plan, which it holds by reference, so the plan must outlive it. `folders_` is
// shared by all levels of the recursion and keeps `folders` free of duplicates, while the plan's
// list keeps the order.
class Planner {
 public:
  explicit Planner(ImportPlan& plan) : plan_(plan) {}

  // `taken` covers the names at this level beyond those the plan gives here itself. The nodes land at `level`;
  // `relative` is their folder's path from the import's top.
  std::vector<LocalObjectEntity> rebuildAll(const std::vector<LocalObjectEntity>& nodes, const QString& folder,
                                            const std::function<bool(const QString&)>& taken, int level,
                                            const QString& relative) {
    // Made anew for each call, so the same name may occur in two different folders. When "A.jpg"
    // and "a.jpg" arrive side by side, the second becomes "a (2).jpg".
    std::set<QString> given;  // lower-cased names this level already has in the plan
    const auto takenHere = [&](const QString& name) {
      return given.contains(name.toLower()) || (taken && taken(name));
    };
    std::vector<LocalObjectEntity> out;
    for (const LocalObjectEntity& node : nodes) {
      // Tested before the other reasons to leave a node out, so a hidden entry never shows up in
      // `leftOut` or `tooDeep`.
      if (isSystemFile(node)) {
        // A hidden file goes without a word; a hidden folder of pictures is a part of the shoot the studio
        // may not know is hidden.
        if (const int files = node.isFolder() ? countPictures(node) : 0; files > 0)
          plan_.hidden.push_back({joinPath(relative, node.name), files});
        continue;
      }
      // Must come before the name becomes part of a destination. A folder refused here goes with
      // all it holds, as the walk does not enter it.
      if (!detail::isSafePathSegment(node.name)) {
        plan_.leftOut << node.name;
        continue;
      }
      // Only folders are held to the limit; a file one level below the deepest allowed folder
      // still passes.
      if (node.isFolder() && level > maxFolderLevel()) {
        plan_.tooDeep.push_back({joinPath(relative, node.name), countFiles({node})});
        continue;
      }
      const QString name = freeName(node.name, node.isFolder(), takenHere);
      given.insert(name.toLower());
      LocalObjectEntity rebuilt;
      rebuilt.id = node.id;
      rebuilt.name = name;
      rebuilt.size = node.size;
      rebuilt.type = node.type;
      rebuilt.createdAt = node.createdAt;
      rebuilt.updatedAt = node.updatedAt;
      // Built from the new name, so children follow a renamed folder. `relative` keeps the
      // arriving name: a "Shoot" that lands as "Shoot (2)" is still reported as "Shoot/a".
      rebuilt.localFilePath = joinPath(folder, name);
      // A folder without a children list takes neither branch: its node is kept, with no children
      // and no copy.
      if (hasChildList(node)) {
        // A folder of a free name is new: below it only the plan's own names can clash.
        std::vector<LocalObjectEntity> children =
            rebuildAll(*node.children, rebuilt.localFilePath, nullptr, level + 1, joinPath(relative, node.name));
        // Dropping the folder strands no copy: each planned copy also puts its node in the
        // returned list, so an empty result means nothing was planned below.
        if (children.empty() && !node.children->empty()) continue;
        rebuilt.children = makeNodeList(std::move(children));
      } else if (!node.isFolder()) {
        plan_.copies.push_back({node.id, node.localFilePath, rebuilt.localFilePath, folder});
        // Only folders that directly receive a file are listed. One holding just subfolders is
        // made as their parent by makeFolders.
        if (folders_.insert(folder).second) plan_.folders << folder;
      }
      out.push_back(std::move(rebuilt));
    }
    return out;
  }

 private:
  ImportPlan& plan_;
  std::set<QString> folders_;
};

DiskDelete refused(const QString& why) { return DiskDelete{false, why, true}; }

// Why `info` may not be deleted as part of the project: a link, or a real path not strictly below the
// project's folder; none when it may.
std::optional<QString> outsideProject(const QFileInfo& info, const QString& projectFolder) {
  // Has to be asked first, since the canonical path below is that of the link's target, and a link
  // to another place in the project would pass.
  if (info.isSymLink()) return QStringLiteral("it is a link");
  const QString root = QFileInfo(projectFolder).canonicalFilePath();
  const QString real = info.canonicalFilePath();
  // Without this check an empty root would make the prefix below "/", which every absolute Unix
  // path starts with.
  if (root.isEmpty()) return QStringLiteral("the project folder is not there");
  // The added slash keeps "/p/Shoot2/a.jpg" out of "/p/Shoot" and also refuses the project folder
  // itself.
  if (real.isEmpty() || !real.startsWith(root + u'/')) return QStringLiteral("it lies outside the project folder");
  return std::nullopt;
}

}  // namespace

bool isSystemFile(const LocalObjectEntity& node) {
  return node.name.startsWith(u'.') || node.name.toLower() == QStringLiteral("thumbs.db");
}

int countFiles(const std::vector<LocalObjectEntity>& nodes) {
  int count = 0;
  // An empty children list adds 0, a null one 1: a folder with one file, an empty folder and a
  // folder without a list gives 2.
  for (const LocalObjectEntity& node : nodes) count += hasChildList(node) ? countFiles(*node.children) : 1;
  return count;
}

QString joinPath(const QString& base, const QString& name) {
  if (base.isEmpty()) return name;
  if (name.isEmpty()) return base;
  return base.endsWith(u'/') || base.endsWith(u'\\') ? base + name : base + u'/' + name;
}

QString freeName(const QString& name, bool folder, const std::function<bool(const QString&)>& taken) {
  if (!taken(name)) return name;
  // A folder's dots are part of its name: "2024.05" becomes "2024.05 (2)". For files the last dot
  // counts, unless it comes first: "a.tar.gz" gives "a.tar (2).gz".
  const qsizetype dot = folder ? -1 : name.lastIndexOf(u'.');
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // Ends only when `taken` answers false, so it must do so for some number.
  for (int n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
    if (!taken(candidate)) return candidate;
  }
}

// The deepest L whose children list, at depth 2L + 1, stays within the limit. With a limit of 20
// this gives 9: the list stands at 19 and a file in it at 20.
int maxFolderLevel() { return (kMaxDocumentNestingDepth - 1) / 2; }

ImportPlan planImport(const std::vector<LocalObjectEntity>& arriving, const QString& targetFolder,
                      const std::function<bool(const QString&)>& taken, int targetLevel) {
  ImportPlan plan;
  Planner planner(plan);
  plan.nodes = planner.rebuildAll(arriving, targetFolder, taken, targetLevel + 1, QString());
  // Read from the rebuilt nodes, so an entry that was left out reserves no name.
  for (const LocalObjectEntity& node : plan.nodes) plan.destinations << node.localFilePath;
  return plan;
}

QString tooDeepMessage(const std::vector<ImportPlan::LeftOutFolder>& tooDeep) {
  if (tooDeep.empty()) return {};
  const auto files = [](int n) { return n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n); };
  // Path and file count go in through one two-argument call, so a "%3" within a folder's name is
  // not taken for a placeholder.
  QString text = QStringLiteral("Folders can be nested at most %1 levels deep in a project. Left out: %2 with %3")
                     .arg(maxFolderLevel())
                     .arg(tooDeep.front().path, files(tooDeep.front().files));
  if (tooDeep.size() > 1) {
    // The first folder is named, the others only summed: folders of 3, 1 and 4 files end in "and 2
    // more folders with 5 files".
    int rest = 0;
    for (std::size_t i = 1; i < tooDeep.size(); ++i) rest += tooDeep[i].files;
    text += tooDeep.size() == 2
                ? QStringLiteral(", and 1 more folder with %1").arg(files(rest))
                : QStringLiteral(", and %1 more folders with %2").arg(tooDeep.size() - 1).arg(files(rest));
  }
  return text + u'.';
}

std::set<QString> entryNames(const QString& folder) {
  std::set<QString> names;
  // Hidden and system entries are listed too, because they occupy their names just as visible ones
  // do.
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString& entry : entries) names.insert(entry.toLower());
  return names;
}

std::optional<QString> makeFolders(const QStringList& folders) {
  for (const QString& folder : folders) {
    // mkpath also succeeds for a folder that already exists. After a failure the folders made so
    // far stay on disk.
    if (!QDir().mkpath(folder)) return QStringLiteral("Cannot create folder '%1'").arg(folder);
  }
  return std::nullopt;
}

LocalObjectEntity* findNode(std::vector<LocalObjectEntity>& nodes, const QString& id) {
  for (LocalObjectEntity& node : nodes) {
    // The pointer leads into the vector itself, so adding or removing nodes there can invalidate
    // it.
    if (node.id == id) return &node;
    if (node.children)
      if (LocalObjectEntity* found = findNode(*node.children, id)) return found;
  }
  return nullptr;
}

namespace {
// True once every one of `ids` is found (the walk stops there).
bool findIds(const std::vector<LocalObjectEntity>& nodes, const std::set<QString>& ids, std::set<QString>& found) {
  for (const LocalObjectEntity& node : nodes) {
    // A repeated id is not counted twice, so equal sizes mean that all were found. `found` must
    // start out empty.
    if (ids.contains(node.id) && found.insert(node.id).second && found.size() == ids.size()) return true;
    if (node.children && findIds(*node.children, ids, found)) return true;
  }
  return false;
}
}  // namespace

std::set<QString> idsInTree(const std::vector<LocalObjectEntity>& nodes, const std::set<QString>& ids) {
  std::set<QString> found;
  // With no ids the sizes could never match after an insert, and the whole tree would be walked
  // for nothing.
  if (!ids.empty()) findIds(nodes, ids, found);
  return found;
}

QStringList removeCopies(const QStringList& files, const QStringList& folders, const QString& targetFolder) {
  QStringList left;
  for (const QString& file : files) {
    // A file that is already gone is no failure, so the undo also works after an import that
    // stopped halfway.
    if (QFileInfo::exists(file) && !QFile::remove(file)) left << file;
  }
  // Every folder of the plan below the target is new (its name was made free), so an empty one is the plan's.
  const QString target = QDir::cleanPath(targetFolder);
  QStringList made;
  for (const QString& folder : folders) {
    // Climbs to just below the target, because mkpath also made parents the plan does not list:
    // "/p/a/b" under "/p" gives "/p/a/b" and "/p/a".
    for (QString path = QDir::cleanPath(folder); path.startsWith(target + u'/'); path = QFileInfo(path).path()) {
      if (!made.contains(path)) made << path;
    }
  }
  // More slashes mean deeper, and a parent can only be empty once its subfolders are gone.
  std::ranges::sort(made, [](const QString& a, const QString& b) { return a.count(u'/') > b.count(u'/'); });
  for (const QString& folder : made) QDir().rmdir(folder);  // only when empty
  return left;
}

void dropNodes(std::vector<LocalObjectEntity>& nodes, const std::set<QString>& ids) {
  // Erasing first spares the walk the subtrees that go with their dropped parent.
  std::erase_if(nodes, [&](const LocalObjectEntity& node) { return ids.contains(node.id); });
  for (LocalObjectEntity& node : nodes)
    if (node.children) dropNodes(*node.children, ids);
}

std::set<QString> collectRemoteIds(const std::vector<RemoteObjectEntity>& nodes) {
  std::set<QString> ids;
  const std::function<void(const RemoteObjectEntity&)> walk = [&](const RemoteObjectEntity& node) {
    ids.insert(node.id);
    if (node.children)
      for (const RemoteObjectEntity& child : *node.children) walk(child);
  };
  for (const RemoteObjectEntity& node : nodes) walk(node);
  return ids;
}

std::set<QString> collectLocalIds(const LocalObjectEntity& node) {
  std::set<QString> ids;
  const std::function<void(const LocalObjectEntity&)> walk = [&](const LocalObjectEntity& n) {
    ids.insert(n.id);
    if (hasChildList(n))
      for (const LocalObjectEntity& child : *n.children) walk(child);
  };
  walk(node);
  return ids;
}

std::vector<LocalObjectEntity> collectLeafFiles(const LocalObjectEntity& node) {
  if (!hasChildList(node)) return {node};
  std::vector<LocalObjectEntity> leaves;
  for (const LocalObjectEntity& child : *node.children) {
    std::vector<LocalObjectEntity> below = collectLeafFiles(child);
    leaves.insert(leaves.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
  }
  return leaves;
}

DiskDelete deleteLocalFile(const QString& path, const QString& projectFolder) {
  const QFileInfo info(path);
  // exists() follows links and is false for a broken one; isSymLink() keeps that from passing as
  // already gone, so it is refused below.
  if (!info.exists() && !info.isSymLink()) return {};  // gone already
  if (const auto why = outsideProject(info, projectFolder)) return refused(*why);
  if (info.isDir()) return {};  // not a file: the folder's own delete takes it
  QFile file(path);
  if (!file.remove()) return DiskDelete{false, file.errorString()};
  return {};
}

DiskDelete deleteLocalFolder(const QString& path, const QString& projectFolder) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return {};
  if (const auto why = outsideProject(info, projectFolder)) return refused(*why);
  if (!info.isDir()) return {};
  // remove_all takes links themselves, never what they point at.
  std::error_code error;
  // The error code overload reports instead of throwing. On an error, part of the contents may
  // already be deleted.
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
  if (error) return DiskDelete{false, QString::fromStdString(error.message())};
  return {};
}

namespace {
void collectPaths(const std::vector<LocalObjectEntity>& nodes, TreePaths& paths) {
  for (const LocalObjectEntity& node : nodes) {
    if (node.isFolder() && node.children) {
      paths.folders << node.localFilePath;
      collectPaths(*node.children, paths);
    } else {
      paths.files << node.localFilePath;
    }
  }
}
}  // namespace

TreePaths treePaths(const std::vector<LocalObjectEntity>& nodes) {
  TreePaths paths;
  collectPaths(nodes, paths);
  return paths;
}

ProjectOnDisk lookAtProject(const QString& projectFolder, const TreePaths& paths) {
  ProjectOnDisk project;
  project.folderThere = !projectFolder.isEmpty() && OnDisk::at(projectFolder).kind == OnDisk::Kind::folder;
  // Files and folders are looked up together, but only files count as missing below.
  project.found = FilesOnDisk::look(paths.files + paths.folders);
  for (const QString& file : paths.files)
    if (project.found.find(file).value_or(OnDisk{}).isMissing()) ++project.missingFiles;
  return project;
}

}  // namespace tarnovella::photo_selection
