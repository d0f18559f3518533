// A close while a Sync All runs, asked through the exit channel as the engine asks it and answered Stop and Quit
// with the mouse: the run starts no further file, its uploads under way are canceled, what it uploaded is
// recorded, and only then may the window close. At the next start the record and the file store agree, no
// object is left that no node names, and nothing is left noted to settle.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

#include <cstdio>

#include "core/services/running_work.h"
#include "core/services/unrecorded_uploads.h"
#include "frame/exit_guard.h"
#include "plugins/cloud_backend.h"
#include "support/virtual_time.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/pointer.h"
#include "tarnovella/engine/standard_codec.h"

using namespace std::chrono_literals;

namespace tarnovella {
namespace {

using testing::run;
using testing::VirtualTime;
using testing::waitUntil;

constexpr int kFiles = 8;
constexpr int kUploadedBeforeTheClose = 4;

class SyncQuit : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    PerformanceSettings custom;
    custom.batchSize = 3;
    useOwnPerformanceSettings(custom);
    ExitGuard::instance().attach(messenger, nullptr);
  }
  void TearDown() override {
    ExitGuard::instance().resetForTesting();
    RunningWork::instance().resetForTesting();
    faults().releaseHung();
    finishMovingTime();
    PhotoSelectionBlocFixture::TearDown();
  }

  // Turns the loop until `done`, in virtual time (VirtualTime::runUntil).
  bool moveTimeUntil(const std::function<bool()>& done) {
    VirtualTime time(clock);
    return time.runUntil(done);
  }

  // What the engine does when the window's close button is pressed: asks the application, whose answer comes
  // back on the reply.
  void askToClose(std::optional<std::string>& answer) {
    const std::vector<uint8_t> question =
        engine::StandardCodec().encode(engine::EncodableValue(std::string("cancelable")));
    engine::Messenger(TvEngineGetMessenger(engine))
        .sendWithReply(ExitGuard::kChannel, question, [&answer](std::span<const uint8_t> reply) {
          const auto value = engine::StandardCodec().decode(reply);
          answer = value && value->asString() ? *value->asString() : "(empty)";
        });
  }
};

TEST_F(SyncQuit, StopAndQuitRecordsWhatWasUploadedAndTheNextStartFindsTheRecordAndTheStoreAgreeing) {
  std::vector<LocalObjectEntity> files;
  for (int i = 0; i < kFiles; ++i)
    files.push_back(projectFile(QStringLiteral("f%1").arg(i), QStringLiteral("f%1.jpg").arg(i)));
  putRecord(project.id, files);
  start(project.id);
  // The files after the first four stop moving at their first byte, as on a connection that went slow.
  for (int i = kUploadedBeforeTheClose; i < kFiles; ++i)
    faults().stallUploadsAfter(1, 1, 0, QStringLiteral("projects/%1/f%2").arg(project.id).arg(i).toStdString());

  bloc->add(Event::SyncAllFiles{});
  ASSERT_TRUE(moveTimeUntil([&] { return data().uploadedFiles == kUploadedBeforeTheClose; }));

  std::optional<std::string> answer;
  askToClose(answer);
  ASSERT_TRUE(waitUntil([] { return ExitGuard::instance().question() != nullptr; }, 5s));
  QuitDialog* question = ExitGuard::instance().question();
  EXPECT_EQ(question->question(), "A sync is running: 4 of 8 done. Stop and quit?");
  ASSERT_TRUE(waitUntil([&] { return question->isVisible(); }, 5s));
  testing::pointer::click(question->quitButton());
  ASSERT_TRUE(moveTimeUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, "exit");
  // The answer came once the run had ended: nothing of it runs on.
  EXPECT_FALSE(RunningWork::instance().any());
  // Every file it did not finish says why; one uploaded whose record write was still queued is recorded from its
  // note before the answer.
  const SyncRunResult& result = bloc->lastSyncResult().value();
  EXPECT_EQ(result.files.size(), std::size_t(kFiles));
  for (const SyncFileOutcome& file : result.files) {
    if (file.kind == SyncFileOutcome::Kind::failed) {
      EXPECT_EQ(file.reason, "the sync was stopped");
    }
  }
  EXPECT_TRUE(UnrecordedUploads::instance().noted().empty());

  // The next start: the stores open again, and nothing is left for it to mend.
  cloud_plugins::CloudBackend::instance().closeStores();
  const auto [nodes, objects] = testing::recordAndStore(project.id);
  std::printf("[ next start ] %zu of %d files recorded, %zu objects stored\n", nodes.size(), kFiles, objects.size());
  EXPECT_EQ(nodes.size(), std::size_t(kUploadedBeforeTheClose));
  EXPECT_EQ(objects, nodes);
  EXPECT_TRUE(QDir(UnrecordedUploads::instance().folder()).isEmpty(QDir::Files));
  const UploadSettlement settled = run(UnrecordedUploads::instance().settleLeftOver());
  EXPECT_TRUE(settled.uploads.empty());
}

}  // namespace
}  // namespace tarnovella
