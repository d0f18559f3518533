// A thread with a Qt event loop and a network access manager of its own, for HTTP work that must not run on the
// UI thread (the remote services' calls, the downloads of pictures and album pages): work posted to it runs there
// in order (delayed work when its time has come); stopping drops the work not yet run. What crosses to it, and
// back through postTo(), is marked as a hand-off (tv/handoff.h). The work it has, posted or waiting for a reply of
// one of its clients, counts as running in the work registry (tv/work_registry.h) under its name.
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tv/work_registry.h"

class QNetworkAccessManager;

namespace tarnovella {

class NetworkThread {
 public:
  enum class Priority {
    normal,
    // Behind the UI thread, and so are the network's own threads that it starts.
    low,
  };

  explicit NetworkThread(const std::string& name, Priority priority = Priority::normal);
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // False once the thread has stopped (the work is dropped).
  bool post(std::function<void()> work, int delayMs = 0);
  // Runs `work` there and waits for it (at once when called on the thread itself).
  void runAndWait(const std::function<void()>& work);
  // Runs `atStop` on the thread, then deletes what lives there (the clients with their replies), ends the loop
  // and joins it.
  void stop(const std::function<void()>& atStop = {});
  bool onThread() const;

  // On the thread only. The thread's client, shared by its work.
  QNetworkAccessManager& network() { return *network_; }
  // On the thread only: a client of its own for one piece of work (a request that must not share connections),
  // deleted with the thread unless its user deletes it first.
  QNetworkAccessManager* freshClient();
  // Lives on the thread: the parent for what the work makes there, and the context of its connections.
  QObject* context() { return context_; }

 private:
  QThread thread_;
  std::mutex mutex_;
  QObject* context_ = nullptr;  // lives on the thread; null once stopped
  QNetworkAccessManager* network_ = nullptr;
  // Work posted and not yet run or dropped, and replies of its clients not yet finished.
  std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
  WorkRegistry::Source registered_;
};

// Runs `work` on the thread of `receiver`, after the events posted there before it (a download's answer to the UI
// thread); nothing when `receiver` is null. The hand-off is marked.
void postTo(QObject* receiver, std::function<void()> work);

}  // namespace tarnovella
