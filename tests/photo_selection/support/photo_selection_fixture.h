// Nodes and stored maps for the photo-selection tests, and the data source on the real cloud stand-in.
#pragma once

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "core/bloc/text_form.h"

#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/models/photo_selection_project_model.h"
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/domain/usecases/create_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/create_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/delete_raw_file_references_usecase.h"
#include "features/photo_selection/domain/usecases/delete_remote_files_usecase.h"
#include "features/photo_selection/domain/usecases/get_photo_selection_project_usecase.h"
#include "features/photo_selection/domain/usecases/upload_raw_file_usecase.h"
#include "support/cloud_channel_fixture.h"
#include "support/tasks.h"

namespace tarnovella {

// Failure messages show records by their text forms.
inline void PrintTo(const LocalObjectModel& node, std::ostream* os) { *os << toText(node).toStdString(); }
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads belong in the
// namespace of the printed types; moved into testing they would no longer be picked up for failure
// messages.
inline void PrintTo(const RemoteObjectModel& node, std::ostream* os) { *os << toText(node).toStdString(); }
inline void PrintTo(const PhotoSelectionProjectEnity& project, std::ostream* os) {
  *os << project.toString().toStdString();
}

}  // namespace tarnovella

namespace tarnovella::testing {

// The result is in local time, but QDateTime compares by instant, so equality checks on it hold in
// any time zone; its printed text does vary with the zone.
inline QDateTime at(qint64 millis) { return QDateTime::fromMSecsSinceEpoch(millis); }

// Builds the node only and writes nothing to disk. With id "a" and no name it gives "a.jpg" at
// "/photos/a.jpg"; an empty name counts as none. A test that needs real bytes must point
// localFilePath at a file it wrote itself.
inline LocalObjectEntity localFile(const QString& id, const QString& name = {}, double size = 1234) {
  LocalObjectEntity node;
  node.id = id;
  node.name = name.isEmpty() ? id + QStringLiteral(".jpg") : name;
  node.size = size;
  // Fixed whatever the name says: a node named "x.png" still has type ".jpg" unless the caller
  // changes it.
  node.type = QStringLiteral(".jpg");
  node.localFilePath = QStringLiteral("/photos/") + node.name;
  node.createdAt = at(1'700'000'000'000);
  // Half a second after createdAt, so the two times can be told apart if they get swapped.
  node.updatedAt = at(1'700'000'000'500);
  return node;
}

// Passing the id as the name as well keeps localFile from adding ".jpg", so folder "f" is named
// "f" and its path is "/photos/f".
inline LocalObjectEntity localFolder(const QString& id, std::vector<LocalObjectEntity> children) {
  LocalObjectEntity node = localFile(id, id, 0);
  node.type = QStringLiteral("folder");
  node.children = makeNodeList(std::move(children));
  return node;
}

inline RemoteObjectEntity remoteFile(const QString& id, const QString& status = QStringLiteral("NS"),
                                     std::optional<QString> url = std::nullopt) {
  RemoteObjectEntity node;
  node.id = id;
  node.name = id + QStringLiteral(".jpg");
  node.type = QStringLiteral(".jpg");
  // Leaving out the url yields one made from the id, so a file node without a url needs a reset
  // afterwards. An empty string that is passed in is kept, unlike an empty name in localFile.
  node.url = url ? url : std::optional<QString>(QStringLiteral("https://files.example/") + id);
  node.createdAt = at(1'700'000'000'000);
  node.status = status;
  return node;
}

// The status goes to the folder node alone; the children keep the ones they were built with.
inline RemoteObjectEntity remoteFolder(const QString& id, std::vector<RemoteObjectEntity> children,
                                       const QString& status = QStringLiteral("NS")) {
  RemoteObjectEntity node = remoteFile(id, status);
  node.name = id;
  node.type = QStringLiteral("folder");
  // remoteFile always fills in a url, so it has to be cleared for a folder.
  node.url.reset();
  node.children = makeNodeList(std::move(children));
  return node;
}

// Builds the layers bottom up on clients of its own that share one messenger. Tests act through
// the use cases, then check with put, read and stored what really lies in the documents, past the
// repository.
class PhotoSelectionStore : public CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    peer = std::make_unique<CloudFirestore>(messenger);
    store = std::make_unique<CloudStorage>(messenger);
    // The data source gets plain pointers, so db and store must outlive it.
    datasource = std::make_shared<PhotoSelectionRemoteDatasource>(db.get(), store.get());
    repository = std::make_shared<PhotoSelectionRepoImpl>(datasource);
    createRawFileReferences = std::make_shared<CreateRawFileReferencesUsecase>(repository);
    deleteRawFileReferences = std::make_shared<DeleteRawFileReferencesUsecase>(repository);
    getPhotoSelectionProject = std::make_shared<GetPhotoSelectionProjectUsecase>(repository);
    uploadRawFile = std::make_shared<UploadRawFileUsecase>(repository);
    createRemoteFiles = std::make_shared<CreateRemoteFilesUsecase>(repository);
    deleteRemoteFiles = std::make_shared<DeleteRemoteFilesUsecase>(repository);
  }
  // Takes the layers down in reverse: use cases, repository, data source, then the clients it
  // points to, and the base last. A reset drops only the fixture's share, so a test should not
  // keep its own copy of these objects beyond its body.
  void TearDown() override {
    createRawFileReferences.reset();
    deleteRawFileReferences.reset();
    getPhotoSelectionProject.reset();
    uploadRawFile.reset();
    createRemoteFiles.reset();
    deleteRemoteFiles.reset();
    repository.reset();
    datasource.reset();
    store.reset();
    peer.reset();
    db.reset();
    CloudChannelFixture::TearDown();
  }

  static QString documentPath(const QString& projectId) { return QStringLiteral("photo_selection/") + projectId; }
  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }
  // Gives the list as stored, without the model's reading of it. A missing key and a value of
  // another kind both come back as an empty list, so an empty result does not prove that the key
  // exists.
  CloudList storedList(const QString& projectId, const char* key) {
    const DocumentSnapshot snapshot = read(documentPath(projectId));
    const CloudValue* value = snapshot.data.lookup(CloudValue(key));
    return value && value->getIf<CloudList>() ? *value->getIf<CloudList>() : CloudList();
  }
  // The stored record, read as the program reads it.
  PhotoSelectionProjectModel stored(const QString& projectId) {
    return PhotoSelectionProjectModel::fromMap(read(documentPath(projectId)).data);
  }

  std::unique_ptr<CloudFirestore> db;
  std::unique_ptr<CloudFirestore> peer;  // another writer of the same documents: the public web app
  std::unique_ptr<CloudStorage> store;
  std::shared_ptr<PhotoSelectionRemoteDatasource> datasource;
  std::shared_ptr<PhotoSelectionRepo> repository;
  // The path the state holder takes: use case, repository, data source.
  std::shared_ptr<CreateRawFileReferencesUsecase> createRawFileReferences;
  std::shared_ptr<DeleteRawFileReferencesUsecase> deleteRawFileReferences;
  std::shared_ptr<GetPhotoSelectionProjectUsecase> getPhotoSelectionProject;
  std::shared_ptr<UploadRawFileUsecase> uploadRawFile;
  std::shared_ptr<CreateRemoteFilesUsecase> createRemoteFiles;
  std::shared_ptr<DeleteRemoteFilesUsecase> deleteRemoteFiles;
};

// A project's stored record file nodes and its stored objects, each by node id with its count: the two agree
// when every uploaded file is recorded once and nothing is stored that no node names.
inline std::pair<std::map<QString, int>, std::map<QString, int>> recordAndStore(const QString& projectId) {
  // Uses the shared instances, not the db and store members of PhotoSelectionStore.
  auto reading = CloudFirestore::instance().collection("photo_selection").doc(projectId).get();
  const PhotoSelectionProjectModel stored = PhotoSelectionProjectModel::fromMap(run(std::move(reading)).data);
  std::map<QString, int> nodes;
  std::function<void(const std::vector<RemoteObjectEntity>&)> walk = [&](const auto& list) {
    for (const RemoteObjectEntity& node : list) {
      // Having children decides, not the type text: a folder adds only what lies below it, and an
      // empty one adds nothing. An id that appears twice in the tree ends at 2.
      if (node.children) {
        walk(*node.children);
      } else {
        ++nodes[node.id];
      }
    }
  };
  walk(*stored.remoteFiles);
  std::map<QString, int> objects;
  std::vector<StorageReference> levels{CloudStorage::instance().ref("projects/" + projectId)};
  while (!levels.empty()) {
    // Copied, because pop_back destroys the element.
    const StorageReference level = levels.back();
    levels.pop_back();
    const StorageListResult listed = run(level.listAll());
    // The third part of the path is the node id: "projects/p1/n7/a.jpg" counts for "n7". Two
    // objects under n7 give 2 against a single record node, so the maps differ.
    for (const StorageReference& item : listed.items) ++objects[item.fullPath().section('/', 2, 2)];
    // listAll covers one level, so the folders it reports are queued until none are left. The
    // order of visits does not affect the counts.
    levels.insert(levels.end(), listed.prefixes.begin(), listed.prefixes.end());
  }
  return {nodes, objects};
}

}  // namespace tarnovella::testing
