/*
 * Settles notes of photo uploads that may not have reached their distribution. Notes are grouped
 * by distribution id, and each group is checked against the photo ids that distribution holds. A
 * first pass over the group reports photos already held and may append others. A second pass
 * deletes the objects of the notes left over. Each note yields one result: recorded, removed or
 * kept. The details are written by unrecordedDetails and read back by photoOf, so their keys must
 * stay in step.
 */
#include "features/distribution/data/repositories/distribution_unrecorded.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/bloc/dev_log.h"
#include "features/distribution/data/datasources/distribution_remote_datasource.h"
#include "features/distribution/data/models/distribution_model.h"
#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella::distribution {
namespace {

using Outcome = SettledUpload::Outcome;

// The photo's element a note holds; none for a damaged note.
std::optional<DistributionPhoto> photoOf(const UnrecordedUpload& upload) {
  const CloudValue* photo = upload.details.lookup("photo");
  const CloudMap* map = photo ? photo->getIf<CloudMap>() : nullptr;
  if (!map) return std::nullopt;
  // fromMap throws on a malformed element. Caught here, one damaged note counts as having no photo
  // and cannot stop the rest of its group.
  try {
    return DistributionPhotoModel::fromMap(*map);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Written twice for a photo: before the upload with both addresses empty, then with both filled.
// settleDistribution tells the two stages apart by those empty texts.
CloudMap unrecordedDetails(const QString& distributionId, const DistributionPhoto& photo) {
  return CloudMap{{"distributionId", distributionId.toStdString()}, {"photo", DistributionPhotoModel(photo).toMap()}};
}

UnrecordedPhotoUploads::UnrecordedPhotoUploads(std::shared_ptr<DistributionRemoteDatasource> datasource)
    : datasource_(std::move(datasource)) {}

void UnrecordedPhotoUploads::install(std::shared_ptr<UnrecordedPhotoUploads> settler) {
  UnrecordedUploads::instance().setSettler(QString::fromLatin1(kUnrecordedKind), std::move(settler));
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedPhotoUploads::settle(std::vector<UnrecordedUpload> uploads,
                                                                       UnrecordedUploads::Settle how) {
  std::map<QString, std::vector<UnrecordedUpload>> byDistribution;
  for (UnrecordedUpload& upload : uploads)
    byDistribution[upload.detailText("distributionId")].push_back(std::move(upload));
  std::vector<SettledUpload> settled;
  for (auto& [distributionId, notes] : byDistribution) {
    auto settling = settleDistribution(distributionId, std::move(notes), how);
    std::vector<SettledUpload> one = co_await std::move(settling);
    settled.insert(settled.end(), one.begin(), one.end());
  }
  co_return settled;
}

QCoro::Task<std::vector<SettledUpload>> UnrecordedPhotoUploads::settleDistribution(
    QString distributionId, std::vector<UnrecordedUpload> uploads, UnrecordedUploads::Settle how) {
  std::vector<SettledUpload> settled;
  // A note without a distribution names its objects all the same: they go.
  std::optional<std::set<QString>> held;
  if (!distributionId.isEmpty()) {
    auto reading = datasource_->photoIdsOf(distributionId);
    const Result<std::optional<std::set<QString>>> read = co_await std::move(reading);
    // Without the held ids, a delete could take the objects of a photo the distribution still
    // shows, so the whole group is kept.
    if (read.isLeft()) {
      for (const UnrecordedUpload& upload : uploads)
        settled.push_back(SettledUpload{upload.id, Outcome::kept, read.left().message()});
      co_return settled;
    }
    // May still be empty after a good read. As with an empty id, both tests below then fail and
    // every note goes to removal.
    held = read.right();
  }

  // Points into uploads, which must not change until the second pass is done.
  std::vector<const UnrecordedUpload*> toRemove;
  for (const UnrecordedUpload& upload : uploads) {
    const std::optional<DistributionPhoto> photo = photoOf(upload);
    // Comes before any append or delete: an append may have been stored although its caller saw a
    // failure, and its objects are then in use.
    if (held && photo && held->contains(photo->id)) {
      settled.push_back(SettledUpload{upload.id, Outcome::recorded, {}});
      continue;
    }
    if (held && photo && how == UnrecordedUploads::Settle::recordWherePossible && !photo->url.isEmpty() &&
        !photo->thumbnailUrl.isEmpty()) {
      auto appending = datasource_->addPhotoToDistribution(distributionId, *photo);
      const Result<bool> appended = co_await std::move(appending);
      if (appended.isRight()) {
        devLog(QStringLiteral("🧹 Photo %1 that an earlier run left unrecorded is added to distribution %2")
                   .arg(photo->id, distributionId));
        settled.push_back(SettledUpload{upload.id, Outcome::recorded, {}});
        continue;
      }
      // The distribution cannot take it, now or later (full): its objects go; else it waits for the next try.
      if (!isDistributionFull(appended.left())) {
        settled.push_back(SettledUpload{upload.id, Outcome::kept, appended.left().message()});
        continue;
      }
    }
    toRemove.push_back(&upload);
  }

  // One object left is enough to keep the note, so with one of two deleted a later try names both
  // again.
  for (const UnrecordedUpload* upload : toRemove) {
    auto deleting = datasource_->deleteObjects(upload->objects);
    const QStringList left = co_await std::move(deleting);
    settled.push_back(
        left.isEmpty() ? SettledUpload{upload->id, Outcome::removed, {}}
                       : SettledUpload{upload->id, Outcome::kept, QStringLiteral("Its objects could not be deleted")});
  }
  if (!toRemove.empty()) {
    devLog(QStringLiteral("🧹 Unrecorded uploads of distribution %1 settled: %2 to remove")
               .arg(distributionId)
               .arg(toRemove.size()));
  }
  // Results follow the order of settling, not of the input, so match them by id.
  co_return settled;
}

}  // namespace tarnovella::distribution
