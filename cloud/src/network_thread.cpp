#include "network_thread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTimer>

#include <future>

#include "tv/handoff.h"

namespace tarnovella::cloud {

NetworkThread::NetworkThread(const std::string& name) {
  thread_.setObjectName(QString::fromStdString(name));
  thread_.start();
  auto* context = new QObject;
  context->moveToThread(&thread_);
  context_ = context;
  runAndWait([this] { network_ = new QNetworkAccessManager(context_); });
}

NetworkThread::~NetworkThread() { stop(); }

bool NetworkThread::onThread() const { return QThread::currentThread() == &thread_; }

bool NetworkThread::post(std::function<void()> work, int delayMs) {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  QObject* context = context_;
  if (delayMs <= 0) {
    QMetaObject::invokeMethod(context, handedOver(std::move(work)), Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(
        context, handedOver([context, delayMs, work = std::move(work)] { QTimer::singleShot(delayMs, context, work); }),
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

}  // namespace tarnovella::cloud
