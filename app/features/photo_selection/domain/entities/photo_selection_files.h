#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stop_token>

namespace tarnovella {

// One file to store for a raw node: the file on disk (the compressed copy of the node's file, whose base name
// the object keeps) and the node it belongs to. The node's id keeps apart two files of one name in two
// folders.
struct RawFileUpload {
  QString nodeId;
  QString filePath;
  // Stops the upload once its caller no longer waits for it (its time ran out, its run was stopped): one not
  // begun never begins, one under way is canceled, so that no object is stored after its file was reported
  // failed. An upload whose transfer had ended already gives its address all the same.
  std::stop_token stop = {};
  bool operator==(const RawFileUpload&) const = default;
};

// The file store's name of a raw file's object: "projects/<project id>/<node id>/<the file's base name>".
// Throws ServiceError when a part could leave its place in the name (a "/", "..", a control character).
QString rawFileObjectName(const QString& projectId, const QString& nodeId, const QString& filePath);

// What a deletion of remote files could not delete in the file store (an object that was already gone
// counts as deleted): how many objects, and their names, in the order of the nodes. The remote tree is
// pruned all the same.
struct RemoteFilesDeletion {
  int undeletedCount = 0;
  QStringList undeletedObjects;
  bool operator==(const RemoteFilesDeletion&) const = default;
};

}  // namespace tarnovella
