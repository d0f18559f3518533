#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <set>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include <QDir>
#include <QFile>

using namespace tarnovella::cloud;

namespace {

// Starts the writer, kills it with SIGKILL at the chosen moment and reports what the store holds afterwards.
struct Outcome {
  size_t documents = 0;
  std::set<int64_t> batches;
};

Outcome killWriter(const QString& folder, int stopInBatch, int commitsBeforeKill) {
  QProcess child;
  child.start(TV_CLOUD_CRASH_HELPER, {folder, QString::number(stopInBatch)});
  EXPECT_TRUE(child.waitForStarted());
  QByteArray seen;
  const QByteArray awaited =
      stopInBatch > 0 ? QByteArray("mid ") : "committed " + QByteArray::number(commitsBeforeKill);
  while (!seen.contains(awaited)) {
    if (!child.waitForReadyRead(30000)) {
      ADD_FAILURE() << "the writer stopped early: " << child.readAllStandardError().toStdString();
      break;
    }
    seen += child.readAllStandardOutput();
  }
  if (stopInBatch == 0) QThread::usleep(QRandomGenerator::global()->bounded(20000));
  child.kill();  // SIGKILL: no clean-up of any kind
  child.waitForFinished();

  EmbeddedDocumentStore::Options options;
  options.folder = folder.toStdString();
  auto store = EmbeddedDocumentStore::open(options);
  EXPECT_TRUE(store);
  Outcome out;
  if (!store) return out;
  const auto docs = (*store)->queryNow(Query{CollectionPath::parse("batches").value(), {}, {}, {}});
  EXPECT_TRUE(docs);
  out.documents = docs->size();
  for (const auto& d : *docs) out.batches.insert(*d.data.find("batch")->get<int64_t>());
  return out;
}

}  // namespace

TEST(CloudCrash, KilledInTheMiddleOfABatchLeavesAllOrNone) {
  {
    QTemporaryDir dir;
    const Outcome first = killWriter(dir.path(), 1, 0);  // killed inside the very first batch
    EXPECT_EQ(first.documents, 0u);
  }
  {
    QTemporaryDir dir;
    const Outcome third = killWriter(dir.path(), 3, 0);  // batches 1 and 2 were committed
    EXPECT_EQ(third.documents, 500u);
    EXPECT_EQ(third.batches, (std::set<int64_t>{2}));
  }
  for (int round = 0; round < 3; ++round) {
    QTemporaryDir dir;
    const Outcome any = killWriter(dir.path(), 0, 2);  // killed at a random moment
    EXPECT_EQ(any.documents, 500u);
    EXPECT_EQ(any.batches.size(), 1u);
    EXPECT_GE(*any.batches.begin(), 2);
  }
}

TEST(CloudCrash, KilledWhileOverwritingAnObjectLeavesTheOldOrTheNewOne) {
  for (int round = 0; round < 3; ++round) {
    QTemporaryDir dir;
    QProcess child;
    child.start(TV_CLOUD_CRASH_HELPER, {dir.path(), "objects"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray seen;
    while (!seen.contains("uploaded 2")) {
      ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
      seen += child.readAllStandardOutput();
    }
    QThread::usleep(QRandomGenerator::global()->bounded(30000));
    child.kill();
    child.waitForFinished();

    EmbeddedObjectStore::Options options;
    options.folder = dir.path().toStdString();
    auto store = EmbeddedObjectStore::open(options);
    ASSERT_TRUE(store);
    const auto meta = (*store)->metadataNow("a/obj");
    ASSERT_TRUE(meta);
    const auto served = (*store)->lookupForServing("a/obj");
    ASSERT_TRUE(served);
    QFile file(QString::fromStdString(served->file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 2 * 1024 * 1024);
    EXPECT_TRUE(bytes == QByteArray(bytes.size(), 'a') || bytes == QByteArray(bytes.size(), 'b'));
    EXPECT_EQ(meta->size, bytes.size());
    // Reopening cleared what the crash left: one stored file, nothing half-written.
    EXPECT_EQ(QDir(dir.path() + "/objects").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(dir.path() + "/incoming").isEmpty());
  }
}
