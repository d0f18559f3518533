// The requests of a plug-in's channels, taken in the order they came, the large ones read off the GUI thread.
//
// Reading a request (decoding its message and turning its arguments into the store's own values) takes a few
// milliseconds for a record of thousands of nodes. A request of more than readInWorkerFrom() bytes, and every
// request that comes while one is still being read, is read on the line's worker; what it then does (answer its
// error, or hand its work to the store) runs on the GUI thread, in the order the requests came, so a read sent
// after a write still sees it. A small request that comes while none is being read is read and done at once.
#pragma once

#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "tarnovella/engine/channels.h"
#include "tv/work_registry.h"

class QObject;

namespace tarnovella::cloud_plugins {

class RequestLine final : public std::enable_shared_from_this<RequestLine> {
 public:
  // What a request does once read: on the GUI thread, in the requests' order.
  using Step = std::function<void()>;
  // Reads one request's arguments, on any thread, and gives its step; the request is answered through `reply`.
  using Reader = std::function<Step(const engine::EncodableList& arguments, engine::Reply reply)>;

  static std::shared_ptr<RequestLine> make();
  ~RequestLine();
  RequestLine(const RequestLine&) = delete;
  RequestLine& operator=(const RequestLine&) = delete;

  // Takes the requests of `channel` (GUI thread); a request that cannot be decoded or is no list of arguments
  // is answered with "decode_error", as RequestChannel answers it.
  void take(const engine::Messenger& messenger, const std::string& channel, engine::StandardCodec codec, Reader reader);
  // At the engine's end (GUI thread): the requests still being read are read and their steps done, in order,
  // so that what came before the end reaches the store before it closes. Later requests are read at once.
  void close();

  // Requests of more bytes than this are read on the worker (process-wide; tests move it).
  static size_t readInWorkerFrom();
  static void setReadInWorkerFrom(size_t bytes);

 private:
  RequestLine();
  void arrive(std::span<const uint8_t> message, engine::Responder responder, const engine::StandardCodec& codec,
              const std::shared_ptr<const Reader>& reader);
  // GUI thread: the step of the first request read on the worker.
  void runNextStep();

  QThreadPool worker_;
  QPointer<QObject> context_;  // on the GUI thread: the steps of requests read on the worker are queued to it
  int reading_ = 0;            // requests handed to the worker whose step has not run yet (GUI thread)
  std::atomic<int> inWorker_{0};
  std::mutex readMutex_;
  std::deque<Step> read_;  // steps of requests read on the worker, in the requests' order, each with its call posted
  bool closed_ = false;
  WorkRegistry::Source registered_;  // last: it goes first
};

}  // namespace tarnovella::cloud_plugins
