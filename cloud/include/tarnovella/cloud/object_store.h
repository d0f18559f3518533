#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnovella/cloud/error.h"
#include "tarnovella/cloud/value.h"

namespace tarnovella::cloud {

using CustomMetadata = std::vector<std::pair<std::string, std::string>>;  // in the order given

struct SettableMetadata {
  std::optional<std::string> contentType;
  CustomMetadata customMetadata;
};

struct ObjectMetadata {
  std::string fullPath;
  std::string name;  // the last segment of the path
  std::string bucket;
  int64_t size = 0;
  std::string contentType;
  CustomMetadata customMetadata;
  Timestamp timeCreated;
  Timestamp updated;
  int64_t generation = 0;
  std::string md5Hash;  // base64, as the real service gives it
};

enum class TaskState { Running, Paused, Success, Canceled, Error };
// "running", "paused", "success", "canceled", "error".
const char* taskStateName(TaskState state);

struct TaskSnapshot {
  std::string path;
  TaskState state = TaskState::Running;
  int64_t bytesTransferred = 0;
  int64_t totalBytes = 0;
  std::optional<ObjectMetadata> metadata;  // on success
  std::optional<Error> error;              // on canceled and error
};

// Receives every event of one upload on a worker thread, in order: running events with the progress, then
// exactly one final event (success, canceled or error), after which nothing more comes.
using TaskListener = std::function<void(const TaskSnapshot&)>;

// A live upload. The object becomes visible only when the upload has ended in success.
class UploadTask {
 public:
  virtual ~UploadTask() = default;
  virtual TaskSnapshot snapshot() const = 0;
  // True when the task will end canceled; false when it has already ended (or is being stored).
  virtual bool cancel() = 0;
};

struct ListResult {
  std::vector<std::string> items;     // full paths of the objects directly under the path
  std::vector<std::string> prefixes;  // full paths of the folders directly under it
};

// The file store as the application uses it. Every call answers exactly once on a worker thread of the
// backend, with the real service's error codes.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  virtual std::shared_ptr<UploadTask> putFile(std::string path, std::string localFile, SettableMetadata metadata,
                                              TaskListener listener) = 0;
  virtual std::shared_ptr<UploadTask> putData(std::string path, std::vector<uint8_t> data, SettableMetadata metadata,
                                              TaskListener listener) = 0;
  virtual void downloadUrl(std::string path, Callback<std::string> done) = 0;
  virtual void metadata(std::string path, Callback<ObjectMetadata> done) = 0;
  virtual void remove(std::string path, DoneCallback done) = 0;
  virtual void removeByUrl(std::string url, DoneCallback done) = 0;
  virtual void listAll(std::string path, Callback<ListResult> done) = 0;
  // The object path that a download address names (the real client's reference from a URL).
  virtual Result<std::string> pathFromUrl(std::string_view url) const = 0;
  virtual std::string bucket() const = 0;
};

}  // namespace tarnovella::cloud
