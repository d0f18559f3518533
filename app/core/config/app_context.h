#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "core/async/clock.h"
#include "tarnovella/engine/messenger.h"

namespace tarnovella {

// What the engine handed to the application at start: its messenger endpoint and the data folder that
// app.so was loaded from. Set once by the entry; tests set their own.
class AppContext final {
 public:
  static void setMessenger(engine::Messenger messenger);
  // An empty messenger until the entry has run.
  static const engine::Messenger& messenger();
  // Counts the messengers set: what listens on one listens again when this changed.
  static quint64 messengerGeneration();

  static void setDataDir(const QString& path);
  // The folder of app.so (the program's "data" folder); empty when unknown.
  static QString dataDir();

  // The engine's hold on its first frame (FirstFrameHold); none in an engine without one, or in tests.
  static void setFirstFrameCalls(std::function<void()> defer, std::function<void()> allow);
};

// Holds the engine's first frame back while it lives, for at most `limit`: a page that only decides which page
// comes first keeps an empty window from being shown before that page. The window is shown with the page the
// hold ends on, or with what there is once the limit has passed.
class FirstFrameHold final {
 public:
  static constexpr std::chrono::milliseconds kLimit{2000};

  explicit FirstFrameHold(std::chrono::milliseconds limit = kLimit);
  ~FirstFrameHold();
  FirstFrameHold(const FirstFrameHold&) = delete;
  FirstFrameHold& operator=(const FirstFrameHold&) = delete;

  void release();

 private:
  std::shared_ptr<bool> held_;
  Clock::TimerId timer_ = 0;
};

}  // namespace tarnovella
