#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

#include "core/bloc/subscription.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/photo_selection/presentation/bloc/photo_selection_state.h"
#include "features/photo_selection/presentation/widgets/progress_channel.h"

namespace tarnovella {

class AlbumUploadProgressDialog;

// One line of an add-to-album run as its progress dialog draws it.
struct AlbumUploadProgress {
  int current = 0;        // the position of the file being worked on, or the files whose batch has ended
  int total = 0;          // files to add in this run
  int totalFiles = 0;     // picked files found
  int existingFiles = 0;  // distinct page file names the album already holds
  QString status;
  int successCount = 0;
  int failCount = 0;
  bool operator==(const AlbumUploadProgress&) const = default;
};

// The outcome of one picked file: "uploaded" (its page is stored), "directory", "file_not_found", "refused"
// (by the album's rules, before or after the upload), "album_closed" or "error".
struct AlbumFileResult {
  bool success = false;
  QString reason;
  std::optional<QString> error;
};

// What crosses into and out of a compression worker: bytes only.
struct CompressionData {
  QByteArray bytes;
};
struct CompressionResult {
  bool success = false;
  QByteArray bytes;
  QString error;
};

// The worker's work: a picture whose longer side is at most 1024 px keeps its bytes; a larger one is
// re-encoded as JPEG 75, brought down to 2048 px on its longer side when above it and never enlarged.
// Bytes that are no picture fail with "Could not decode image".
CompressionResult compressPickedImage(const CompressionData& data);

// The file to upload for a picked file: its compressed copy "compressed_<name>" in the run's private
// temporary folder (each copy a file of its own, so two picks of one name never meet), or the picked file
// itself when it cannot be read within 60 s, does not decode or cannot be written. Never fails.
QCoro::Task<QString> compressImage(QString file);

// The name a picked file's page gets: its cleaned name, or, when that leaves nothing usable before the
// extension (a name of only non-Latin letters cleans to ".png"), "page_" and eight hex digits of the picked
// name's hash with the extension, so that the same pick gets the same name in every run.
QString albumPageName(const QString& path);

// Adds the customer's picks below the open customer-picked folder to one album as pages: leaves out the
// names the album already holds, works through the rest in batches (compression in workers, upload, page
// event to the dialog's own album state holder, waiting until the page is stored), follows them in a
// progress dialog and reports the outcome in one snack bar: the files whose pages were stored, the files that
// failed by name, the files left out as already in the album, and, by name, those left out because a page of their
// name holds another picture. An image whose page is refused is deleted again. Nothing is shown, opened or
// closed once the section is gone; the uploads and page events go on.
class AddToAlbumRun final : public std::enable_shared_from_this<AddToAlbumRun> {
 public:
  static constexpr int kDefaultBatchSize = 5;

  // `section`: the screen part the run reports to (snack bars over its window, the progress dialog over
  // it); `albumDialog`: the album dialog to close at the end; `photoSelection`: the photo-selection state at
  // the tap; `album`: the album as the tapped tile listed it.
  AddToAlbumRun(QWidget* section, QDialog* albumDialog, PhotoSelectionState photoSelection,
                std::shared_ptr<DigitalAlbumBloc> albumBloc, DigitalAlbumEntity album);

  // Every progress record of the run, from the first.
  Subscription listenProgress(ProgressChannel<AlbumUploadProgress>::Listener listener) {
    return progressController_.listen(std::move(listener));
  }
  // The run's progress dialog while it is open.
  AlbumUploadProgressDialog* progressDialog() const { return progressDialog_; }

  QCoro::Task<> run();
  // Whether run() has ended (its page events may still be in the album state holder's hands).
  bool isFinished() const { return finished_; }

 private:
  QCoro::Task<AlbumFileResult> processFile(QString path, int position);
  void push(int current, const QString& status);
  bool sectionShown() const { return !section_.isNull(); }
  void closeDialogs();
  void showOutcome();
  // Sorts the picks left out for a name the album holds into those whose page is this very picture and those
  // whose page of the name holds another one.
  QCoro::Task<> sortLeftOut(QStringList leftOut);
  QStringList leftOutParts() const;
  QStringList outcomeDetails() const;
  void logAlbumState(const DigitalAlbumState& state);

  QPointer<QWidget> section_;
  QPointer<QDialog> albumDialog_;
  PhotoSelectionState photoSelection_;
  std::shared_ptr<DigitalAlbumBloc> albumBloc_;
  DigitalAlbumEntity album_;
  ProgressChannel<AlbumUploadProgress> progressController_;
  QPointer<AlbumUploadProgressDialog> progressDialog_;
  QString projectId_;
  int total_ = 0;
  int totalFiles_ = 0;
  int existingFiles_ = 0;
  int successCount_ = 0;
  int failCount_ = 0;
  QStringList failedNames_;
  int samePictures_ = 0;       // picks left out whose page is the same picture
  QStringList otherPictures_;  // the page names of picks left out whose page of the name holds another picture
  bool finished_ = false;
  bool stopped_ = false;  // by a quit: no further file starts
};

}  // namespace tarnovella
