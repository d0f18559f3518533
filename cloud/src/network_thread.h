// A thread with a Qt event loop and a network access manager of its own, for the remote services' HTTP
// calls: work posted to it runs there in order (delayed work when its time has come); stopping drops the
// work not yet run.
#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QNetworkAccessManager;

namespace tarnovella::cloud {

class NetworkThread {
 public:
  explicit NetworkThread(const std::string& name);
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // False once the thread has stopped (the work is dropped).
  bool post(std::function<void()> work, int delayMs = 0);
  // Runs `work` there and waits for it (at once when called on the thread itself).
  void runAndWait(const std::function<void()>& work);
  // Runs `atStop` on the thread, then ends the loop and joins it.
  void stop(const std::function<void()>& atStop = {});
  bool onThread() const;

  // On the thread only.
  QNetworkAccessManager& network() { return *network_; }
  QObject* context() { return context_; }

 private:
  QThread thread_;
  std::mutex mutex_;
  QObject* context_ = nullptr;  // lives on the thread; null once stopped
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace tarnovella::cloud
