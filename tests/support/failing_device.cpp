#include "support/failing_device.h"

#include <algorithm>

#include "core/storage/local_file_writer.h"

namespace tarnovella::testing {

FailingDevice::FailingDevice(QIODevice* target, qint64 capacity, QString error)
    : target_(target), capacity_(capacity), error_(std::move(error)) {
  open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 FailingDevice::writeData(const char* data, qint64 size) {
  const qint64 room = std::max<qint64>(0, capacity_ - taken_);
  if (room == 0 && size > 0) {
    setErrorString(error_);
    return -1;
  }
  const qint64 n = std::min(room, size);
  if (target_) {
    const qint64 written = target_->write(data, n);
    if (written < 0) {
      setErrorString(target_->errorString());
      return -1;
    }
    taken_ += written;
    return written;
  }
  taken_ += n;
  return n;
}

FailingDisk FailingDisk::full(QString pathPart) {
  return FailingDisk(0, QString::fromLatin1(FailingDevice::kDiskFull), std::move(pathPart));
}

FailingDisk FailingDisk::failingAfter(qint64 bytes, QString pathPart) {
  return FailingDisk(bytes, QString::fromLatin1(FailingDevice::kIoError), std::move(pathPart));
}

FailingDisk::FailingDisk(qint64 capacity, QString error, QString pathPart) {
  LocalFileWriter::setDeviceWrapperForTesting([capacity, error, pathPart, caught = caught_](
                                                  const QString& path, QIODevice& file) -> std::unique_ptr<QIODevice> {
    if (!pathPart.isEmpty() && !path.contains(pathPart)) return nullptr;
    ++*caught;
    return std::make_unique<FailingDevice>(&file, capacity, error);
  });
}

FailingDisk::~FailingDisk() { LocalFileWriter::setDeviceWrapperForTesting({}); }

}  // namespace tarnovella::testing
