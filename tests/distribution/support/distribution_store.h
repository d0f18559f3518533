// The distribution data source and repository on the real cloud stand-in, in virtual time: the cloud answers
// in real time while virtual time stands still; a test runs a flow to its end with finish() (in virtual time, as
// every test does), or steps it from one wait to the next to check each (nextWait, advanceToNextTimer) once the
// cloud has answered (settle, logged).
#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/clock.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/distribution/data/repositories/distribution_repository_impl.h"
#include "support/cloud_channel_fixture.h"
#include "support/distribution_samples.h"
#include "support/tasks.h"
#include "support/virtual_time.h"

namespace tarnovella::testing {

inline constexpr qint64 kMiB = 1'048'576;

class DistributionStore : public CloudChannelFixture {
 protected:
  void SetUp() override {
    CloudChannelFixture::SetUp();
    db = std::make_unique<CloudFirestore>(messenger);
    store = std::make_unique<CloudStorage>(messenger);
    datasource = std::make_shared<DistributionRemoteDatasource>(db.get(), store.get(), QStringLiteral("test-bucket"));
    repository = std::make_shared<DistributionRepositoryImpl>(datasource);
    putDistribution(distributionRecord("d1", "p1"));
  }
  void TearDown() override {
    EXPECT_TRUE(DistributionRemoteDatasource::activeUploadTasks().empty()) << "an upload was left running";
    repository.reset();
    datasource.reset();
    store.reset();
    db.reset();
    CloudChannelFixture::TearDown();
  }

  // --- the stored side ---

  void putDistribution(const DistributionModel& distribution) {
    run(db->doc("distributions/" + distribution.id).set(distribution.toMap()));
  }
  DocumentSnapshot document(const QString& id = QStringLiteral("d1")) {
    return run(db->doc("distributions/" + id).get());
  }
  std::vector<QString> photoIds(const QString& id = QStringLiteral("d1")) {
    std::vector<QString> ids;
    const DocumentSnapshot stored = document(id);
    const CloudValue* photos = stored.get(QStringLiteral("photos"));
    for (const CloudValue& element : std::get<CloudList>(*photos))
      ids.push_back(QString::fromStdString(*std::get<CloudMap>(element).lookup(CloudValue("id"))->asString()));
    return ids;
  }
  // Every object under the folder, sub-folders included, by path.
  std::vector<QString> objectsUnder(const QString& folder) {
    std::vector<QString> paths;
    const StorageListResult listed = run(store->ref(folder).listAll());
    for (const StorageReference& item : listed.items) paths.push_back(item.fullPath());
    for (const StorageReference& prefix : listed.prefixes) {
      for (const QString& path : objectsUnder(prefix.fullPath())) paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // --- photos ---

  // A file of `bytes` bytes: sparse (no disk written) unless `content` is given.
  QString photoFile(const QString& name, qint64 bytes, const QByteArray& content = {}) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (!content.isEmpty()) file.write(content);
    file.resize(bytes);
    return path;
  }
  // A photo data map by the repository's key table, for a 100 KB file of its own.
  PhotoDataMap photoData(const QString& id, int faceCount = -1) {
    const QString name = id + QStringLiteral(".jpg");
    PhotoDataMap photo{{"id", id},
                       {"name", name},
                       {"file", LocalFile{photoFile(name, 100'000, QByteArrayLiteral("\xff\xd8\xff"))}},
                       {"thumbnailBytes", QByteArrayLiteral("thumbnail of ") + id.toUtf8()},
                       {"size", qint64(100'000)},
                       {"mimeType", QStringLiteral("image/jpeg")},
                       {"metadata", photoMetadata(name)}};
    if (faceCount >= 0) {
      auto [boxes, vectors] = faces(faceCount);
      photo.set("faceDetections", boxes);
      photo.set("faceEmbeddings", vectors);
    }
    return photo;
  }

  // --- running uploads ---

  // The id of the task the table holds for the photo; 0 when none.
  static quint64 runningTask(const QString& photoId) {
    const auto tasks = DistributionRemoteDatasource::activeUploadTasks();
    const auto entry = tasks.find(photoId);
    return entry == tasks.end() ? 0 : entry->second.id();
  }
  // Waits (in real time) until the table holds a task for the photo other than `previous`; gives its id.
  quint64 nextUpload(const QString& photoId, quint64 previous = 0) {
    quint64 id = 0;
    EXPECT_TRUE(waitUntil([&] {
      clock.flush();
      id = runningTask(photoId);
      return id != 0 && id != previous;
    })) << "no new upload of "
        << photoId.toStdString();
    return id;
  }

  // --- time ---

  // Lets the cloud answer (real time, virtual time still) until `done`.
  bool settle(const std::function<bool()>& done) {
    return waitUntil([&] {
      clock.flush();
      return done();
    });
  }
  // Waits for a log line beginning with `prefix` beyond the `count` seen before.
  bool logged(const QString& prefix, int count = 1) {
    return settle([&] { return linesStartingWith(prefix) >= count; });
  }
  int linesStartingWith(const QString& prefix) const {
    return int(std::count_if(log.lines().begin(), log.lines().end(),
                             [&](const QString& line) { return line.startsWith(prefix); }));
  }
  // The time to the next timer, which is where the flow waits now.
  std::chrono::milliseconds nextWait() const {
    const auto due = clock.nextDueMs();
    return std::chrono::milliseconds(due ? *due - clock.nowMs() : -1);
  }
  // Moves virtual time to the next timer and lets it fire.
  std::chrono::milliseconds advanceToNextTimer() {
    const auto wait = nextWait();
    if (wait.count() >= 0) clock.advance(wait);
    return wait;
  }

  // Runs the watched task to its end in virtual time (VirtualTime::runUntil: the clock moves to its next timer
  // whenever nothing else runs); gives the waits it moved by, in order.
  template <typename T>
  std::vector<std::chrono::milliseconds> finish(const TaskWatch<T>& watched) {
    std::vector<std::chrono::milliseconds> waits;
    qint64 last = clock.nowMs();
    const bool ended = time.runUntil([&] {
      if (clock.nowMs() != last) waits.emplace_back(clock.nowMs() - std::exchange(last, clock.nowMs()));
      return watched.isDone();
    });
    EXPECT_TRUE(ended) << "the flow neither ended nor waited";
    return waits;
  }

  VirtualClock clock;
  ScopedClock scopedClock{clock};
  VirtualTime time{clock};
  DevLogCapture log;
  std::unique_ptr<CloudFirestore> db;
  std::unique_ptr<CloudStorage> store;
  std::shared_ptr<DistributionRemoteDatasource> datasource;
  std::shared_ptr<DistributionRepositoryImpl> repository;
};

}  // namespace tarnovella::testing
