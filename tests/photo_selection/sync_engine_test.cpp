// The sync engine on its own, with a host that records what it is told in place of the state holder: it reaches
// the record, the progress and message sinks and the busy guard only through the host, over the real data layer
// and the cloud stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "features/photo_selection/domain/services/photo_selection_sync.h"
#include "support/photo_selection_bloc_fixture.h"
#include "support/recording_sync_host.h"
#include "support/virtual_time.h"

namespace tarnovella {
namespace {

using testing::remoteFile;
using Kind = SyncFileOutcome::Kind;

// Every id of a remote tree, at any depth.
std::set<QString> idsOf(const std::vector<RemoteObjectEntity>& nodes) {
  std::set<QString> ids;
  for (const RemoteObjectEntity& node : nodes) {
    ids.insert(node.id);
    if (node.children) ids.merge(idsOf(*node.children));
  }
  return ids;
}

using RecordingHost = testing::RecordingSyncHost;

class PhotoSelectionSyncEngine : public testing::PhotoSelectionBlocFixture {
 protected:
  void SetUp() override {
    PhotoSelectionBlocFixture::SetUp();
    if (HasFatalFailure()) return;
    useSyncTestSettings();
  }
  // The engine over the host, with the use cases the program gives it.
  std::unique_ptr<PhotoSelectionSync> engineFor(RecordingHost& host) {
    auto repository = std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>());
    return std::make_unique<PhotoSelectionSync>(
        host, PhotoSelectionSync::Usecases{std::make_shared<UploadRawFileUsecase>(repository),
                                           std::make_shared<CreateRemoteFilesUsecase>(repository),
                                           std::make_shared<DeleteRemoteFilesUsecase>(repository),
                                           std::make_shared<GetPhotoSelectionProjectUsecase>(repository)});
  }
  void finish(QCoro::Task<> task) {
    const auto running = watch(std::move(task));
    testing::VirtualTime time(clock);
    ASSERT_TRUE(time.runUntil([&] { return running.isDone(); })) << "the sync did not end";
  }
};

TEST_F(PhotoSelectionSyncEngine, ASyncThroughARecordingHostRecordsItsFilesAndTellsTheHostItsProgress) {
  putRecord(project.id,
            {projectFile("a", "a.jpg"), projectFolderNode("F", "F", {projectFile("b", "F/b.jpg")}),
             projectFile("done", "done.jpg")},
            {remoteFile("done")});
  RecordingHost host(storedRecord(project.id));
  std::unique_ptr<PhotoSelectionSync> engine = engineFor(host);

  // While the host says a run is under way, the engine starts none and says why.
  {
    const photo_selection::BusyGuard busy = host.beginSync();
    finish(engine->syncAllFiles());
    EXPECT_EQ(host.messages, QStringList{"Another sync is running. Please wait until it ends."});
    EXPECT_FALSE(engine->lastResult());
  }
  host.messages.clear();

  finish(engine->syncAllFiles());
  ASSERT_TRUE(engine->lastResult());
  EXPECT_EQ(engine->lastResult()->count(Kind::synced), 2);
  EXPECT_EQ(host.runningSyncs(), 0);
  // The record in the store and the host's record both hold the two new files, b in its folder.
  const std::set<QString> recorded{"F", "a", "b", "done"};
  EXPECT_EQ(idsOf(*storedRecord(project.id).remoteFiles), recorded);
  EXPECT_EQ(idsOf(*host.record()->remoteFiles), recorded);
  // Its progress went through the host: from 0 to the whole, and the loading ends cleared.
  ASSERT_FALSE(host.progresses.empty());
  EXPECT_EQ(host.progresses.front().progress, 0.0);
  EXPECT_EQ(host.progresses.back().progress, 1.0);
  EXPECT_EQ(host.progresses.back().uploadedFiles, 2);
  ASSERT_FALSE(host.labels.empty());
  EXPECT_EQ(host.labels.back(), std::nullopt);
  EXPECT_GE(host.treeChanges, 1);
  EXPECT_TRUE(host.failures.isEmpty());
  EXPECT_TRUE(host.messages.isEmpty());
}

}  // namespace
}  // namespace tarnovella
