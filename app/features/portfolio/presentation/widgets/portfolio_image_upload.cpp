#include "features/portfolio/presentation/widgets/portfolio_image_upload.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_storage.h"
#include "core/services/app_functions.h"
#include "core/services/picture_check.h"
#include "core/services/service_error.h"
#include "core/services/storage_upload.h"
#include "core/services/uuid_generator.h"

namespace tarnovella {

QString portfolioImagePath(const PortfolioImagePlace& place, const QString& pickedFileName, qint64 stampMs) {
  return QStringLiteral("portfolios/") + place.userId + QLatin1Char('/') + place.portfolioId + QLatin1Char('/') +
         place.folder + QLatin1Char('/') + place.namePrefix + QString::number(stampMs) + QLatin1Char('_') +
         pickedFileName;
}

QCoro::Task<PortfolioImageUpload> uploadPortfolioImage(QString pickedFile, PortfolioImagePlace place,
                                                       std::function<void()> onUploading) {
  // GIFs and BMPs go as they are, once the rule has found them pictures we can open.
  auto compressing = AppFunctions::compressForUpload(pickedFile, AppFunctions::OtherKinds::sentAsTheyAre);
  const CompressedForUpload compressed = co_await std::move(compressing);
  if (compressed.refusal) throw PictureRefused(QFileInfo(pickedFile).fileName(), *compressed.refusal);
  const QString file = compressed.path;
  if (onUploading) onUploading();

  PortfolioImageUpload result;
  std::exception_ptr failure;
  try {
    result.objectPath = portfolioImagePath(place, QFileInfo(pickedFile).fileName(), uniqueMillisecondStamp());
    const StorageReference ref = CloudStorage::instance().ref(result.objectPath);
    auto uploading = finalSnapshot(ref.putFile(file));
    const TaskSnapshot snapshot = co_await std::move(uploading);
    if (snapshot.state != TaskState::Success) {
      throw ServiceError(snapshot.error.value_or(QStringLiteral("The upload did not finish")));
    }
    auto reading = ref.getDownloadURL();
    result.downloadUrl = co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    QString cause;
    try {
      std::rethrow_exception(failure);
    } catch (const ServiceError& e) {
      cause = e.message();
    } catch (...) {
      cause = exceptionText(failure);
    }
    throw ServiceError(place.failureText + cause);
  }

  // The compression hands back the input itself when it did not re-encode it: only a separate copy goes.
  if (file != pickedFile) {
    QFile copy(file);
    if (!copy.remove()) devLog(QStringLiteral("Warning: Could not delete compressed file: ") + copy.errorString());
  }
  co_return result;
}

}  // namespace tarnovella
