#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tarnovella/cloud/fault_injector.h"
#include "tarnovella/cloud/object_store.h"

namespace tarnovella::cloud {

class WorkerPool;
class SqliteDb;
class DownloadServer;
class EmbeddedUploadTask;

// The default backend of the file store: object bytes in files under a folder, their names, metadata and
// download tokens in SQLite. An upload is written to a temporary file, renamed into place and then recorded
// in one SQLite transaction, so a crash leaves the old object or the new one, never a mix. Download addresses
// are served by a loopback HTTP server of the store's own (127.0.0.1 only).
class EmbeddedObjectStore final : public ObjectStore {
 public:
  struct Options {
    std::string folder;     // the store's root; made when missing
    uint16_t httpPort = 0;  // 0: any free port
    std::string bucket = "tarnovella-local.appspot.com";
    int uploadThreads = 4;
    std::shared_ptr<FaultInjector> faults;  // shared with the tests that steer it; a new one when null
  };

  static Result<std::unique_ptr<EmbeddedObjectStore>> open(Options options);
  ~EmbeddedObjectStore() override;

  std::shared_ptr<UploadTask> putFile(std::string path, std::string localFile, SettableMetadata metadata,
                                      TaskListener listener) override;
  std::shared_ptr<UploadTask> putData(std::string path, std::vector<uint8_t> data, SettableMetadata metadata,
                                      TaskListener listener) override;
  void downloadUrl(std::string path, Callback<std::string> done) override;
  void metadata(std::string path, Callback<ObjectMetadata> done) override;
  void remove(std::string path, DoneCallback done) override;
  void removeByUrl(std::string url, DoneCallback done) override;
  void listAll(std::string path, Callback<ListResult> done) override;
  Result<std::string> pathFromUrl(std::string_view url) const override;
  std::string bucket() const override { return options_.bucket; }

  // The same work on the calling thread (thread-safe).
  Result<std::string> downloadUrlNow(const std::string& path);
  Result<ObjectMetadata> metadataNow(const std::string& path);
  Status removeNow(const std::string& path);
  Result<ListResult> listAllNow(const std::string& path);

  // Waits until what a crash of an earlier run left in the folder (unfinished uploads, files no record points
  // to) is cleared: the open leaves that to a thread of its own, and uploads wait for it.
  void awaitSweep();

  uint16_t httpPort() const;
  // No call or transfer queued or running on the store's workers (tests in virtual time).
  bool workersIdle() const;
  FaultInjector& faults() { return *faults_; }
  std::shared_ptr<FaultInjector> sharedFaults() const { return faults_; }

  // What the download server needs of one object.
  struct Served {
    std::string file;
    std::string contentType;
    std::string token;
    int64_t size = 0;
  };
  std::optional<Served> lookupForServing(const std::string& path);

 private:
  friend class EmbeddedUploadTask;
  explicit EmbeddedObjectStore(Options options);
  Status initialise();
  void sweepLeftovers();
  void endSweep();
  struct Source;
  std::shared_ptr<UploadTask> startUpload(std::string path, std::shared_ptr<Source> source, SettableMetadata metadata,
                                          TaskListener listener);
  void runUpload(const std::shared_ptr<EmbeddedUploadTask>& task, const std::shared_ptr<Source>& source,
                 const SettableMetadata& metadata, const FaultInjector::Action& action);
  template <class T>
  void schedule(const std::string& operation, const std::string& path, std::function<Result<T>()> work,
                Callback<T> done);
  Result<ObjectMetadata> readMetadataLocked(const std::string& path, std::string* token, std::string* blob);

  Options options_;
  std::shared_ptr<FaultInjector> faults_;
  std::string blobsDir_;
  std::string tmpDir_;
  std::mutex mutex_;  // guards db_
  std::unique_ptr<SqliteDb> db_;
  std::shared_ptr<WorkerPool> pool_;
  std::unique_ptr<DownloadServer> server_;
  std::mutex tasksMutex_;
  std::set<std::shared_ptr<EmbeddedUploadTask>> liveTasks_;
  std::mutex sweepMutex_;
  std::condition_variable sweepEnded_;
  bool swept_ = false;  // guarded by sweepMutex_
  std::shared_ptr<WorkerPool> sweeper_;
};

}  // namespace tarnovella::cloud
