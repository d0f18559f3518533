#include "core/storage/local_file_writer.h"

#include <QIODevice>
#include <QMutex>
#include <QSaveFile>

namespace tarnovella {

namespace {

QMutex& wrapperMutex() {
  static QMutex mutex;
  return mutex;
}

LocalFileWriter::DeviceWrapper& wrapperSlot() {
  static LocalFileWriter::DeviceWrapper wrapper;
  return wrapper;
}

LocalFileWriter::DeviceWrapper currentWrapper() {
  QMutexLocker lock(&wrapperMutex());
  return wrapperSlot();
}

}  // namespace

void LocalFileWriter::setDeviceWrapperForTesting(DeviceWrapper wrapper) {
  QMutexLocker lock(&wrapperMutex());
  wrapperSlot() = std::move(wrapper);
}

LocalFileWriter::LocalFileWriter(QString path) : path_(std::move(path)) {}

LocalFileWriter::~LocalFileWriter() { cancel(); }

bool LocalFileWriter::fail(const QString& error) {
  failed_ = true;
  error_ = error.isEmpty() ? QStringLiteral("Unknown error") : error;
  if (file_) file_->cancelWriting();
  return false;
}

bool LocalFileWriter::open(std::optional<QFileDevice::Permissions> permissions) {
  file_ = std::make_unique<QSaveFile>(path_);
  failed_ = false;
  error_.clear();
  if (!file_->open(QIODevice::WriteOnly)) return fail(file_->errorString());
  if (permissions && !file_->setPermissions(*permissions)) return fail(file_->errorString());
  sink_ = file_.get();
  if (const auto wrapper = currentWrapper()) {
    wrapped_ = wrapper(path_, *file_);
    if (wrapped_) sink_ = wrapped_.get();
  }
  return true;
}

bool LocalFileWriter::write(const char* data, qint64 size) {
  if (failed_ || !sink_) return false;
  qint64 done = 0;
  while (done < size) {
    const qint64 n = sink_->write(data + done, size - done);
    if (n <= 0) return fail(sink_->errorString());
    done += n;
  }
  return true;
}

bool LocalFileWriter::write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }

bool LocalFileWriter::commit() {
  if (!file_ || !sink_) return fail(QStringLiteral("The file was not opened"));
  if (failed_) {
    // The temporary file goes; the earlier file stays.
    file_->commit();
    file_.reset();
    return false;
  }
  wrapped_.reset();
  sink_ = nullptr;
  const bool ok = file_->commit();
  if (!ok) error_ = file_->errorString();
  file_.reset();
  return ok;
}

void LocalFileWriter::cancel() {
  wrapped_.reset();
  sink_ = nullptr;
  if (!file_) return;
  file_->cancelWriting();
  file_->commit();
  file_.reset();
}

}  // namespace tarnovella
