#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/async/completer.h"

namespace tarnovella {

// One file to store for a raw node: the file on disk (the compressed copy of the node's file, whose base name
// the object keeps) and the node it belongs to. The node's id keeps apart two files of one name in two
// folders.
struct RawFileUpload {
  QString nodeId;
  QString filePath;
  // Lets the caller stop an upload it no longer waits for (its time ran out); none: it runs to its end.
  std::shared_ptr<struct UploadStop> stop = {};
  bool operator==(const RawFileUpload&) const = default;
};

// An upload's caller that gave up on it stops it: one not begun never begins, one under way is canceled, so
// that no object is stored after its file was reported failed.
struct UploadStop {
  bool requested = false;
  bool ended = false;   // the upload call has given its answer
  bool stored = false;  // ... and that answer was an address: its object is stored
  // Set by the store while its transfer runs: cancels it; true when it will end canceled, false when it had
  // already ended (its object may be stored).
  std::function<QCoro::Task<bool>()> cancel = {};
  // Completed when the upload call has given its answer.
  Completer<> done = {};
};

// What a deletion of remote files could not delete in the file store (an object that was already gone
// counts as deleted): how many objects, and their names, in the order of the nodes. The remote tree is
// pruned all the same.
struct RemoteFilesDeletion {
  int undeletedCount = 0;
  QStringList undeletedObjects;
  bool operator==(const RemoteFilesDeletion&) const = default;
};

}  // namespace tarnovella
