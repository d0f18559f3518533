#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/cloud/cloud_values.h"

namespace tarnovella {

class CloudStorage;
class UploadTask;

struct SettableMetadata {
  std::optional<QString> contentType;
  std::vector<std::pair<QString, QString>> customMetadata;
};

struct FullMetadata {
  QString fullPath;
  QString name;
  QString bucket;
  qint64 size = 0;
  QString contentType;
  std::vector<std::pair<QString, QString>> customMetadata;
  CloudTimestamp timeCreated;
  CloudTimestamp updated;
  qint64 generation = 0;
  QString md5Hash;
};

struct StorageListResult;

// An object name in the file store ("projects/p1/photo.jpg"); the empty path is the root.
class StorageReference {
 public:
  StorageReference() = default;
  StorageReference(CloudStorage* storage, QString path) : storage_(storage), path_(std::move(path)) {}

  const QString& fullPath() const { return path_; }
  QString name() const { return path_.section('/', -1); }
  StorageReference child(const QString& path) const;
  std::optional<StorageReference> parent() const;

  // Fails with "object-not-found" when there is no such object.
  QCoro::Task<QString> getDownloadURL() const;
  QCoro::Task<FullMetadata> getMetadata() const;
  QCoro::Task<void> remove() const;
  // The objects and folders directly under this path.
  QCoro::Task<StorageListResult> listAll() const;

  UploadTask putFile(const QString& localFile, SettableMetadata metadata = {}) const;
  UploadTask putData(const QByteArray& data, SettableMetadata metadata = {}) const;

  bool operator==(const StorageReference& o) const { return path_ == o.path_; }

 private:
  CloudStorage* storage_ = nullptr;
  QString path_;
};

struct StorageListResult {
  std::vector<StorageReference> items;
  std::vector<StorageReference> prefixes;
};

enum class TaskState { Running, Paused, Success, Canceled, Error };
// "running", "paused", "success", "canceled", "error".
QString taskStateName(TaskState state);

struct TaskSnapshot {
  StorageReference ref;
  TaskState state = TaskState::Running;
  qint64 bytesTransferred = 0;
  qint64 totalBytes = 0;
  std::optional<FullMetadata> metadata;  // on success
  // Why an upload ended canceled or in error: the cloud error's text ("[cloud_storage/<code>] <message>").
  std::optional<QString> error;
};

// A running upload. Copies share one task. Events arrive on the UI thread.
class UploadTask {
 public:
  using Listener = std::function<void(const TaskSnapshot&)>;

  // The latest state of the upload.
  TaskSnapshot snapshot() const;
  // Every event from now on: progress while running, then the final one. Gives an id for unlisten().
  int listen(Listener listener) const;
  void unlisten(int id) const;
  // The final snapshot on success; throws CloudException ("canceled", "unauthorized", ...) otherwise.
  QCoro::Task<TaskSnapshot> result() const;
  // True when the upload will end canceled; false when it had already ended.
  QCoro::Task<bool> cancel() const;

  // Tells uploads apart: the same for every copy of one task, never the same for two tasks of this process
  // (so a table of running uploads can see whether its entry is still the attempt that put it there).
  quint64 id() const;
  bool operator==(const UploadTask& other) const { return state_ == other.state_; }

  struct State;

 private:
  friend class StorageReference;
  friend class CloudStorage;
  explicit UploadTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The file store client of the default cloud app, over the "tarnovella/cloud_store/*" channels.
class CloudStorage {
 public:
  static CloudStorage& instance();
  explicit CloudStorage(engine::Messenger messenger = {});

  StorageReference ref(const QString& path = {}) { return StorageReference(this, path); }
  // The object a download address names; throws CloudException "invalid-url" for an address that is not one
  // ("invalid-argument" on the remote backend for an address of another host or bucket).
  StorageReference refFromURL(const QString& url);

  QCoro::Task<CloudValue> call(const char* operation, CloudList arguments);
  engine::Messenger messenger() const;

 private:
  UploadTask startUpload(const char* operation, QString path, CloudValue source, SettableMetadata metadata);
  friend class StorageReference;
  engine::Messenger messenger_;
};

}  // namespace tarnovella
