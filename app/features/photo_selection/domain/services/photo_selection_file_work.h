#pragma once

// The file work of the photo-selection state holder's import and removal, apart from the holder: the plan of
// an import (which copy goes where, under which free name), the walks over the two trees that the removal
// needs, and the deletes, which refuse anything outside the project's folder. The planning and the walks are
// pure; the functions that touch the disk are meant for a worker step and take and give plain data.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/models/local_object.h"
#include "core/models/remote_object.h"
#include "core/services/files_on_disk.h"

namespace tarnovella::photo_selection {

// A name starting with "." or equal to "thumbs.db" in any case: never imported, a folder with all it holds.
bool isSystemFile(const LocalObjectEntity& node);

// Files in the trees: a file 1, a folder its children's sum, a folder without a children list 1. System files
// count too.
int countFiles(const std::vector<LocalObjectEntity>& nodes);

// `base/name`, without doubling a separator that `base` ends with; an empty part is skipped.
QString joinPath(const QString& base, const QString& name);

// The first of "name", "name (2)", "name (3)", ... that `taken` refuses; a file keeps its extension last
// ("IMG_0001 (2).JPG").
QString freeName(const QString& name, bool folder, const std::function<bool(const QString&)>& taken);

// How deep folders may stand in a project's trees, the top level being 1: a node at level L is a map at depth 2L
// of the record's field, and a folder's list of children at 2L + 1, within the record's nesting limit. Files
// may stand one level below the deepest folder.
int maxFolderLevel();

// What an import copies where. The nodes are the arriving ones rebuilt at their destinations: the same ids,
// sizes, types and times, system files left out, names made free where the destination was taken.
struct ImportPlan {
  struct Copy {
    QString id;
    QString source;
    QString destination;
    QString folder;  // the destination's folder, as `folders` holds it
  };
  std::vector<LocalObjectEntity> nodes;
  std::vector<Copy> copies;
  QStringList folders;       // the copies' parent folders, in the order first met, to make before any copy
  QStringList destinations;  // the top-level destinations, which other imports must not plan meanwhile
  QStringList leftOut;       // names that cannot stand in a path
  // A folder left out with all it holds: its path from the import's top ("Shoot/a/b") and how many files it holds.
  struct LeftOutFolder {
    QString path;
    int files = 0;
  };
  std::vector<LeftOutFolder> tooDeep;  // below maxFolderLevel()
  std::vector<LeftOutFolder> hidden;   // a name beginning with ".", holding pictures
};

// `taken` says whether a name at the target folder's level is taken (on disk or by another import); below it
// every folder is new, so only the plan's own names can clash there. The target folder stands at
// `targetLevel` (the root 0): folders that would land below maxFolderLevel() are left out, and so is a folder
// that held something and is left with nothing by what the plan leaves out (a chain of folders above a cut
// would lead to nothing); a folder empty from the start is kept.
ImportPlan planImport(const std::vector<LocalObjectEntity>& arriving, const QString& targetFolder,
                      const std::function<bool(const QString&)>& taken, int targetLevel = 0);

// The user's words for the folders an import left out for their depth; empty when none was.
QString tooDeepMessage(const std::vector<ImportPlan::LeftOutFolder>& tooDeep);

// The entries' names in a folder, lower-cased (for comparing names as the desktop's file system does); empty
// when the folder is not there. Disk work.
std::set<QString> entryNames(const QString& folder);

// Makes the folders with their parents, in order; the first error stops it. Disk work.
std::optional<QString> makeFolders(const QStringList& folders);

// Takes an import's copies off the disk again, then the folders it made below `targetFolder` that are left
// empty (deepest first; never `targetFolder` itself). Gives the files that could not be removed. Disk work.
QStringList removeCopies(const QStringList& files, const QStringList& folders, const QString& targetFolder);

// The first node of that id, depth first in list order; none when the tree has none.
LocalObjectEntity* findNode(std::vector<LocalObjectEntity>& nodes, const QString& id);
// Those of `ids` that a node of the tree has, at any depth: one walk for all of them, where findNode walks once each.
std::set<QString> idsInTree(const std::vector<LocalObjectEntity>& nodes, const std::set<QString>& ids);

// The nodes without those whose id is in `ids`, at any depth.
void dropNodes(std::vector<LocalObjectEntity>& nodes, const std::set<QString>& ids);

// Every id of the remote tree, at every depth.
std::set<QString> collectRemoteIds(const std::vector<RemoteObjectEntity>& nodes);
// The node's id and those of every node below it (through folders with a children list).
std::set<QString> collectLocalIds(const LocalObjectEntity& node);
// The files below a node, in order: a file is its own, a folder without a children list too, an empty folder
// has none.
std::vector<LocalObjectEntity> collectLeafFiles(const LocalObjectEntity& node);

// The paths of a raw tree's nodes, to look at on disk: its files' (a folder without a children list counted as
// one) and its folders'.
struct TreePaths {
  QStringList files;
  QStringList folders;
};
TreePaths treePaths(const std::vector<LocalObjectEntity>& nodes);

// What the disk holds of a project now: whether its folder is there, what is at each path, and how many of the
// files are missing. Disk work.
struct ProjectOnDisk {
  bool folderThere = false;
  FilesOnDisk found;
  int missingFiles = 0;
};
ProjectOnDisk lookAtProject(const QString& projectFolder, const TreePaths& paths);

// The outcome of one delete on disk.
struct DiskDelete {
  bool ok = true;
  QString error;         // why it failed, when it did
  bool refused = false;  // the path lies outside the project's folder (or is a link): left alone
};

// Deletes the file at `path` when one is there, only when its real path lies below `projectFolder`. A path
// with nothing at it, or a folder, is no failure. Disk work.
DiskDelete deleteLocalFile(const QString& path, const QString& projectFolder);
// Deletes the folder at `path` with all it holds, without following any link, only when its real path lies
// below `projectFolder` (never the folder itself). Nothing there is no failure. Disk work.
DiskDelete deleteLocalFolder(const QString& path, const QString& projectFolder);

}  // namespace tarnovella::photo_selection
