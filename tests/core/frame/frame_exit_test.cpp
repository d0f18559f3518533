// The answer to the engine's question before the main window closes, over the real messenger: at once with no
// long work running; else the question, kept up to date, whose Keep Working keeps the work and the window and
// whose Stop and Quit stops it and waits for its end; the end of the session stops the work without asking.
#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>
#include <optional>
#include <string>

#include "core/async/clock.h"
#include "core/services/running_work.h"
#include "frame/exit_guard.h"
#include "support/cloud_channel_fixture.h"
#include "support/pointer.h"
#include "support/tasks.h"
#include "tarnovella/engine/standard_codec.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::waitUntil;

class FrameExit : public testing::CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    if (HasFatalFailure()) return;
    ExitGuard::instance().attach(messenger, nullptr);
  }
  void TearDown() override {
    ExitGuard::instance().resetForTesting();
    RunningWork::instance().resetForTesting();
    CloudChannelFixture::TearDown();
  }

  // Asks as the engine asks ("cancelable" or "required"); the answer lands in `answer`.
  void ask(const char* kind, std::optional<std::string>& answer) {
    const std::vector<uint8_t> question = engine::StandardCodec().encode(engine::EncodableValue(std::string(kind)));
    engine::Messenger(TvEngineGetMessenger(engine))
        .sendWithReply(ExitGuard::kChannel, question, [&answer](std::span<const uint8_t> reply) {
          const auto value = engine::StandardCodec().decode(reply);
          answer = value && value->asString() ? *value->asString() : "(empty)";
        });
  }
  QuitDialog* waitForTheQuestion() {
    EXPECT_TRUE(waitUntil(
        [] { return ExitGuard::instance().question() && ExitGuard::instance().question()->isVisible(); }, 5s));
    return ExitGuard::instance().question();
  }

  VirtualClock clock;
  ScopedClock scopedClock{clock};
};

TEST_F(FrameExit, WithNothingRunningTheWindowMayCloseAtOnce) {
  for (const char* kind : {"cancelable", "required"}) {
    std::optional<std::string> answer;
    ask(kind, answer);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s)) << kind;
    EXPECT_EQ(answer, "exit") << kind;
    EXPECT_EQ(ExitGuard::instance().question(), nullptr);
    ExitGuard::instance().resetForTesting();
  }
}

// Keep Working: the run goes on unstopped and the window stays. Asked again, the question follows the run's
// progress, and Stop and Quit answers only once the stopped run has ended.
TEST_F(FrameExit, TheQuestionFollowsTheRunAndOnlyStopAndQuitStopsIt) {
  RunningWork::Progress progress{2, 5};
  int stops = 0;
  std::optional<RunningWork::Registration> running = RunningWork::instance().begin(
      RunningWork::Kind::sync, [&] { return progress; }, [&] { ++stops; });

  std::optional<std::string> answer;
  ask("cancelable", answer);
  QuitDialog* question = waitForTheQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->question(), "A sync is running: 2 of 5 done. Stop and quit?");
  testing::pointer::click(question->keepButton());
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
  EXPECT_EQ(answer, "cancel");
  EXPECT_EQ(stops, 0);

  answer.reset();
  ask("cancelable", answer);
  question = waitForTheQuestion();
  ASSERT_NE(question, nullptr);
  progress.done = 3;
  RunningWork::Registration exporting = RunningWork::instance().begin(RunningWork::Kind::exportPicks, {}, {});
  clock.advance(ExitGuard::kRefreshEvery);
  EXPECT_EQ(question->question(), "A sync is running: 3 of 5 done. An export is running. Stop and quit?");
  testing::pointer::click(question->quitButton());
  EXPECT_EQ(stops, 1);
  exporting.end();
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer.has_value());  // the sync has not ended yet
  running.reset();
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
  EXPECT_EQ(answer, "exit");
}

// The end of the session asks nobody: the run is stopped and the answer comes once it has ended. A run that
// does not end in time is left to the next start, and the window closes all the same.
TEST_F(FrameExit, TheEndOfTheSessionStopsTheWorkWithoutAskingAndWaitsForItsEndAWhileOnly) {
  std::optional<RunningWork::Registration> ending;
  ending = RunningWork::instance().begin(RunningWork::Kind::upload, {}, [&] { ending.reset(); });
  RunningWork::Registration stuck = RunningWork::instance().begin(RunningWork::Kind::albumGeneration, {}, [] {});
  std::optional<std::string> answer;
  ask("required", answer);
  ASSERT_TRUE(waitUntil([&] { return ExitGuard::instance().quitting(); }, 5s));
  EXPECT_EQ(ExitGuard::instance().question(), nullptr);
  EXPECT_FALSE(ending.has_value());
  clock.advance(ExitGuard::kStopLimit - 1ms);
  EXPECT_FALSE(answer.has_value());
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
  EXPECT_EQ(answer, "exit");
  // A run that begins once the quit is decided is stopped at once.
  int stops = 0;
  RunningWork::Registration late = RunningWork::instance().begin(RunningWork::Kind::import, {}, [&] { ++stops; });
  EXPECT_EQ(stops, 1);
}

}  // namespace
}  // namespace tarnovella
