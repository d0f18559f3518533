#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnovella/cloud/embedded_object_store.h"
#include "tv/network_thread.h"

namespace tarnovella::cloud {

// A minimal HTTP/1.1 server on 127.0.0.1 for the store's download addresses: GET and HEAD only, one request
// per connection. A missing object is 404, a wrong or missing token 403. It serves on a thread of its own; the
// port listens from the start, before that thread has begun.
class DownloadServer final {
 public:
  using Lookup = std::function<std::optional<EmbeddedObjectStore::Served>(const std::string& path)>;

  static Result<std::unique_ptr<DownloadServer>> start(uint16_t port, Lookup lookup);
  ~DownloadServer();
  uint16_t port() const { return port_; }

 private:
  explicit DownloadServer(Lookup lookup) : lookup_(std::move(lookup)) {}
  // A socket listening on 127.0.0.1 at the port (any free one for 0); -1 with errno when it cannot.
  static int listeningSocket(uint16_t port);
  // On the server's thread: takes over the listening socket, and answers each connection as its request comes.
  void serve();

  Lookup lookup_;
  uint16_t port_ = 0;
  std::atomic<int> pendingSocket_{-1};  // listening, until the thread takes it over
  NetworkThread thread_{"tv-cloud-http"};
};

}  // namespace tarnovella::cloud
