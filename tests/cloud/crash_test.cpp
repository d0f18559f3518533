#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <set>

#include <QDir>
#include <QFile>

#include "cloud_test_util.h"
#include "document_indexes.h"
#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"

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
    (*store)->awaitSweep();
    EXPECT_EQ(QDir(dir.path() + "/objects").entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(QDir(dir.path() + "/incoming").isEmpty());
  }
}

TEST(CloudCrash, KilledWhileIndexingReopensAndFinishes) {
  // A store as the previous version left it: documents and no index.
  QTemporaryDir dir;
  constexpr int kDocuments = 20'000;
  {
    tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
    stored.exec("BEGIN");
    for (int i = 0; i < kDocuments; ++i)
      stored.put("photos", "p" + std::to_string(i), Map{{"kind", i % 2 ? "a" : "b"}, {"n", (i * 7919) % kDocuments}});
    stored.exec("COMMIT");
  }
  QProcess child;
  child.start(TV_CLOUD_CRASH_HELPER, {dir.path(), "index"});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray seen;
  while (!seen.contains("indexed ")) {
    ASSERT_TRUE(child.waitForReadyRead(30000)) << child.readAllStandardError().toStdString();
    seen += child.readAllStandardOutput();
  }
  child.kill();
  child.waitForFinished();
  {
    tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
    EXPECT_EQ(stored.number("SELECT ready FROM index_definitions"), 0);
    // The first step, committed.
    EXPECT_EQ(stored.number("SELECT COUNT(*) FROM index_entries"),
              tarnovella::cloud::detail::DocumentIndexes::kBuildStep);
  }

  // Reopened, the store answers at once, reading the collection through while the build goes on in the
  // background from where it stopped; it says how far it is.
  tarnovella::cloud::testing::CapturedLog log;
  EmbeddedDocumentStore::Options options;
  options.folder = dir.path().toStdString();
  auto store = EmbeddedDocumentStore::open(options);
  ASSERT_TRUE(store);
  tarnovella::cloud::testing::Answer<Result<std::vector<DocumentSnapshot>>> answer;
  const Query q{CollectionPath::parse("photos").value(),
                {{FieldPath::parse("kind").value(), FilterOp::Equal, "a"}},
                {{FieldPath::parse("n").value(), true}},
                3};
  (*store)->runQuery(q, answer.callback());
  const auto docs = answer.wait();
  ASSERT_TRUE(docs);
  std::vector<int64_t> ns;
  for (const auto& d : *docs) ns.push_back(*d.data.find("n")->get<int64_t>());
  // n runs over every number below 20,000 once; the odd documents hold the odd ones (7919 is odd).
  EXPECT_EQ(ns, (std::vector<int64_t>{19'999, 19'997, 19'995}));
  ASSERT_TRUE((*store)->finishIndexBuildsNow());
  EXPECT_FALSE(log.matching("left from an earlier run").empty());
  EXPECT_FALSE(log.matching("of 15000 documents").empty());
  store->reset();
  tarnovella::cloud::testing::StoredDocuments stored(dir.path().toStdString());
  EXPECT_EQ(stored.number("SELECT ready FROM index_definitions"), 1);
  EXPECT_EQ(stored.number("SELECT COUNT(*) FROM index_entries"), kDocuments);
}

// A remote file store that a process closes only after its application object has gone (left to the process's
// end) still closes: its network thread no longer hears anything posted to it then.
TEST(CloudCrash, ARemoteFileStoreClosedAfterTheApplicationObjectStillCloses) {
  QProcess child;
  child.start(TV_CLOUD_CRASH_HELPER, {QDir::tempPath(), "after-application"});
  ASSERT_TRUE(child.waitForStarted());
  const bool ended = child.waitForFinished(60000);
  if (!ended) child.kill();
  ASSERT_TRUE(ended) << "the store's close hung";
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  EXPECT_EQ(child.readAllStandardOutput(), "closed\n");
}
