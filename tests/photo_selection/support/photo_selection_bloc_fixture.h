// The photo-selection state holder as the program builds it, on the real data layer and cloud stand-in, for a
// studio signed in with its first project; the project's local folder lies in a home folder of the test's
// own. Waits that go through the clock run in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/subscription.h"
#include "core/bloc/toast_sink.h"
#include "core/cloud/cloud_firestore.h"
#include "core/services/local_storage_service.h"
#include "core/services/performance_settings_service.h"
#include "core/storage/key_value_store.h"
#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"
#include "features/photo_selection/data/repositories/photo_selection_repo_impl.h"
#include "features/photo_selection/presentation/bloc/photo_selection_bloc.h"
#include "features/photo_selection/domain/services/photo_selection_sync_rules.h"
#include "support/image_makers.h"
#include "support/photo_selection_fixture.h"
#include "support/studio_fixture.h"
#include "support/tasks.h"
#include "support/virtual_time.h"

namespace tarnovella {

inline void PrintTo(const PhotoSelectionState& state, std::ostream* os) { *os << state.toString().toStdString(); }

}  // namespace tarnovella

namespace tarnovella::testing {

class PhotoSelectionBlocFixture : public StudioFixture {
 protected:
  using Event = PhotoSelectionEvent;
  using State = PhotoSelectionState;

  void SetUp() override {
    previousHome_ = qgetenv("HOME");
    ASSERT_TRUE(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    StudioFixture::SetUp();
    if (HasFatalFailure()) return;
    previousToasts_ = ToastSink::install([this](const QString& text) { toasts << text; });
    makeBloc();
    projectFolder = LocalStorageService::projectFolderPath(project.id).value_or(QString());
    ASSERT_TRUE(projectFolder.startsWith(home_.path())) << projectFolder.toStdString();
  }
  void TearDown() override {
    subscription.cancel();
    if (bloc) {
      settle();
      bloc->close();
    }
    bloc.reset();
    ToastSink::install(previousToasts_);
    StudioFixture::TearDown();
    if (settings_) PerformanceSettingsService::setInstanceForTesting(nullptr);
    if (fractionSet_) photo_selection::setRandomFractionForTesting({});
    qputenv("HOME", previousHome_);
  }

  // A state holder of its own over the same stores, the one before closed: the program started again (what the
  // one before still held in memory, its queued record writes among them, is gone).
  void startAgain() {
    subscription.cancel();
    if (bloc) bloc->close();
    makeBloc();
  }

  // Performance settings of the test's own, in a preferences file of its own; with `custom`, in the custom mode
  // with those settings. Put back at the end of the test.
  void useOwnPerformanceSettings(std::optional<PerformanceSettings> custom = std::nullopt) {
    ASSERT_TRUE(settingsFolder_.isValid());
    preferences_ = std::make_unique<KeyValueStore>(settingsFolder_.filePath("preferences.json"));
    settings_ = std::make_unique<PerformanceSettingsService>(*preferences_);
    PerformanceSettingsService::setInstanceForTesting(settings_.get());
    if (!custom) return;
    run(settings_->savePerformanceMode(PerformanceMode::custom));
    run(settings_->saveSettings(*custom));
  }
  PerformanceSettingsService& performanceSettings() { return *settings_; }
  // What the sync tests run with: record writes in batches of 4, in preferences of the test's own, and the
  // random part of each retry wait at its middle. Put back at the end of the test.
  void useSyncTestSettings() {
    PerformanceSettings custom;
    custom.batchSize = 4;
    useOwnPerformanceSettings(custom);
    photo_selection::setRandomFractionForTesting([] { return 0.5; });
    fractionSet_ = true;
  }

  // Turns the loop until every handler has ended, in virtual time (VirtualTime::runUntil: retry waits, the flush
  // timer, the one-write-a-second rule pass once nothing else runs).
  void finishMovingTime() {
    VirtualTime time(clock);
    EXPECT_TRUE(time.runUntil([this] { return !bloc || bloc->eventsInFlight() == 0; })) << "a handler did not end";
  }

  // Sends the event and turns the loop until every handler has ended.
  void add(Event event) {
    bloc->add(std::move(event));
    settle();
  }
  void settle() {
    ASSERT_TRUE(waitUntil([this] { return bloc->eventsInFlight() == 0; }, std::chrono::seconds(30)));
    clock.flush();
  }
  void start(const QString& projectId) {
    add(Event::Started{projectId});
    ASSERT_TRUE(bloc->state().is<State::Data>()) << bloc->state().toString().toStdString();
  }

  const State::Data& data() const {
    const State::Data* d = bloc->state().as<State::Data>();
    if (!d) throw std::logic_error("not a data state: " + bloc->state().toString().toStdString());
    return *d;
  }
  // The ids of the open raw folder's children.
  QStringList shownIds() const {
    QStringList ids;
    if (data().rawData && data().rawData->children)
      for (const LocalObjectEntity& node : *data().rawData->children) ids << node.id;
    return ids;
  }

  // Writes the project's record with these trees, as the cloud holds it.
  void putRecord(const QString& projectId, const std::vector<LocalObjectEntity>& raw,
                 const std::vector<RemoteObjectEntity>& remote = {}) {
    CloudList rawMaps, remoteMaps;
    for (const auto& node : raw) rawMaps.push_back(toMap(node));
    for (const auto& node : remote) remoteMaps.push_back(toMap(node));
    auto writing = CloudFirestore::instance()
                       .collection(QStringLiteral("photo_selection"))
                       .doc(projectId)
                       .set(CloudMap{{"id", projectId.toStdString()},
                                     {"name", "Wedding"},
                                     {"pin", "123456"},
                                     {"rawFiles", rawMaps},
                                     {"remoteFiles", remoteMaps}});
    run(std::move(writing));
  }
  PhotoSelectionProjectModel storedRecord(const QString& projectId) {
    auto reading = CloudFirestore::instance().collection(QStringLiteral("photo_selection")).doc(projectId).get();
    return PhotoSelectionProjectModel::fromMap(run(std::move(reading)).data);
  }

  // A small JPEG that the sync's compression opens like any photo.
  static const QByteArray& tinyPhoto() {
    static const QByteArray bytes = encodeImage(gradientImage(16, 12), "JPEG");
    return bytes;
  }
  // A photo file in the project's folder (a small picture unless other bytes are given), and its node.
  LocalObjectEntity projectFile(const QString& id, const QString& relative, const QByteArray& bytes = tinyPhoto()) {
    LocalObjectEntity node = localFile(id, QFileInfo(relative).fileName(), bytes.size());
    node.localFilePath = projectFolder + relative;
    EXPECT_TRUE(writeBytes(node.localFilePath, bytes));
    return node;
  }
  LocalObjectEntity projectFolderNode(const QString& id, const QString& relative,
                                      std::vector<LocalObjectEntity> children) {
    LocalObjectEntity node = localFolder(id, std::move(children));
    node.name = QFileInfo(relative).fileName();
    node.localFilePath = projectFolder + relative;
    QDir().mkpath(node.localFilePath);
    return node;
  }

  QString home() const { return home_.path(); }

  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  VirtualClock clock;
  ScopedClock scopedClock{clock};
  VirtualWallClock wallClock;
  ScopedWallClock scopedWallClock{wallClock};
  std::shared_ptr<PhotoSelectionBloc> bloc;
  std::vector<State> states;
  QStringList toasts;
  Subscription subscription;
  QString projectFolder;  // "<home>/Documents/tarno-vella/projects/<id>/"

 private:
  void makeBloc() {
    auto repository = std::make_shared<PhotoSelectionRepoImpl>(std::make_shared<PhotoSelectionRemoteDatasource>());
    bloc = std::make_shared<PhotoSelectionBloc>(std::make_shared<CreateRawFileReferencesUsecase>(repository),
                                                std::make_shared<DeleteRawFileReferencesUsecase>(repository),
                                                std::make_shared<GetPhotoSelectionProjectUsecase>(repository),
                                                std::make_shared<UploadRawFileUsecase>(repository),
                                                std::make_shared<CreateRemoteFilesUsecase>(repository),
                                                std::make_shared<DeleteRemoteFilesUsecase>(repository));
    subscription = bloc->listen([this](const State& state) { states.push_back(state); });
  }

  QTemporaryDir home_;
  QByteArray previousHome_;
  ToastSink::Handler previousToasts_;
  QTemporaryDir settingsFolder_;
  std::unique_ptr<KeyValueStore> preferences_;
  std::unique_ptr<PerformanceSettingsService> settings_;
  bool fractionSet_ = false;
};

}  // namespace tarnovella::testing
