#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/bloc/union.h"

namespace tarnovella {

// The events of DistributionBloc: plain values without value equality, each handled as soon as it arrives.

struct LoadDistribution {
  QString projectId;
  TV_PLAIN_CASE_NAMED(LoadDistribution, "LoadDistribution", projectId)
};

// Absent description: the stored one stays; an empty text is a description.
struct UpdateDistributionInfo {
  QString name;
  std::optional<QString> description = std::nullopt;
  TV_PLAIN_CASE_NAMED(UpdateDistributionInfo, "UpdateDistributionInfo", name, description)
};

// Local file paths, uploaded one after another in this order.
struct UploadPhotos {
  QStringList filePaths;
  TV_PLAIN_CASE_NAMED(UploadPhotos, "UploadPhotos", filePaths)
};

// The running upload ends now: the photos not stored yet are not tried, and the one being stored is kept if
// its store goes through after all.
struct StopUpload {
  TV_PLAIN_CASE_NAMED(StopUpload, "StopUpload")
};

struct DeletePhoto {
  QString photoId;
  TV_PLAIN_CASE_NAMED(DeletePhoto, "DeletePhoto", photoId)
};

struct DeleteSelectedPhotos {
  QStringList photoIds;
  TV_PLAIN_CASE_NAMED(DeleteSelectedPhotos, "DeleteSelectedPhotos", photoIds)
};

struct PublishDistribution {
  TV_PLAIN_CASE_NAMED(PublishDistribution, "PublishDistribution")
};

struct UnpublishDistribution {
  TV_PLAIN_CASE_NAMED(UnpublishDistribution, "UnpublishDistribution")
};

// Any text toggles: the id is not checked against the record's photos.
struct TogglePhotoSelection {
  QString photoId;
  TV_PLAIN_CASE_NAMED(TogglePhotoSelection, "TogglePhotoSelection", photoId)
};

struct ClearPhotoSelection {
  TV_PLAIN_CASE_NAMED(ClearPhotoSelection, "ClearPhotoSelection")
};

// Rewrites the stored share link in its current form.
struct UpdateDistributionUrl {
  TV_PLAIN_CASE_NAMED(UpdateDistributionUrl, "UpdateDistributionUrl")
};

struct DistributionEvent {
  TV_PLAIN_UNION(DistributionEvent, LoadDistribution, UpdateDistributionInfo, UploadPhotos, StopUpload, DeletePhoto,
                 DeleteSelectedPhotos, PublishDistribution, UnpublishDistribution, TogglePhotoSelection,
                 ClearPhotoSelection, UpdateDistributionUrl)
};

}  // namespace tarnovella
