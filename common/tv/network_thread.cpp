#include "tv/network_thread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <future>

#include "tv/handoff.h"
#include "tv/thread_priority.h"

namespace tarnovella {

namespace {

// Counts one piece of work while any copy of it lives: posted work is destroyed once it has run (what it handed on
// is posted by then) or once it is dropped.
struct Counted {
  explicit Counted(std::shared_ptr<std::atomic<int>> busy) : busy(std::move(busy)) { ++*this->busy; }
  ~Counted() { --*busy; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  std::shared_ptr<std::atomic<int>> busy;
};

// A client whose replies count as the thread's work until they have finished and their own finished handlers (which
// hand their answers on) have run, or until they are deleted.
class CountingClient final : public QNetworkAccessManager {
 public:
  CountingClient(QObject* parent, std::shared_ptr<std::atomic<int>> busy)
      : QNetworkAccessManager(parent), busy_(std::move(busy)) {}

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
    auto counted = std::make_shared<std::shared_ptr<Counted>>(std::make_shared<Counted>(busy_));
    const auto release = [counted] { counted->reset(); };
    // Queued: after the handlers connected by the reply's user. The reply is the context of both, so that a reply
    // deleted with its client is let go too.
    QObject::connect(reply, &QNetworkReply::finished, reply, release, Qt::QueuedConnection);
    QObject::connect(reply, &QObject::destroyed, reply, release);
    return reply;
  }

 private:
  std::shared_ptr<std::atomic<int>> busy_;
};

}  // namespace

NetworkThread::NetworkThread(const std::string& name, Priority priority)
    : registered_(name, [busy = busy_] { return busy->load(); }) {
  thread_.setObjectName(QString::fromStdString(name));
  thread_.start();
  auto* context = new QObject;
  context->moveToThread(&thread_);
  context_ = context;
  // The thread's first work, before anything posted after it; the one who made the thread goes on meanwhile.
  post([this, priority] {
    if (priority == Priority::low) lowerThisThreadPriority();
    network_ = new CountingClient(context_, busy_);
  });
}

NetworkThread::~NetworkThread() { stop(); }

bool NetworkThread::onThread() const { return QThread::currentThread() == &thread_; }

QNetworkAccessManager* NetworkThread::freshClient() { return new CountingClient(context_, busy_); }

bool NetworkThread::post(std::function<void()> work, int delayMs) {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  QObject* context = context_;
  auto counted = std::make_shared<Counted>(busy_);
  if (delayMs <= 0) {
    QMetaObject::invokeMethod(context, handedOver([counted, work = std::move(work)] { work(); }), Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(context, handedOver([context, delayMs, counted, work = std::move(work)] {
                                QTimer::singleShot(delayMs, context, [counted, work] { work(); });
                              }),
                              Qt::QueuedConnection);
  }
  return true;
}

void NetworkThread::runAndWait(const std::function<void()>& work) {
  if (onThread()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  if (!post([&] {
        work();
        done.set_value();
      }))
    return;
  finished.wait();
}

void NetworkThread::stop(const std::function<void()>& atStop) {
  QObject* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!context_) return;
    context = context_;
  }
  if (onThread()) {
    // Stopped from its own work: the loop ends when that work returns.
    if (atStop) atStop();
    {
      std::lock_guard lock(mutex_);
      context_ = nullptr;
      network_ = nullptr;
    }
    context->deleteLater();
    thread_.quit();
    return;
  }
  if (!QCoreApplication::instance()) {
    // Past the application object's end nothing posted to another thread is delivered any more (a store closed
    // at the process's end): the loop is ended first, and its last work runs here, with nothing else left there.
    thread_.quit();
    thread_.wait();
    if (atStop) atStop();
    {
      std::lock_guard lock(mutex_);
      context_ = nullptr;
      network_ = nullptr;
    }
    delete context;
    return;
  }
  // The last work on the thread: `atStop`, then the objects living there go with it.
  std::promise<void> done;
  auto finished = done.get_future();
  QMetaObject::invokeMethod(context, handedOver([&, context] {
                              if (atStop) atStop();
                              {
                                std::lock_guard lock(mutex_);
                                context_ = nullptr;
                                network_ = nullptr;
                              }
                              delete context;
                              done.set_value();
                            }),
                            Qt::QueuedConnection);
  finished.wait();
  thread_.quit();
  thread_.wait();
}

void postTo(QObject* receiver, std::function<void()> work) {
  if (!receiver) return;
  QMetaObject::invokeMethod(receiver, handedOver(std::move(work)), Qt::QueuedConnection);
}

}  // namespace tarnovella
