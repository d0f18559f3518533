#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <chrono>
#include <vector>

#include "core/async/clock.h"
#include "tarnovella/engine/messenger.h"

class QPushButton;

namespace tarnovella {

class NormalText;

// The question of a close while long work runs: "A sync is running: 12 of 40 done. Stop and quit?", kept up to
// date while it is open. Keep Working answers no; Stop and Quit answers yes and then says that the work stops.
class QuitDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit QuitDialog(QWidget* parent);

  void setQuestion(const QString& text);
  QString question() const;
  // After Stop and Quit: the buttons go, the text says what happens meanwhile.
  void showStopping();

  QPushButton* quitButton() const { return quit_; }
  QPushButton* keepButton() const { return keep_; }

 private:
  NormalText* text_ = nullptr;
  QPushButton* keep_ = nullptr;
  QPushButton* quit_ = nullptr;
};

// Answers the engine's question before the main window closes (its exit channel). With no long work running
// (core/services/running_work.h) the window closes at once. Otherwise a close by the studio asks first and goes
// on only after Stop and Quit, while the end of the session asks nobody. A quit stops every run, waits for their
// ends (each records what it did) and for the notes of uploads left unrecorded to be on disk, and only then lets
// the window close; a run that has not ended after kStopLimit is left to the next start.
class ExitGuard final {
 public:
  static constexpr const char* kChannel = "tv/exit";
  static constexpr std::chrono::milliseconds kStopLimit{15000};
  static constexpr std::chrono::milliseconds kRefreshEvery{500};

  static ExitGuard& instance();

  // Listens on the exit channel; the question opens over `view`'s window.
  void attach(const engine::Messenger& messenger, QWidget* view);
  // The question open now, if any (tests).
  QuitDialog* question() const { return dialog_; }
  bool quitting() const { return quitting_; }
  // Tests: forgets the question and the quit.
  void resetForTesting();

 private:
  void onRequest(bool required, engine::Responder responder);
  void ask();
  void refresh();
  void answer(const char* reply);
  QCoro::Task<> quit();

  QPointer<QWidget> view_;
  QPointer<QuitDialog> dialog_;
  std::vector<engine::Responder> waiting_;  // the requests not answered yet
  bool quitting_ = false;
  Clock::TimerId refreshTimer_ = 0;
};

}  // namespace tarnovella
