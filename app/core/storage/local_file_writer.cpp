/*
 * Builds a file's new content in a temporary file in the target's own folder and gives it the
 * target's name at the end. The calls must come in the order open, write as often as needed,
 * commit; a failing step goes through fail, after which write and commit return false until open
 * is called again. Bytes travel through sink_, which is the temporary file itself or the device
 * that a process-wide, mutex-guarded wrapper laid over it.
 */
#include "core/storage/local_file_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMutex>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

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

// Returns a copy, so the mutex is free again before the wrapper runs.
LocalFileWriter::DeviceWrapper currentWrapper() {
  QMutexLocker lock(&wrapperMutex());
  return wrapperSlot();
}

}  // namespace

// Takes effect at the next open; a writer already open keeps its sink.
void LocalFileWriter::setDeviceWrapperForTesting(DeviceWrapper wrapper) {
  QMutexLocker lock(&wrapperMutex());
  wrapperSlot() = std::move(wrapper);
}

bool isDiskFailure(int errorCode) {
#ifdef Q_OS_UNIX
  switch (errorCode) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
    case ENOMEM:
    case EBADF: return true;
    default: return false;
  }
#else
  Q_UNUSED(errorCode);
  return false;
#endif
}

LocalFileWriter::LocalFileWriter(QString path) : path_(std::move(path)) {}

LocalFileWriter::~LocalFileWriter() { cancel(); }

// The wrapping device goes first because it was made over file_ and may still use it while it is
// destroyed.
void LocalFileWriter::dropTemporary() {
  wrapped_.reset();
  sink_ = nullptr;
  if (!file_) return;
  file_->close();
  file_->remove();
  file_.reset();
}

// Returns false throughout, so callers can return its result directly.
bool LocalFileWriter::fail(const QString& error) {
  failed_ = true;
  error_ = error.isEmpty() ? QStringLiteral("Unknown error") : error;
  dropTemporary();
  return false;
}

bool LocalFileWriter::open(std::optional<QFileDevice::Permissions> permissions) {
  dropTemporary();
  failed_ = false;
  nameRefused_ = false;
  error_.clear();
  const QFileInfo info(path_);
  target_ = path_;
  // Renaming over the link itself would put a plain file in its place.
  if (info.isSymLink()) target_ = info.symLinkTarget();
  const QFileInfo target(target_);
  if (target.isDir()) return fail(QStringLiteral("Is a directory"));
  std::optional<QFileDevice::Permissions> mode = permissions;
  // The rename brings in a new file, so the old one's permissions have to be carried over;
  // permissions asked for by the caller win.
  if (!mode && target.exists()) mode = QFile::permissions(target_);
  const QString folder = target.absolutePath();
  QString lastError;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // A number below 2^40 takes at most 8 digits in base 36, so the name has at most 3 + 8 + 4 =
    // 15 characters. NewOnly refuses a name already in use, hence the further attempts.
    auto file = std::make_unique<QFile>(folder + QStringLiteral("/.tv") +
                                        QString::number(QRandomGenerator::global()->generate64() % (1ULL << 40), 36) +
                                        QStringLiteral(".tmp"));
    // Created with the asked permissions, so the content is never readable by others, not even briefly.
    const bool made = mode ? file->open(QIODevice::WriteOnly | QIODevice::NewOnly, *mode)
                           : file->open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (made) {
      file_ = std::move(file);
      break;
    }
    lastError = file->errorString();
    if (!QFileInfo::exists(file->fileName())) break;  // not a name clash: the folder refuses
  }
  if (!file_) return fail(lastError);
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
    // Fewer bytes than offered is no failure: if 6 of 10 are taken, the next round offers 4 from
    // offset 6. Zero counts as one, or the loop would never end.
    if (n <= 0) return fail(sink_->errorString());
    done += n;
  }
  return true;
}

bool LocalFileWriter::write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }

bool LocalFileWriter::commit() {
  if (failed_) {
    dropTemporary();
    return false;
  }
  if (!file_ || !sink_) return fail(QStringLiteral("The file was not opened"));
  wrapped_.reset();
  sink_ = nullptr;
  if (!file_->flush()) return fail(file_->errorString());
#ifdef Q_OS_UNIX
  // flush only hands the bytes to the system; they must be on the disk before the rename, or a
  // power cut could leave the target's name on an incomplete file.
  if (::fsync(file_->handle()) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
  file_->close();
  if (file_->error() != QFileDevice::NoError) return fail(file_->errorString());
#ifdef Q_OS_UNIX
  // rename() replaces the target in one step; QFile::rename would refuse an existing one.
  if (::rename(QFile::encodeName(file_->fileName()).constData(), QFile::encodeName(target_).constData()) != 0) {
    // Saved at once, since the calls below may change errno.
    const int code = errno;
    nameRefused_ = !isDiskFailure(code) && QFileInfo(QFileInfo(target_).absolutePath()).isDir();
    return fail(QString::fromLocal8Bit(std::strerror(code)));
  }
#else
  QFile::remove(target_);
  if (!file_->rename(target_)) {
    nameRefused_ = QFileInfo(QFileInfo(target_).absolutePath()).isDir();
    return fail(file_->errorString());
  }
#endif
  // Without this the destructor would go on to remove the file under the name this object holds,
  // which after QFile::rename is the target's.
  file_.reset();
  return true;
}

void LocalFileWriter::cancel() { dropTemporary(); }

}  // namespace tarnovella
