#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "features/digital_album/domain/entities/digital_album_entity.h"

namespace tarnovella {

class DigitalAlbumBloc;
class DigitalAlbumPage;
class UploadProgressDialog;

// Image files to album pages for the album screen: the add-pages dialog, the check of the chosen files and
// of the album, the upload in batches with thumbnails and progress, one page record per file, and the report
// at the end. It lives as long as its screen; a run that outlives the screen uploads its remaining batches but
// sends no page record and reports nothing.
class AlbumPageUpload final : public QObject {
  Q_OBJECT

 public:
  explicit AlbumPageUpload(DigitalAlbumPage* page);

  void showAddPagesDialog(const DigitalAlbumEntity& album);
  // Checks the files and the album, then uploads them; ends once the run has ended.
  QCoro::Task<> handleImageFiles(DigitalAlbumEntity album, QStringList files);

  // The message for the file at `position` (from 0), or none when it may be uploaded.
  static std::optional<QString> checkFile(int position, const QString& file);
  // Why the album takes none of `count` new pages (status, then page limit), or nothing.
  static QStringList checkAlbum(const DigitalAlbumEntity& album, qsizetype count);
  // "page_<order>.<extension in lower case>".
  static QString displayFileName(qint64 order, const QString& file);
  // The object name of a page image: "page_<order>_<uuid>", unique for every upload.
  static QString objectName(qint64 order);

  int uploadProgress() const { return uploadProgress_; }
  int totalUploads() const { return totalUploads_; }
  bool isUploading() const { return isUploading_; }
  UploadProgressDialog* progressDialog() const;

 private:
  struct Run;
  static QCoro::Task<> run(QPointer<AlbumPageUpload> self, DigitalAlbumEntity album, QStringList files);
  static QCoro::Task<> processImageUploads(QPointer<AlbumPageUpload> self, std::shared_ptr<Run> run,
                                           DigitalAlbumEntity album, QStringList files);
  static QCoro::Task<> uploadSingleImageWithTracking(QPointer<AlbumPageUpload> self, std::shared_ptr<Run> run,
                                                     DigitalAlbumEntity album, QString file, qint64 order,
                                                     int position);
  void showOutcome(const Run& run);
  void refreshDialog();
  // The album as the state holder holds it now (the card's copy may be older).
  DigitalAlbumEntity currentAlbum(const DigitalAlbumEntity& album) const;
  std::shared_ptr<DigitalAlbumBloc> bloc() const;

  QPointer<DigitalAlbumPage> page_;
  int uploadProgress_ = 0;
  int totalUploads_ = 0;
  bool isUploading_ = false;
  QPointer<UploadProgressDialog> dialog_;
};

}  // namespace tarnovella
