#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tarnovella/cloud/fault_injector.h"
#include "tarnovella/cloud/id_token.h"
#include "tarnovella/cloud/object_store.h"
#include "tarnovella/cloud/service_health.h"

namespace tarnovella::cloud {

// The file store of a real cloud project, over its v0 REST protocol. Uploads of 256 KiB or less are one
// multipart request; larger ones are resumable: a session, then chunks of 256 KiB doubling up to 16 MiB, and
// after a failure a query of what the service holds and a resume from there. Download addresses are the
// service's own (with the object's download token). Calls run on a network thread of the store's own, which
// answers them and delivers the upload events.
class RemoteObjectStore final : public ObjectStore {
 public:
  struct Options {
    std::string bucket;                                   // "<project>.appspot.com"
    std::string host = "firebasestorage.googleapis.com";  // host[:port]
    // Plain HTTP instead of TLS: only to a service on this machine (the tests' fake).
    bool plainText = false;
    std::shared_ptr<FaultInjector> faults;  // a new one when null
    IdTokenSource idToken;                  // none: no authorization header (key-only access)

    // Failures worth another try (no answer, 408, 429, 5xx) are retried within these windows: operations
    // wait 2 s, 4 s, ... up to 64 s with up to a second of jitter; upload requests wait 1 s, 2 s, 4 s, ...
    // then ask the service how far the upload came. Afterwards: retry-limit-exceeded. A window begins at the
    // call's first failure, or at the outage's when the service stopped answering before the call began.
    int operationRetryMs = 120'000;
    int uploadRetryMs = 600'000;
    int operationBackoffMs = 2'000;
    int uploadBackoffMs = 1'000;
    int maxBackoffMs = 64'000;
    int jitterMs = 1'000;
    // A request during which nothing moves for this long counts as a failure (and is retried).
    int stallTimeoutMs = 60'000;
    // An upload that is stuck (nothing moved, waiting for a retry) repeats its progress this often.
    int stuckHeartbeatMs = 5'000;
    // Items per page of a listing; "list all" follows the pages.
    int listPageSize = 1'000;
  };

  static Result<std::unique_ptr<RemoteObjectStore>> open(Options options);
  // Why these settings cannot reach a file store, as a sentence for the user (nothing when they can).
  static Status validate(const Options& options);
  ~RemoteObjectStore() override;

  std::shared_ptr<UploadTask> putFile(std::string path, std::string localFile, SettableMetadata metadata,
                                      TaskListener listener) override;
  std::shared_ptr<UploadTask> putData(std::string path, std::vector<uint8_t> data, SettableMetadata metadata,
                                      TaskListener listener) override;
  void downloadUrl(std::string path, Callback<std::string> done) override;
  void metadata(std::string path, Callback<ObjectMetadata> done) override;
  void remove(std::string path, DoneCallback done) override;
  // Only an address of this store's bucket on its host is followed; any other is refused with
  // invalid-argument, and nothing is sent.
  void removeByUrl(std::string url, DoneCallback done) override;
  void listAll(std::string path, Callback<ListResult> done) override;
  Result<std::string> pathFromUrl(std::string_view url) const override;
  std::string bucket() const override;

  FaultInjector& faults();
  // Whether the service answers: the outages its calls meet (they share their retry windows).
  std::shared_ptr<ServiceHealth> health() const;
  // "https://firebasestorage.googleapis.com" (or the configured host).
  std::string origin() const;

  struct Impl;

 private:
  explicit RemoteObjectStore(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnovella::cloud
