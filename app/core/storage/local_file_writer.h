#pragma once

#include <QFileDevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QIODevice;

namespace tarnovella {

// Writes one local file whole or not at all: the bytes go to a temporary file beside the target, which
// replaces the target only once every byte is written and flushed. On any failure the earlier file stays as
// it was and the temporary file is removed. Every file the application writes on this computer goes through
// it, so one test seam can stand a failing disk in for all of them.
//
// The temporary file has a short name of its own (".tv" and a few random characters), so that a target
// whose name is at the file system's 255-byte limit can still be replaced. A target that is a link is
// written through to the file it names; a replaced file keeps its permissions.
class LocalFileWriter final {
 public:
  explicit LocalFileWriter(QString path);
  ~LocalFileWriter();  // a writer that was not committed leaves the earlier file as it was
  LocalFileWriter(const LocalFileWriter&) = delete;
  LocalFileWriter& operator=(const LocalFileWriter&) = delete;

  // `permissions` are set on the temporary file before any byte is written, so the content is never
  // readable by others, not even briefly.
  bool open(std::optional<QFileDevice::Permissions> permissions = std::nullopt);
  // False once any write has failed; later writes do nothing.
  bool write(const char* data, qint64 size);
  bool write(const QByteArray& bytes);
  // Puts the file in place; false (and the earlier file unchanged) when anything failed.
  bool commit();
  // Drops what was written; the earlier file stays.
  void cancel();

  const QString& path() const { return path_; }
  // Why the last step failed ("No space left on device", ...).
  QString errorString() const { return error_; }
  // Whether the last failure was only the folder refusing the file's name: every byte was written beside it, and
  // giving the file its name failed while the folder is still there, for a reason other than the disk's own (see
  // isDiskFailure). A FAT stick refuses ":", a backslash or an emoji so, and any folder a name longer than it takes.
  bool nameRefused() const { return nameRefused_; }

  // Test seam: while set, every writer that opens writes through the device this makes over the real
  // temporary file (already open for writing); null from it, or no wrapper, writes straight to the file.
  using DeviceWrapper = std::function<std::unique_ptr<QIODevice>(const QString& path, QIODevice& file)>;
  static void setDeviceWrapperForTesting(DeviceWrapper wrapper);

 private:
  bool fail(const QString& error);
  void dropTemporary();

  QString path_;
  QString target_;  // path_, or the file it links to
  std::unique_ptr<QFile> file_;
  std::unique_ptr<QIODevice> wrapped_;
  QIODevice* sink_ = nullptr;
  QString error_;
  bool failed_ = false;
  bool nameRefused_ = false;
};

// Whether a system error code is a failure of the disk or folder itself (full, gone, read-only, failing), which
// every further file there would meet too, rather than of one name.
bool isDiskFailure(int errorCode);

}  // namespace tarnovella
