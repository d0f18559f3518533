// A local disk that fails, for the write paths of the application (everything it writes goes through
// LocalFileWriter): full from the first byte, or failing after some bytes of every file.
//
//   const FailingDisk disk = FailingDisk::full();
//   EXPECT_THROW(store.setString("k", "v"), KeyValueStoreError);  // and the earlier file is unchanged
#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

namespace tarnovella::testing {

// Takes `capacity` bytes, passing them on to `target` when there is one, then fails every write with
// `error`.
class FailingDevice final : public QIODevice {
 public:
  static constexpr const char* kDiskFull = "No space left on device";
  static constexpr const char* kIoError = "Input/output error";

  FailingDevice(QIODevice* target, qint64 capacity, QString error = QString::fromLatin1(kDiskFull));

  qint64 taken() const { return taken_; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  QIODevice* target_;
  qint64 capacity_;
  qint64 taken_ = 0;
  QString error_;
};

// While alive, every file the application writes is written through a FailingDevice; with `pathPart`,
// only the files whose path holds that text. One at a time.
class FailingDisk final {
 public:
  // Nothing can be written: "No space left on device" at the first byte.
  static FailingDisk full(QString pathPart = {});
  // Every file takes `bytes` bytes, then fails with "Input/output error".
  static FailingDisk failingAfter(qint64 bytes, QString pathPart = {});

  FailingDisk(qint64 capacity, QString error, QString pathPart);
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;
  ~FailingDisk();

  // How many files were written through it: a test that expects a failure checks this is not 0, so a write
  // path that bypasses the writer shows.
  int filesCaught() const { return *caught_; }

 private:
  std::shared_ptr<std::atomic<int>> caught_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tarnovella::testing
