#pragma once

// The distribution's part in the application's notes of unrecorded uploads (core/services/unrecorded_uploads.h).
// A photo's note names its two objects (the photo and its thumbnail) and holds the distribution's id and the
// photo's element, with its two download addresses once both uploads gave them. Its settler keeps what the
// distribution holds; a next try appends the element when both addresses are known and the distribution is
// there with room for it; the objects of any other go. What it cannot do now (the distribution unreadable, a
// write or a delete failing) stays noted.
#include <QCoroTask>
#include <QString>

#include <memory>
#include <vector>

#include "core/services/unrecorded_uploads.h"
#include "features/distribution/domain/entities/distribution_entity.h"

namespace tarnovella {

class DistributionRemoteDatasource;

namespace distribution {

inline constexpr const char* kUnrecordedKind = "distribution";

CloudMap unrecordedDetails(const QString& distributionId, const DistributionPhoto& photo);

class UnrecordedPhotoUploads final {
 public:
  explicit UnrecordedPhotoUploads(std::shared_ptr<DistributionRemoteDatasource> datasource);

  // The settler of kUnrecordedKind: one read of each distribution for all its notes.
  QCoro::Task<std::vector<SettledUpload>> settle(std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how);
  // Sets it as the settler of the application's notes.
  static void install(std::shared_ptr<UnrecordedPhotoUploads> settler);

 private:
  QCoro::Task<std::vector<SettledUpload>> settleDistribution(QString distributionId,
                                                             std::vector<UnrecordedUpload> uploads,
                                                             UnrecordedUploads::Settle how);

  std::shared_ptr<DistributionRemoteDatasource> datasource_;
};

}  // namespace distribution
}  // namespace tarnovella
