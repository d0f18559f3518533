#include "request_line.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <vector>

#include "tv/handoff.h"

namespace tarnovella::cloud_plugins {

namespace {

// As large as the application's replies that it reads in a worker.
std::atomic<size_t> workerFrom{32 * 1024};

RequestLine::Step readRequest(const RequestLine::Reader& reader, const engine::StandardCodec& codec,
                              std::span<const uint8_t> message, engine::Responder responder) {
  engine::Reply reply(std::move(responder), codec);
  auto arguments = engine::RequestChannel::readArguments(codec, message);
  if (!arguments) return [reply, error = std::move(arguments.error())] { reply.error(error); };
  return reader(*arguments, std::move(reply));
}

}  // namespace

size_t RequestLine::readInWorkerFrom() { return workerFrom.load(std::memory_order_relaxed); }
void RequestLine::setReadInWorkerFrom(size_t bytes) { workerFrom.store(bytes, std::memory_order_relaxed); }

std::shared_ptr<RequestLine> RequestLine::make() { return std::shared_ptr<RequestLine>(new RequestLine()); }

RequestLine::RequestLine() : context_(new QObject()) {
  // One thread: the requests are read one after the other, in the order they came.
  worker_.setMaxThreadCount(1);
  // Kept once made: QThreadPool makes a thread in the caller of start(), here the GUI thread, whenever its last one
  // has gone idle for 30 s.
  worker_.setExpiryTimeout(-1);
  worker_.setObjectName(QStringLiteral("tv-cloud-db-requests"));
  registered_ = WorkRegistry::Source("tv-cloud-db-requests", [this] { return inWorker_.load(); });
}

RequestLine::~RequestLine() { close(); }

void RequestLine::take(const engine::Messenger& messenger, const std::string& channel, engine::StandardCodec codec,
                       Reader reader) {
  messenger.setMessageHandler(
      channel, [line = shared_from_this(), codec, reader = std::make_shared<const Reader>(std::move(reader))](
                   std::span<const uint8_t> message, engine::Responder responder) {
        line->arrive(message, std::move(responder), codec, reader);
      });
}

void RequestLine::arrive(std::span<const uint8_t> message, engine::Responder responder,
                         const engine::StandardCodec& codec, const std::shared_ptr<const Reader>& reader) {
  if (reading_ == 0 && (closed_ || message.size() <= readInWorkerFrom())) {
    readRequest(*reader, codec, message, std::move(responder))();
    return;
  }
  ++reading_;
  inWorker_.fetch_add(1);
  auto read = [this, context = context_.data(), reader, codec,
               bytes = std::vector<uint8_t>(message.begin(), message.end()),
               responder = std::move(responder)]() mutable {
    Step step = readRequest(*reader, codec, bytes, std::move(responder));
    bytes = {};
    // The step waits in the line (what it holds is let go of on the GUI thread, after it ran); the call that runs it
    // is posted before this read stops counting as work, so a test's clock sees it as an event waiting.
    {
      std::lock_guard lock(readMutex_);
      read_.push_back(std::move(step));
    }
    QMetaObject::invokeMethod(context, handedOver([this] { runNextStep(); }), Qt::QueuedConnection);
    inWorker_.fetch_sub(1);
  };
  worker_.start(handedOver(std::move(read)));
}

void RequestLine::runNextStep() {
  Step step;
  {
    std::lock_guard lock(readMutex_);
    step = std::move(read_.front());
    read_.pop_front();
  }
  step();
  --reading_;
}

void RequestLine::close() {
  if (closed_) return;
  closed_ = true;
  worker_.waitForDone();
  if (context_) {
    QCoreApplication::sendPostedEvents(context_, QEvent::MetaCall);
    delete context_.data();
  }
}

}  // namespace tarnovella::cloud_plugins
