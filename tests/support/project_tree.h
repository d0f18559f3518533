// Both sides of one project, read once a test has run: the files below a local folder, and on the cloud
// stand-in the project's objects ("projects/<id>/...") and the file trees of its "photo_selection" document.
// Paths are relative, "/" between segments; a folder node's path ends in "/".
//
//   const ProjectTree tree = ProjectTree::read(localFolder, project.id);
//   EXPECT_TRUE(tree.differences().isEmpty()) << tree.describe();
//   EXPECT_EQ(tree.remoteFiles(), (QStringList{"DCIM/100TARNV/IMG_0001.JPG"}));
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <set>

namespace tarnovella::testing {

struct ProjectTree {
  struct Node {
    QString id;
    qint64 size = 0;        // raw nodes: the recorded size
    QString localFilePath;  // raw nodes
    QString status;         // remote nodes
    QString url;            // remote files
    bool operator==(const Node&) const = default;
  };

  QString localFolder;
  QString projectId;
  std::map<QString, qint64> localFiles;  // the files below the local folder, with their sizes
  std::map<QString, qint64> objects;     // the objects below "projects/<id>/", with their sizes
  bool documentExists = false;
  std::map<QString, Node> rawTree;     // every node of "rawFiles", by the path its names make
  std::map<QString, Node> remoteTree;  // every node of "remoteFiles", likewise
  QStringList unreadable;              // what could not be read (a failing store, a damaged node)

  // Reads both sides now, from the backend's own stores (so no fault rule or hung call gets in the way).
  static ProjectTree read(const QString& localFolder, const QString& projectId);

  // The file paths of each side, sorted.
  QStringList localPaths() const;
  QStringList rawFiles() const;
  QStringList remoteFiles() const;

  // Where the sides disagree, one line each; empty when every rule holds:
  //  - every local file has a raw node at its path, of its size, whose localFilePath names it, and every raw
  //    file node has its local file;
  //  - every remote node has a raw node with its id at its path;
  //  - every remote file's address names a stored object of the project;
  //  - every raw upload ("projects/<id>/<node id>/<name>" for a node of the raw tree, or an older one directly
  //    below "projects/<id>/") is named by a remote file's address.
  // Other objects (albums, distribution) are listed in `objects` but not checked. Without `withUnnamedUploads` the
  // last rule is left to the caller (a test that knows which uploads may wait for their record write).
  QStringList differences(bool withUnnamedUploads = true) const;
  // The objects shaped as raw uploads ("<node id>/<name>", or a bare name) that no remote file's address names,
  // whether or not the raw tree holds their node.
  QStringList unnamedUploads() const;
  // Both sides in full, for a failure message.
  QString describe() const;

 private:
  // The objects (below the project's folder) that remote files' addresses name.
  std::set<QString> namedObjects() const;
};

}  // namespace tarnovella::testing
