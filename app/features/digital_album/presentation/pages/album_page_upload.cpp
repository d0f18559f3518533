#include "features/digital_album/presentation/pages/album_page_upload.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/async/clock.h"
#include "core/async/run_in_worker.h"
#include "core/bloc/dev_log.h"
#include "core/services/image_upload_service.h"
#include "core/services/picture_check.h"
#include "core/services/performance_settings_service.h"
#include "core/services/running_work.h"
#include "core/services/service_error.h"
#include "core/services/unrecorded_uploads.h"
#include "core/services/uuid_generator.h"
#include "core/utils/log_address.h"
#include "core/widgets/bloc_scope.h"
#include "core/widgets/snack_bars.h"
#include "features/digital_album/domain/services/album_page_order.h"
#include "features/digital_album/domain/services/album_validation_service.h"
#include "features/digital_album/presentation/bloc/album_page_unrecorded.h"
#include "features/digital_album/presentation/bloc/digital_album_bloc.h"
#include "features/digital_album/presentation/pages/digital_album_page.h"
#include "features/digital_album/presentation/widgets/add_pages_dialog.h"
#include "features/digital_album/presentation/widgets/album_texts.h"

namespace tarnovella {
namespace {

using namespace std::chrono_literals;

// Error texts can quote a download address; in a log line it stands without its token.
QString forLog(QString text) {
  static const QRegularExpression address(QStringLiteral(R"(https?://[^\s'"]+)"));
  QString out;
  qsizetype from = 0;
  for (auto it = address.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    out += text.mid(from, match.capturedStart() - from) + addressForLog(match.captured());
    from = match.capturedEnd();
  }
  return out + text.mid(from);
}

// Halves upward; the values are never negative.
int percentOf(int done, int total) { return total > 0 ? int(std::floor(done * 100.0 / total + 0.5)) : 0; }

}  // namespace

struct AlbumPageUpload::Run {
  QString projectId;       // the album's: its files go under its own project's folder
  QString shownProjectId;  // the screen's, whose list is refreshed at the end
  int succeeded = 0;
  int failed = 0;
  int total = 0;
  std::optional<QString> processError;
  bool stopped = false;  // by a quit: no further file starts
  RunningWork::Registration working;
};

AlbumPageUpload::AlbumPageUpload(DigitalAlbumPage* page) : QObject(page), page_(page) {}

UploadProgressDialog* AlbumPageUpload::progressDialog() const { return dialog_; }

std::shared_ptr<DigitalAlbumBloc> AlbumPageUpload::bloc() const {
  return page_ ? findBlocOrNull<DigitalAlbumBloc>(page_) : nullptr;
}

DigitalAlbumEntity AlbumPageUpload::currentAlbum(const DigitalAlbumEntity& album) const {
  if (const auto holder = bloc()) {
    if (const DigitalAlbumList* albums = holder->state().albums()) {
      for (const DigitalAlbumEntity& a : *albums)
        if (a.id == album.id) return a;
    }
  }
  return album;
}

std::optional<QString> AlbumPageUpload::checkFile(int position, const QString& file) {
  const QString prefix = QStringLiteral("File %1: ").arg(position + 1);
  if (!ImageUploadService::isValidImageFile(file)) return prefix + QStringLiteral("Invalid image format");
  qint64 size = 0;
  try {
    size = ImageUploadService::getImageFileSize(file);
  } catch (const std::exception& error) {
    return prefix + QStringLiteral("Cannot read file size - ") + errorText(error);
  }
  if (size > ImageUploadService::maxFileSize) return prefix + QStringLiteral("File too large (max 10MB)");
  if (const PictureCheck picture = PictureCheck::ofFile(file); !picture.canOpen())
    return prefix + picture.named(QFileInfo(file).fileName());
  return std::nullopt;
}

QStringList AlbumPageUpload::checkAlbum(const DigitalAlbumEntity& album, qsizetype count) {
  QStringList messages;
  for (const auto& [key, message] : AlbumValidationService::validatePagesAddition(album, std::size_t(count)))
    messages << message;
  return messages;
}

QString AlbumPageUpload::displayFileName(qint64 order, const QString& file) {
  const QString name = QFileInfo(file).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return QStringLiteral("page_%1.").arg(order) + (dot >= 0 ? name.mid(dot + 1) : name).toLower();
}

QString AlbumPageUpload::objectName(qint64 order) {
  return QStringLiteral("page_%1_").arg(order) + UuidGenerator().v4();
}

void AlbumPageUpload::showAddPagesDialog(const DigitalAlbumEntity& album) {
  if (!page_) return;
  QPointer<AlbumPageUpload> self(this);
  auto* dialog = new AddPagesDialog(
      [self, album](const QStringList& files) {
        if (self) (void)self->handleImageFiles(album, files);
      },
      page_);
  dialog->open();
}

QCoro::Task<> AlbumPageUpload::handleImageFiles(DigitalAlbumEntity album, QStringList files) {
  return run(QPointer<AlbumPageUpload>(this), std::move(album), std::move(files));
}

QCoro::Task<> AlbumPageUpload::run(QPointer<AlbumPageUpload> self, DigitalAlbumEntity album, QStringList files) {
  if (files.isEmpty() || !self) co_return;
  // The album's own rules come first: a run it would refuse page by page uploads nothing.
  album = self->currentAlbum(album);
  QStringList messages = checkAlbum(album, files.size());
  auto checks = [files] {
    QStringList out;
    for (int k = 0; k < files.size(); ++k)
      if (const auto message = checkFile(k, files[k])) out << *message;
    return out;
  };
  const QStringList fileMessages = co_await runInWorker(std::move(checks));
  if (!self || !self->page_) co_return;
  messages += fileMessages;
  if (!messages.isEmpty()) {
    self->page_->showErrorDialog(QStringLiteral("Validation Errors"), messages.join(u'\n'));
    co_return;
  }
  self->uploadProgress_ = 0;
  self->totalUploads_ = int(files.size());
  self->isUploading_ = true;
  self->dialog_ = new UploadProgressDialog(self->page_);
  self->refreshDialog();
  self->dialog_->open();
  auto state = std::make_shared<Run>();
  state->projectId = album.projectId;
  state->shownProjectId = self->page_->project().id;
  state->total = int(files.size());
  // A quit asks about the run; stopped, it starts no further file, and those under way end as usual.
  state->working = RunningWork::instance().begin(
      RunningWork::Kind::upload,
      [weak = std::weak_ptr<Run>(state)] {
        const auto counted = weak.lock();
        return counted ? RunningWork::Progress{counted->succeeded + counted->failed, counted->total}
                       : RunningWork::Progress{};
      },
      [weak = std::weak_ptr<Run>(state)] {
        if (const auto stopped = weak.lock()) stopped->stopped = true;
      });
  // What earlier runs left uploaded but on no page goes first; its settler settles this run's notes too.
  if (const auto holder = self->bloc()) {
    auto settling = digital_album::UnrecordedPageUploads::settleLeftOver(holder->repository());
    co_await std::move(settling);
  }
  co_await processImageUploads(self, state, std::move(album), std::move(files));
}

QCoro::Task<> AlbumPageUpload::processImageUploads(QPointer<AlbumPageUpload> self, std::shared_ptr<Run> run,
                                                   DigitalAlbumEntity album, QStringList files) {
  try {
    auto reading = PerformanceSettingsService::instance().getSetting<int>(QStringLiteral("maxConcurrentUploads"), 3);
    const int setting = co_await std::move(reading);
    // A stored value below 1 would never start a batch.
    const int batchSize = std::max(1, setting);
    const int count = int(files.size());
    for (int b = 0; b < count; b += batchSize) {
      std::vector<QCoro::Task<>> batch;
      for (int p = b; p < std::min(count, b + batchSize); ++p)
        batch.push_back(uploadSingleImageWithTracking(self, run, album, files[p], newAlbumPageOrder(album, p), p));
      for (QCoro::Task<>& upload : batch) co_await std::move(upload);
    }
    if (self) {
      self->uploadProgress_ = 100;
      if (self->isUploading_) self->refreshDialog();
    }
  } catch (const std::exception& error) {
    run->processError = QStringLiteral("Upload process failed: ") + errorText(error);
  }
  if (!self || !self->page_ || !self->isUploading_) co_return;
  self->isUploading_ = false;
  if (self->dialog_) self->dialog_->finish();
  self->dialog_ = nullptr;
  QTimer::singleShot(0, self, [self, run] {
    if (self && self->page_) self->showOutcome(*run);
  });
}

QCoro::Task<> AlbumPageUpload::uploadSingleImageWithTracking(QPointer<AlbumPageUpload> self, std::shared_ptr<Run> run,
                                                             DigitalAlbumEntity album, QString file, qint64 order,
                                                             int position) {
  // The page's objects are noted from before the upload until the page is stored; a page not stored (refused,
  // failed, or its screen gone) has them removed.
  std::optional<QString> noted;
  bool stored = false;
  try {
    if (run->stopped) throw ServiceError(QStringLiteral("The upload was stopped"));
    if (!ImageUploadService::isValidImageFile(file)) throw ServiceError(QStringLiteral("Invalid image file format"));
    const QString imageName = objectName(order);
    const QString thumbnailName = ImageUploadService::newThumbnailName();
    auto noting =
        digital_album::notePageUpload(album.id, run->projectId,
                                      {ImageUploadService::pageObject(album.id, run->projectId, imageName),
                                       ImageUploadService::thumbnailObject(album.id, run->projectId, thumbnailName)});
    noted = co_await std::move(noting);
    auto uploading = ImageUploadService::uploadImage(album.id, file, run->projectId, imageName);
    const QString imageUrl = co_await std::move(uploading);
    std::optional<QString> thumbnailUrl;
    try {
      auto thumbnailing = ImageUploadService::generateThumbnail(album.id, file, run->projectId, thumbnailName);
      thumbnailUrl = co_await std::move(thumbnailing);
      devLog(QStringLiteral("Thumbnail generated successfully for page %1").arg(order));
    } catch (const std::exception& error) {
      devLog(QStringLiteral("Thumbnail generation failed for page %1: ").arg(order) + forLog(errorText(error)));
    }
    const qint64 size = ImageUploadService::getImageFileSize(file);
    if (self && self->page_) {
      const QString fileName = displayFileName(order, file);
      devLog(QStringLiteral("Adding page to album:"));
      devLog(QStringLiteral("  Album ID: ") + album.id);
      devLog(QStringLiteral("  Album Status: ") + albumStatusName(album.status));
      devLog(QStringLiteral("  Current Pages: %1").arg(qint64(album.pages.size())));
      devLog(QStringLiteral("  File Name: ") + fileName);
      devLog(QStringLiteral("  File Size: %1 bytes").arg(size));
      const auto holder = self->bloc();
      if (!holder) throw ServiceError(QStringLiteral("The album list is not available"));
      // Counted once the page is stored: a page the album refuses (its status or page limit changed since the
      // check) is a failure, and its images go again.
      auto adding =
          holder->addPageAndWait(DigitalAlbumEvent::AddPage{album.id, imageUrl, thumbnailUrl, order, fileName, size});
      const DigitalAlbumBloc::PageOutcome outcome = co_await std::move(adding);
      if (!outcome.stored) {
        devLog(QStringLiteral("Page %1 refused: ").arg(order) + outcome.reason);
        throw ServiceError(outcome.reason);
      }
      stored = true;
      UnrecordedUploads::instance().forget(*std::exchange(noted, std::nullopt));
      ++run->succeeded;
    }
  } catch (const std::exception& error) {
    devLog(QStringLiteral("Failed to upload image %1: ").arg(order) + forLog(errorText(error)));
    ++run->failed;
  }
  if (noted) {
    auto settling = UnrecordedUploads::instance().settle({*noted});
    co_await std::move(settling);
  }
  if (!stored || !self || !self->page_) co_return;
  self->uploadProgress_ = percentOf(position + 1, self->totalUploads_);
  if (self->isUploading_) self->refreshDialog();
}

void AlbumPageUpload::refreshDialog() {
  if (dialog_) dialog_->setValues(uploadProgress_, totalUploads_);
}

void AlbumPageUpload::showOutcome(const Run& run) {
  if (run.processError) {
    page_->showErrorDialog(QStringLiteral("Upload Error"), *run.processError);
    return;
  }
  if (run.succeeded == 0) {
    SnackBars::show(page_, QStringLiteral("No images were uploaded. Please try again."), AlbumColours::failure);
    return;
  }
  if (run.failed == 0) {
    SnackBars::show(page_, QStringLiteral("%1 image(s) added successfully!").arg(run.succeeded), AlbumColours::success);
  } else {
    SnackBars::show(page_,
                    QStringLiteral("%1 image(s) uploaded successfully, %2 failed.").arg(run.succeeded).arg(run.failed),
                    AlbumColours::warning);
  }
  QPointer<AlbumPageUpload> self(this);
  const QString projectId = run.shownProjectId;
  Clock::instance().callAfter(500ms, [self, projectId] {
    if (!self || !self->page_) return;
    if (const auto holder = self->bloc()) holder->add(DigitalAlbumEvent::Refresh{projectId});
  });
}

}  // namespace tarnovella
