#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/bloc/union.h"
#include "core/cloud/cloud_status.h"
#include "features/distribution/domain/entities/distribution_entity.h"

namespace tarnovella {

// The states of DistributionBloc: plain values without value equality, so every state emitted reaches the
// listeners, an equal copy included.

// A new holder's state.
struct DistributionInitial {
  TV_PLAIN_CASE_NAMED(DistributionInitial, "DistributionInitial")
};

struct DistributionLoading {
  TV_PLAIN_CASE_NAMED(DistributionLoading, "DistributionLoading")
};

// The held record. isUploading and uploadProgress (0 to 1) show uploads and deletions alike; an upload run
// ends on isUploading false with uploadProgress exactly 0.
struct DistributionLoaded {
  DistributionEntity distribution;
  bool isUploading = false;
  double uploadProgress = 0.0;
  // Photo ids in the order they were selected, each once; not checked against the record's photos.
  QStringList selectedPhotos;
  // While an upload run waits on a cloud service that does not answer: which, the attempt and the next try.
  std::optional<CloudOutage> cloudOutage;

  // The fields a copy replaces; the others are taken over.
  struct Changes {
    std::optional<DistributionEntity> distribution = std::nullopt;
    std::optional<bool> isUploading = std::nullopt;
    std::optional<double> uploadProgress = std::nullopt;
    std::optional<QStringList> selectedPhotos = std::nullopt;
    std::optional<std::optional<CloudOutage>> cloudOutage = std::nullopt;
  };
  DistributionLoaded copyWith(const Changes& changes) const {
    return DistributionLoaded{changes.distribution.value_or(distribution), changes.isUploading.value_or(isUploading),
                              changes.uploadProgress.value_or(uploadProgress),
                              changes.selectedPhotos.value_or(selectedPhotos),
                              changes.cloudOutage.value_or(cloudOutage)};
  }
  bool isSelected(const QString& photoId) const { return selectedPhotos.contains(photoId); }

  TV_PLAIN_CASE_NAMED(DistributionLoaded, "DistributionLoaded", distribution, isUploading, uploadProgress,
                      selectedPhotos, cloudOutage)
};

// The holder holds no record until the next LoadDistribution.
struct DistributionError {
  QString message;
  TV_PLAIN_CASE_NAMED(DistributionError, "DistributionError", message)
};

struct DistributionState {
  TV_PLAIN_UNION(DistributionState, DistributionInitial, DistributionLoading, DistributionLoaded, DistributionError)
};

}  // namespace tarnovella
