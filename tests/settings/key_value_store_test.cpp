// The local key-value store: prefix, owner-only file, damaged files kept aside, concurrent writers.
#include "core/storage/key_value_store.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace tarnovella {
namespace {

// Checks KeyValueStore by what it leaves on disk as well as by what it reads back. A new temporary
// folder serves each test, and path() points into a subfolder that is not there yet, so the first
// write has to create both folder and file. The fixture's helpers go past the store to the raw
// JSON and to the copies set aside, and writeRaw plants damage. Threads and then separate
// processes write to one file at the same time, and the number of keys in it shows whether a write
// was lost.
int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  // The mask drops the file type bits: 0100600 for a regular file becomes 0600. The -1 above
  // matches no mode, so a missing file fails the comparison.
  return int(info.st_mode & 0777);
}

class KeyValueStoreTest : public ::testing::Test {
 protected:
  QString path() const { return dir.filePath(QStringLiteral("Tarnovella/preferences.json")); }
  nlohmann::json fileJson() const {
    QFile f(path());
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return nlohmann::json::parse(f.readAll().toStdString());
  }
  // QFile does not create folders, so a store must have written once before this is called. A
  // failed ASSERT_TRUE leaves only this helper, not the test that called it.
  void writeRaw(const QByteArray& bytes) const {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QStringList backups() const {
    return QDir(QFileInfo(path()).absolutePath())
        .entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
  }

  QTemporaryDir dir;
};

TEST_F(KeyValueStoreTest, PrefixedKeysInAnOwnerOnlyFile) {
  KeyValueStore store(path());
  EXPECT_FALSE(store.getString(QStringLiteral("stored_user")));
  EXPECT_FALSE(QFileInfo::exists(path())) << "reading must not create the file";

  store.setString(QStringLiteral("stored_user"), QStringLiteral("{\"name\":\"Zoë\"}"));
  store.setString(QStringLiteral("performance_mode"), QStringLiteral("high"));
  EXPECT_EQ(store.getString(QStringLiteral("stored_user")), QStringLiteral("{\"name\":\"Zoë\"}"));
  EXPECT_TRUE(store.contains(QStringLiteral("performance_mode")));

  const auto json = fileJson();
  // Parsed values are compared, so key order and spacing in the file do not matter, while the
  // "tv." prefix does.
  EXPECT_EQ(json, nlohmann::json::parse(R"({"tv.stored_user":"{\"name\":\"Zoë\"}","tv.performance_mode":"high"})"));
  EXPECT_EQ(modeOf(path()), 0600);
  EXPECT_EQ(modeOf(QFileInfo(path()).absolutePath()), 0700);

  store.remove(QStringLiteral("stored_user"));
  EXPECT_FALSE(store.getString(QStringLiteral("stored_user")));
  EXPECT_FALSE(store.contains(QStringLiteral("stored_user")));
  EXPECT_EQ(store.getString(QStringLiteral("performance_mode")), QStringLiteral("high"));
  // Removing an absent key must not throw; an exception would fail the test without a further
  // check.
  store.remove(QStringLiteral("never_there"));
  // Keys of the file without our prefix are not ours.
  EXPECT_FALSE(store.contains(QStringLiteral("tv.performance_mode")));
}

TEST_F(KeyValueStoreTest, DamagedFileReadsEmptyAndIsKeptAside) {
  KeyValueStore store(path());
  store.setString(QStringLiteral("stored_user"), QStringLiteral("someone"));
  QFile f(path());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray full = f.readAll();
  f.close();

  // The last two are valid JSON but not objects, so a parse that succeeds is not enough to accept
  // a file. An empty file counts as damaged as well.
  for (const QByteArray& bad :
       {full.left(full.size() / 2), QByteArray(), QByteArray("[\"tv.a\"]"), QByteArray("\"text\"")}) {
    writeRaw(bad);
    // Copies pile up over the loop, so each pass expects one more than before, not exactly one.
    const int before = int(backups().size());
    EXPECT_FALSE(store.getString(QStringLiteral("stored_user"))) << bad.constData();
    const QStringList kept = backups();
    ASSERT_EQ(kept.size(), before + 1) << bad.constData();
    // entryList sorts by name, so last() is the newest copy only as long as newer copies get names
    // that sort later.
    QFile backup(QFileInfo(path()).absolutePath() + QLatin1Char('/') + kept.last());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), bad);
    // The store goes on working from empty.
    store.setString(QStringLiteral("stored_user"), QStringLiteral("again"));
    EXPECT_EQ(store.getString(QStringLiteral("stored_user")), QStringLiteral("again"));
  }
}

TEST_F(KeyValueStoreTest, ConcurrentWritersKeepEveryKey) {
  constexpr int kWriters = 4;
  constexpr int kKeys = 25;
  KeyValueStore shared(path());
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop changes it while the thread runs. The other captures are
    // references, which hold because the threads are joined before the test ends.
    writers.emplace_back([&, w] {
      // Even writers share one instance; odd ones have their own.
      KeyValueStore own(path());
      KeyValueStore& store = (w % 2 == 0) ? shared : own;
      for (int k = 0; k < kKeys; ++k) store.setString(QStringLiteral("w%1_k%2").arg(w).arg(k), QString::number(k));
    });
  }
  for (auto& t : writers) t.join();

  const auto json = fileJson();
  // No two writers use the same key, so 4 * 25 must give 100. A writer that saved an outdated
  // picture of the file would drop others' keys and leave fewer.
  EXPECT_EQ(json.size(), std::size_t(kWriters * kKeys));
  KeyValueStore reader(path());
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(reader.getString(QStringLiteral("w%1_k%2").arg(w).arg(k)), QString::number(k));
  EXPECT_TRUE(backups().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral(".lock")));
}

TEST_F(KeyValueStoreTest, ConcurrentProcessesKeepEveryKey) {
  std::vector<std::unique_ptr<QProcess>> children;
  for (const QString& tag : {QStringLiteral("p1"), QStringLiteral("p2")}) {
    auto child = std::make_unique<QProcess>();
    // The children start before this process writes its own keys, so that the three can overlap.
    // Each child gets the path and its tag, and exits with 1 if the store throws.
    child->start(QStringLiteral(TV_KV_WRITER), {path(), tag});
    ASSERT_TRUE(child->waitForStarted());
    children.push_back(std::move(child));
  }
  KeyValueStore store(path());
  for (int k = 0; k < 20; ++k) store.setString(QStringLiteral("p0_k%1").arg(k), QString::number(k));
  for (auto& child : children) {
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
  }
  // Three writers with 20 keys each: 60.
  EXPECT_EQ(fileJson().size(), std::size_t(60));
  for (const char* tag : {"p0", "p1", "p2"})
    EXPECT_EQ(store.getString(QStringLiteral("%1_k19").arg(QLatin1String(tag))), QStringLiteral("19")) << tag;
}

TEST_F(KeyValueStoreTest, DefaultFileLivesInTheUsersDataFolder) {
  // GenericDataLocation holds no application name, so the expected path does not depend on what
  // the test program is called.
  EXPECT_EQ(KeyValueStore::defaultFilePath(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                                  QStringLiteral("/Tarnovella/Tarnovella/preferences.json"));
}

}  // namespace
}  // namespace tarnovella
