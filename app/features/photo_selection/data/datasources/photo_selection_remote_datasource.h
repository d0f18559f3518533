#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "core/cloud/cloud_values.h"
#include "core/failures/result.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/domain/entities/photo_selection_files.h"

namespace tarnovella {

class CloudFirestore;
class CloudStorage;
class DocumentSnapshot;

// The photo selection in the cloud: the document "photo_selection/<project id>", which this program (the raw
// tree and what it uploaded) and the public web app (the customer's picks) both write, and the raw files'
// objects "projects/<project id>/<node id>/<file name>" in the file store. Every operation gives a failure
// value instead of throwing.
//
// Every write of the document is a transaction: read, change one list, write it back, run again at once when
// another writer got in between (at most kTransactionAttempts runs), so that no writer loses another's
// change. A write that would take the document over the database's 1 MiB limit is refused before anything
// is written.
class PhotoSelectionRemoteDatasource {
 public:
  static constexpr int kTransactionAttempts = 5;

  // Null clients mean the default cloud app's, taken at each call.
  explicit PhotoSelectionRemoteDatasource(CloudFirestore* firestore = nullptr, CloudStorage* storage = nullptr);
  virtual ~PhotoSelectionRemoteDatasource() = default;

  // The record, created on the project's first start with exactly "id", "pin" (a new access PIN) and "name"
  // (the project document's name; empty when there is none). The creation only ever creates: two first
  // starts at once leave one record and one PIN, which both read. Failure: "Failed to get project: ".
  virtual QCoro::Task<Result<PhotoSelectionProjectModel>> getPhotoSelectionProject(QString projectId);

  // Appends the nodes to the children of the raw folder `parentFolderId` (at the top level for the shown
  // root "root" or any id the tree does not hold). Failure: "Failed to save raw files: ".
  virtual QCoro::Task<Result<bool>> createRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files,
                                                            QString parentFolderId);

  // Removes the nodes with the files' ids, with their subtrees, at any depth below folders; true without a
  // write when the record does not exist. Failure: "Failed to delete raw files: ".
  virtual QCoro::Task<Result<bool>> deleteRawFileReferences(QString projectId, std::vector<LocalObjectEntity> files);

  // Stores each file under its node's object, one after another, and gives their download addresses: first
  // those of objects already stored (a retry of that node: not uploaded again), then those uploaded, each
  // group in the given order. Failure: "Failed to upload files: " (objects stored before it stay).
  virtual QCoro::Task<Result<QStringList>> uploadRawFiles(QString projectId, std::vector<RawFileUpload> files);

  // Merges the nodes (each with the chain of its folders) into the remote tree: a node already in the tree
  // is updated where it lies, its children merged, no value cleared; a chain whose file the tree holds already
  // is left out (it changes nothing, the customer's picks stay). A stop asked before the write is sent writes
  // nothing; one sent already may commit all the same. Failure: "Failed to create remote files: ".
  virtual QCoro::Task<Result<bool>> createRemoteFiles(QString projectId, std::vector<RemoteObjectEntity> nodes,
                                                      std::stop_token stop = {});

  // Removes the nodes from the remote tree with the folders that become empty, then deletes their objects
  // from the file store (by address, then by object name). Objects that could not be deleted do not make it
  // fail: the value names them. Failure: "Failed to delete remote files: " (the document unchanged and no
  // object deleted).
  virtual QCoro::Task<Result<RemoteFilesDeletion>> deleteRemoteFile(QString projectId,
                                                                    std::vector<RemoteObjectEntity> nodes);

 private:
  CloudFirestore& db() const;
  CloudStorage& storage() const;

  struct StorageDelete;
  QCoro::Task<StorageDelete> deleteStoredObject(QString projectId, RemoteObjectEntity node);
  // The transaction of every document write: reads the document, gives it to `change` for the new value of
  // `key`, refuses a document over the limit and writes that key alone (merging; with `onlyExisting`, as an
  // update, and nothing at all when the document is missing or empty); nothing either once `stop` is asked before
  // the write is sent. Throws on any error.
  QCoro::Task<void> writeList(QString projectId, QString key, std::function<CloudList(const DocumentSnapshot&)> change,
                              bool onlyExisting, std::stop_token stop = {});

  CloudFirestore* firestore_ = nullptr;
  CloudStorage* storage_ = nullptr;
};

}  // namespace tarnovella
