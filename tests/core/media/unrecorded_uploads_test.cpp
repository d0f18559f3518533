// The notes of unrecorded uploads: what a run hands over survives its process, each note is settled by its
// kind's settler once, and what a settler could not settle stays for the next try.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/services/unrecorded_uploads.h"
#include "core/storage/local_file_writer.h"
#include "support/failing_device.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::run;
using Outcome = SettledUpload::Outcome;
using Settle = UnrecordedUploads::Settle;

// A settler that answers each note by its "answer" detail and remembers what it was asked.
struct ScriptedSettler {
  std::vector<std::pair<std::vector<QString>, Settle>> calls;

  UnrecordedUploads::Settler settler() {
    return [this](std::vector<UnrecordedUpload> uploads, Settle how) -> QCoro::Task<std::vector<SettledUpload>> {
      std::vector<QString> ids;
      std::vector<SettledUpload> settled;
      for (const UnrecordedUpload& upload : uploads) {
        ids.push_back(upload.id);
        const CloudValue* answer = upload.details.lookup("answer");
        const std::string text = answer && answer->asString() ? *answer->asString() : std::string();
        const Outcome outcome = text == "recorded"  ? Outcome::recorded
                                : text == "removed" ? Outcome::removed
                                                    : Outcome::kept;
        if (text != "silent") settled.push_back(SettledUpload{upload.id, outcome, QStringLiteral("scripted")});
      }
      calls.emplace_back(ids, how);
      co_return settled;
    };
  }
};

CloudMap answer(const char* text) { return CloudMap{{"answer", text}}; }

int filesIn(const QString& folder) { return int(QDir(folder).entryList(QDir::Files).size()); }

// While alive, the next file written through the application's writer is held in its first write until
// `letGo`, as a slow disk holds one write; the others pass.
class HeldWrite final {
 public:
  HeldWrite() {
    LocalFileWriter::setDeviceWrapperForTesting([gate = gate_](const QString&, QIODevice& file) {
      std::unique_ptr<QIODevice> device;
      if (!gate->armed) return device;
      gate->armed = false;
      device = std::make_unique<Device>(file, gate);
      return device;
    });
  }
  ~HeldWrite() {
    letGo();
    LocalFileWriter::setDeviceWrapperForTesting({});
  }
  bool holding() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->holding;
  }
  void letGo() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->opened.notify_all();
  }

 private:
  struct Gate {
    std::atomic<bool> armed = true;
    mutable std::mutex mutex;
    std::condition_variable opened;
    bool holding = false;
    bool open = false;
  };
  class Device final : public QIODevice {
   public:
    Device(QIODevice& file, std::shared_ptr<Gate> gate) : file_(file), gate_(std::move(gate)) {
      open(QIODevice::WriteOnly);
    }

   protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
      std::unique_lock lock(gate_->mutex);
      gate_->holding = true;
      gate_->opened.wait(lock, [this] { return gate_->open; });
      return file_.write(data, size);
    }

   private:
    QIODevice& file_;
    std::shared_ptr<Gate> gate_;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST(UnrecordedUploads, WhatARunNotedIsOnDiskForTheNextProcessAndEachNoteIsSettledOnceByItsKind) {
  QTemporaryDir dir;
  ScriptedSettler photos, pages;
  std::map<QString, QString> ids;
  {
    UnrecordedUploads first(dir.path());
    for (const char* name : {"recorded", "removed", "kept", "silent"})
      ids[name] = run(first.note("photo", "p1", {QStringLiteral("projects/p1/%1").arg(name)}, answer("kept")));
    // What a run learns after the note replaces it; what committed goes.
    for (const char* name : {"recorded", "removed", "kept", "silent"}) first.amend(ids[name], answer(name));
    const QString committed = run(first.note("photo", "p1", {"projects/p1/c"}, answer("recorded")));
    first.forget(committed);
    ids["page"] = run(first.note("page", "p2", {"albums/a/p", "albums/a/t"}, answer("removed")));
    run(first.idle());
    EXPECT_EQ(filesIn(dir.path()), 5);
  }  // the process ends: nothing was settled

  UnrecordedUploads next(dir.path());
  next.setSettler("photo", photos.settler());
  next.setSettler("page", pages.settler());
  const UploadSettlement settled = run(next.settleLeftOver());
  EXPECT_EQ(settled.recorded, 1);
  EXPECT_EQ(settled.removed, 2);
  EXPECT_EQ(settled.kept, 2);  // "kept", and "silent", which its settler left out
  EXPECT_EQ(settled.find(ids["silent"])->outcome, Outcome::kept);
  ASSERT_EQ(photos.calls.size(), 1u);
  EXPECT_EQ(photos.calls[0].first.size(), 4u);
  EXPECT_EQ(photos.calls[0].second, Settle::recordWherePossible);
  ASSERT_EQ(pages.calls.size(), 1u);
  const std::vector<UnrecordedUpload> left = next.noted();
  ASSERT_EQ(left.size(), 2u);
  run(next.idle());
  EXPECT_EQ(filesIn(dir.path()), 2);

  // The kept ones are tried again, for their kind and project only when asked so.
  run(next.settleLeftOver("page"));
  EXPECT_EQ(photos.calls.size(), 1u);
  run(next.settleLeftOver("photo", "p1"));
  EXPECT_EQ(photos.calls.size(), 2u);
  EXPECT_EQ(photos.calls[1].first.size(), 2u);
}

TEST(UnrecordedUploads, ARunSettlesOnlyItsOwnNotesAndTheyAreNotLeftOverWhileItHoldsThem) {
  QTemporaryDir dir;
  UnrecordedUploads uploads(dir.path());
  ScriptedSettler settler;
  uploads.setSettler("photo", settler.settler());
  const QString mine = run(uploads.note("photo", "p1", {"projects/p1/a"}, answer("removed")));
  const QString other = run(uploads.note("photo", "p1", {"projects/p1/b"}, answer("removed")));
  // A run still holds them: a next try leaves them alone.
  EXPECT_EQ(run(uploads.settleLeftOver()).uploads.size(), 0u);
  const UploadSettlement settled = run(uploads.settle({mine, QStringLiteral("not-a-note")}));
  ASSERT_EQ(settled.uploads.size(), 1u);
  EXPECT_EQ(settled.uploads[0].id, mine);
  EXPECT_EQ(settler.calls[0].second, Settle::removeUnlessRecorded);
  ASSERT_EQ(uploads.noted().size(), 1u);
  EXPECT_EQ(uploads.noted()[0].id, other);
}

TEST(UnrecordedUploads, ANoteIsOnDiskWithoutWaitingForTheStepsOfOtherNotes) {
  QTemporaryDir dir;
  UnrecordedUploads uploads(dir.path());
  const QString first = run(uploads.note("photo", "p1", {"projects/p1/a"}, answer("kept")));
  HeldWrite slowDisk;
  // The first note's amend is held on the disk; the next upload's note goes to the disk beside it.
  uploads.amend(first, answer("recorded"));
  ASSERT_TRUE(testing::waitUntil([&] { return slowDisk.holding(); }, testing::kSuiteTimeout));
  QCoro::Task<QString> noting = uploads.note("photo", "p1", {"projects/p1/b"}, answer("kept"));
  ASSERT_TRUE(testing::waitUntil([&] { return noting.isReady(); }, testing::kSuiteTimeout));
  const QString second = run(std::move(noting));
  EXPECT_TRUE(QFile::exists(dir.filePath(second + ".json")));

  slowDisk.letGo();
  run(uploads.idle());
  UnrecordedUploads next(dir.path());
  ScriptedSettler settler;
  next.setSettler("photo", settler.settler());
  const UploadSettlement settled = run(next.settleLeftOver());
  EXPECT_EQ(settled.find(first)->outcome, Outcome::recorded);  // the amend reached the disk too
  EXPECT_EQ(settled.find(second)->outcome, Outcome::kept);
}

TEST(UnrecordedUploads, ANoteWithoutASettlerIsKeptAndOneTheDiskRefusedIsStillSettledByThisProcess) {
  QTemporaryDir dir;
  UnrecordedUploads uploads(dir.path());
  const QString unknown = run(uploads.note("nobody", "p1", {"x"}, {}));
  EXPECT_EQ(run(uploads.settle({unknown})).kept, 1);

  ScriptedSettler settler;
  uploads.setSettler("photo", settler.settler());
  QString refused;
  {
    testing::FailingDisk disk = testing::FailingDisk::full();
    refused = run(uploads.note("photo", "p1", {"projects/p1/a"}, answer("removed")));
    run(uploads.idle());
  }
  EXPECT_EQ(filesIn(dir.path()), 1);  // only the note of the kind nobody settles
  EXPECT_EQ(run(uploads.settle({refused})).removed, 1);
}

}  // namespace
}  // namespace tarnovella
