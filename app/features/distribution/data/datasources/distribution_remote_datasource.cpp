/*
 * Reads and writes distribution documents in Firestore and puts their photos and thumbnails in
 * Firebase Storage, giving its callers Result values. A photo takes several calls: checkRoomFor
 * measures the document before the transfer, uploadPhoto and uploadThumbnail store the objects and
 * return their addresses, and addPhotoToDistribution then appends the element in a transaction
 * that measures again. Storing objects and listing them are separate steps, so removing a photo
 * also takes one call for the list and another for the objects. The upload methods retry whole
 * attempts, choosing the wait and the final message from words in the error text, so those texts
 * are part of the logic. Running photo uploads are kept in one table shared by every instance.
 */
#include "features/distribution/data/datasources/distribution_remote_datasource.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <memory>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/completer.h"
#include "core/async/sleep.h"
#include "core/async/timeout.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/document_size.h"
#include "core/config/app_config.h"
#include "core/config/cloud_options.h"
#include "core/services/file_copy.h"
#include "core/services/image_upload_service.h"
#include "core/services/service_error.h"
#include "core/utils/log_address.h"
#include "features/distribution/data/datasources/upload_watchdog.h"
#include "features/distribution/domain/repositories/distribution_repository.h"

namespace tarnovella {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

const QString DistributionRemoteDatasource::distributionFullMessage = kDistributionFullMessage;

// What an attempt reports when it doesn't throw. An empty address is a final answer that
// uploadPhoto returns without another try, while anything worth retrying leaves the attempt as an
// exception.
struct DistributionRemoteDatasource::AttemptEnd {
  std::optional<QString> address;  // none: the distribution's document is gone
};

namespace {

const QString kDistributions = QStringLiteral("distributions");
constexpr qint64 kMiB = 1'048'576;

std::string utf8(const QString& text) { return text.toStdString(); }
// Call it only inside a catch block, because std::current_exception() is null elsewhere. The
// methods below store the text in a local there and build their failure after the block.
QString caughtText() { return exceptionText(std::current_exception()); }
// The time of this device as ISO text. The photo transaction writes the server's timestamp to
// updatedAt instead, so that field can hold either form.
std::string nowText() { return utf8(DateTime::now().toIso8601String()); }

// Limited to one document: if several carried the same project id, only the first one returned
// would count.
CloudQuery distributionOfProject(CloudFirestore& db, const QString& projectId) {
  return db.collection(kDistributions).whereEqualTo(QStringLiteral("projectId"), utf8(projectId)).limit(1);
}

// The table of running photo uploads, shared by every instance. UI thread only.
std::map<QString, UploadTask>& runningUploads() {
  // Being local to the function, the table is built at the first call and so doesn't depend on the
  // order in which globals are initialised.
  static std::map<QString, UploadTask> uploads;
  return uploads;
}

// An attempt's entry in the table of running uploads: made when its upload starts, and removed when the
// attempt ends, unless the entry meanwhile holds another attempt's task (a second upload of the same photo,
// started after a caller gave up on this one).
class RunningEntry {
 public:
  // A newer upload of the same photo takes over the entry; the older task keeps running but can no
  // longer be found here.
  RunningEntry(QString photoId, const UploadTask& task) : photoId_(std::move(photoId)), taskId_(task.id()) {
    runningUploads().insert_or_assign(photoId_, task);
  }
  ~RunningEntry() {
    auto& uploads = runningUploads();
    const auto entry = uploads.find(photoId_);
    // Comparing ids protects a successor. If attempt 7 was replaced by attempt 8 under the same
    // photo, the end of 7 finds id 8 and leaves the entry alone.
    if (entry != uploads.end() && entry->second.id() == taskId_) uploads.erase(entry);
  }
  // A copy would remove the entry as soon as the first of the two objects was destroyed, while the
  // upload still ran.
  RunningEntry(const RunningEntry&) = delete;
  RunningEntry& operator=(const RunningEntry&) = delete;

 private:
  QString photoId_;
  quint64 taskId_;
};

// Stops listening when the attempt ends, which also lets go of what the listener holds.
class Listening {
 public:
  Listening(UploadTask task, int id) : task_(std::move(task)), id_(id) {}
  ~Listening() { task_.unlisten(id_); }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;

 private:
  UploadTask task_;
  int id_;
};

// The upload's end, however it ends; a failure there is an end too.
QCoro::Task<void> ended(UploadTask task) {
  // Swallowing the exception lets uploadAttempt put a time limit on the end of a canceled transfer
  // without the cancellation itself surfacing as an error there.
  try {
    auto result = task.result();
    co_await std::move(result);
  } catch (...) {
  }
}

QString minutesText(minutes limit) { return QString::number(limit.count()); }

// The distribution's project id, checked before it names objects.
QString projectIdOf(const DocumentSnapshot& snapshot) {
  // Throws both for a missing or non-text id and for one that can't be a path segment. Callers run
  // it inside their try block, where it becomes an ordinary failure text.
  const CloudValue* value = snapshot.get(QStringLiteral("projectId"));
  const std::string* text = value ? value->asString() : nullptr;
  if (!text) throw std::invalid_argument("The distribution has no project id");
  const QString projectId = QString::fromStdString(*text);
  if (!detail::isSafePathSegment(projectId)) throw ServiceError(QStringLiteral("Invalid project id: ") + projectId);
  return projectId;
}

// Only joins the parts, so both ids must have been checked as path segments. Project "p1" and
// photo "a7" give "projects/p1/distribution/a7".
QString photoPath(const QString& projectId, const QString& photoId) {
  return QStringLiteral("projects/") + projectId + QStringLiteral("/distribution/") + photoId;
}
// The name is used as given, with no suffix added here: "p1" and "a7_thumb" give
// "projects/p1/distribution/thumbnails/a7_thumb".
QString thumbnailPath(const QString& projectId, const QString& name) {
  return QStringLiteral("projects/") + projectId + QStringLiteral("/distribution/thumbnails/") + name;
}

// The stored photos array; a missing key or null is empty.
CloudList photosOf(const CloudMap& data) {
  const CloudValue* value = data.lookup(CloudValue("photos"));
  if (!value || value->isNull()) return {};
  const CloudList* list = value->getIf<CloudList>();
  // Another type is an error and not an empty list; otherwise the transactions below would replace
  // the unexpected value with a list of their own.
  if (!list) throw std::invalid_argument("Field \"photos\" is not a list");
  return *list;
}

// An element that isn't a map, or whose id is missing or not text, matches nothing. dropElements
// therefore keeps such elements.
bool hasId(const CloudValue& element, const std::string& id) {
  const CloudMap* map = element.getIf<CloudMap>();
  const CloudValue* value = map ? map->lookup(CloudValue("id")) : nullptr;
  return value && value->asString() && *value->asString() == id;
}

// How long to wait after a failed attempt, judged from the error text alone; retryWait turns the
// kind into seconds.
enum class RetryKind { extended, quick, plain };

// Stalls and time-outs wait longer before the next attempt; an upload cancelled by the system goes again soon.
RetryKind retryKind(const QString& errorText) {
  // The order of the tests matters. "Upload stuck in running state, cancelled" from uploadAttempt
  // holds words of both groups, and it must count as stuck to get the longer wait.
  const QString text = errorText.toLower();
  if (text.contains(u"stuck") || text.contains(u"timeout")) return RetryKind::extended;
  if (text.contains(u"cancelled") || text.contains(u"backgrounding")) return RetryKind::quick;
  return RetryKind::plain;
}

// How the last run of the append transaction ended. Every value but "added" means that the run
// wrote nothing.
enum class Append { added, present, missing, full };

// What a download address is taken to need before it exists: the longest one the distribution holds (the
// same file store makes them all alike), or this much when it holds none.
constexpr qsizetype kAddressAllowance = 512;

// Stands in for an address when the document is measured. With stored addresses of 210 and 195
// bytes it returns 210 characters; with no address stored, or only empty ones, it returns 512.
std::string placeholderAddress(const CloudList& photos) {
  qsizetype longest = 0;
  for (const CloudValue& element : photos) {
    const CloudMap* map = element.getIf<CloudMap>();
    if (!map) continue;
    for (const char* key : {"url", "thumbnailUrl"}) {
      const CloudValue* value = map->lookup(CloudValue(key));
      // The size of the std::string counts UTF-8 bytes, not characters.
      if (value && value->asString()) longest = std::max(longest, qsizetype(value->asString()->size()));
    }
  }
  return std::string(std::size_t(longest > 0 ? longest : kAddressAllowance), 'x');
}

// The document as it stands with `element` appended (and updatedAt as the server time).
CloudMap withElement(const CloudMap& data, CloudList photos, CloudMap element) {
  // Builds a copy for measuring only and leaves the caller's map as it was. The list passed in
  // replaces the stored one, so it must already hold the existing elements.
  photos.emplace_back(std::move(element));
  CloudMap after = data;
  after.insert_or_assign("photos", std::move(photos));
  after.insert_or_assign("updatedAt", FieldValue::serverTimestamp());
  return after;
}

// The body of a transaction, which may run more than once. Its arguments are taken by value so
// that each run owns its list and element, and the outcome is shared because the caller reads it
// after the last run.
QCoro::Task<void> appendElement(CloudTransaction& tx, DocumentReference ref, CloudMap element, std::string photoId,
                                std::shared_ptr<Append> outcome) {
  // Reading through the transaction ties the checks below to the write: if the document changes
  // before the commit, the body runs again on the new contents and two writers can't lose each
  // other's photos.
  const DocumentSnapshot snapshot = co_await tx.get(ref);
  *outcome = Append::added;  // a run after a conflict starts afresh
  if (!snapshot.exists) {
    *outcome = Append::missing;
    co_return;
  }
  CloudList photos = photosOf(snapshot.data);
  for (const CloudValue& stored : photos) {
    // This makes a repeated add harmless. The stored element stays as it is, even if the new one
    // carries other addresses.
    if (hasId(stored, photoId)) {
      *outcome = Append::present;
      co_return;
    }
  }
  // Measured as the document will stand, so the refusal comes before the database's own.
  if (!fitsInDocument(ref.path(), withElement(snapshot.data, photos, element))) {
    *outcome = Append::full;
    co_return;
  }
  // The measuring above worked on copies, so the list and the element are still whole and can be
  // moved now.
  photos.emplace_back(std::move(element));
  // Only these two fields are sent, so a name or publish change made elsewhere isn't overwritten
  // with the values read here.
  CloudMap change;
  change.append("photos", std::move(photos));
  change.append("updatedAt", FieldValue::serverTimestamp());
  tx.update(ref, std::move(change));
}

// Removes the photo's element within a transaction, so that an element added at the same time
// isn't lost. The flag is set afresh in each run, as the body may be repeated.
QCoro::Task<void> dropElements(CloudTransaction& tx, DocumentReference ref, std::string photoId,
                               std::shared_ptr<bool> missing) {
  const DocumentSnapshot snapshot = co_await tx.get(ref);
  *missing = !snapshot.exists;
  if (*missing) co_return;
  CloudList photos = photosOf(snapshot.data);
  // Drops all elements with this id, should there be several. If none matches, the list is written
  // back unchanged and the call still succeeds.
  std::erase_if(photos, [&](const CloudValue& element) { return hasId(element, photoId); });
  CloudMap change;
  change.append("photos", std::move(photos));
  tx.update(ref, std::move(change));
}

}  // namespace

DistributionRemoteDatasource::UploadTasks DistributionRemoteDatasource::activeUploadTasks() { return runningUploads(); }

DistributionRemoteDatasource::DistributionRemoteDatasource(CloudFirestore* firestore, CloudStorage* storage,
                                                           std::optional<QString> bucket)
    : firestore_(firestore),
      storage_(storage),
      bucket_(bucket ? std::move(*bucket) : CloudProjectOptions::current().storageBucket) {}

// A null pointer stands for the shared instance, which is looked up at each use and not when the
// datasource is built; storage() does the same.
CloudFirestore& DistributionRemoteDatasource::db() const {
  return firestore_ ? *firestore_ : CloudFirestore::instance();
}

CloudStorage& DistributionRemoteDatasource::storage() const { return storage_ ? *storage_ : CloudStorage::instance(); }

// --- documents ---

std::vector<CloudQuery> DistributionRemoteDatasource::queriesToPrepare(CloudFirestore& db) {
  // Built by the same helper that getDistribution uses, so the prepared query keeps the same
  // filter and limit as the one that is run.
  return {distributionOfProject(db, {})};
}

// A project without a distribution gets its own failure text, while a throw from the query or from
// the model's conversion ends in the catch block and gets the general prefix.
QCoro::Task<Result<DistributionModel>> DistributionRemoteDatasource::getDistribution(QString projectId) {
  QString failure;
  try {
    const CloudQuery byProject = distributionOfProject(db(), projectId);
    auto query = byProject.get();
    const QuerySnapshot found = co_await std::move(query);
    if (found.empty()) co_return ServerFailure(QStringLiteral("Distribution not found for this project"));
    const CloudMap data = found.docs.front().data;
    co_return DistributionModel::fromMap(data);
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to fetch distribution: ") + failure);
}

QCoro::Task<Result<DistributionEntity>> DistributionRemoteDatasource::createDistribution(
    DistributionEntity distribution) {
  QString failure;
  try {
    // The document is named by the entity's own id, which the caller must have chosen. Firestore's
    // set replaces a whole document, so an id already in use would lose its earlier contents,
    // photos included.
    auto writing = db().collection(kDistributions).doc(distribution.id).set(DistributionModel(distribution).toMap());
    co_await std::move(writing);
    co_return distribution;
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to create distribution: ") + failure);
}

QCoro::Task<Result<DistributionEntity>> DistributionRemoteDatasource::updateDistribution(
    DistributionEntity distribution) {
  QString failure;
  try {
    // The name and description only: the publish fields of the copy handed in may be older than a publish or
    // unpublish that ended meanwhile, and those change only through publishing; the photos only through their
    // transactions.
    const CloudMap all = DistributionModel(distribution).toMap();
    CloudMap fields;
    // The lookup is dereferenced unchecked, so the model's toMap must always provide these three
    // keys. A key added to this list has to be one that it always writes.
    for (const char* key : {"name", "description", "updatedAt"}) fields.append(key, *all.lookup(CloudValue(key)));
    auto writing = db().collection(kDistributions).doc(distribution.id).update(std::move(fields));
    co_await std::move(writing);
    // Returns the entity as handed in, not as stored: its photos and publish fields may be older
    // than those in the document.
    co_return distribution;
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to update distribution: ") + failure);
}

// The shared write behind the publishing methods. It adds updatedAt itself, so callers leave that
// key out, and it puts the caller's prefix before the error text. Firestore's update fails for a
// document that doesn't exist, so no partial distribution can come into being here.
QCoro::Task<Result<void>> DistributionRemoteDatasource::updateFields(QString distributionId, CloudMap fields,
                                                                     QString failurePrefix) {
  QString failure;
  try {
    fields.append("updatedAt", nowText());
    auto writing = db().collection(kDistributions).doc(distributionId).update(std::move(fields));
    co_await std::move(writing);
    co_return Result<void>::success();
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(failurePrefix + failure);
}

// The link is computed locally from the id, but handed out only once it is stored. Flag, link and
// time go in one update, so no reader sees a published distribution without its link. Publishing
// again renews the time.
QCoro::Task<Result<QString>> DistributionRemoteDatasource::generateShareUrl(QString distributionId) {
  const QString link = AppConfig::generateDistributionShareUrl(distributionId);
  CloudMap fields;
  fields.append("isPublished", true);
  fields.append("shareUrl", utf8(link));
  fields.append("publishedAt", nowText());
  auto writing = updateFields(distributionId, std::move(fields), QStringLiteral("Failed to generate share URL: "));
  const Result<void> written = co_await std::move(writing);
  if (written.isLeft()) co_return written.left();
  co_return link;
}

// The link and time are cleared in the same update as the flag. True means that the write
// succeeded, not that the distribution was published before.
QCoro::Task<Result<bool>> DistributionRemoteDatasource::unpublishDistribution(QString distributionId) {
  CloudMap fields;
  fields.append("isPublished", false);
  fields.append("shareUrl", CloudValue());
  fields.append("publishedAt", CloudValue());
  auto writing = updateFields(distributionId, std::move(fields), QStringLiteral("Failed to unpublish distribution: "));
  const Result<void> written = co_await std::move(writing);
  if (written.isLeft()) co_return written.left();
  co_return true;
}

// Stores a newly built link without touching the published flag or the time of publishing.
QCoro::Task<Result<QString>> DistributionRemoteDatasource::updateDistributionUrl(QString distributionId) {
  const QString link = AppConfig::generateDistributionShareUrl(distributionId);
  CloudMap fields;
  fields.append("shareUrl", utf8(link));
  auto writing = updateFields(distributionId, std::move(fields), QStringLiteral("Failed to update distribution URL: "));
  const Result<void> written = co_await std::move(writing);
  if (written.isLeft()) co_return written.left();
  co_return link;
}

// --- photo elements ---

QCoro::Task<Result<bool>> DistributionRemoteDatasource::addPhotoToDistribution(QString distributionId,
                                                                               DistributionPhoto photo) {
  // Shared with the transaction's body, which may run several times; the value left by the last
  // run is what the switch below reads.
  auto outcome = std::make_shared<Append>(Append::added);
  QString failure;
  try {
    const DocumentReference ref = db().collection(kDistributions).doc(distributionId);
    const CloudMap element = DistributionPhotoModel(photo).toMap();
    const std::string photoId = utf8(photo.id);
    // Captures by value, and hands each run its own copy of the element, since a run moves its
    // copy into the list and a later run needs it again.
    std::function<QCoro::Task<void>(CloudTransaction&)> body = [ref, element, photoId, outcome](CloudTransaction& tx) {
      return appendElement(tx, ref, element, photoId, outcome);
    };
    auto transaction = db().runTransaction(std::move(body));
    co_await std::move(transaction);
  } catch (...) {
    failure = caughtText();
  }
  // Must come before the outcome is read: a run can have noted "added" and the commit can still
  // have failed afterwards.
  if (!failure.isEmpty()) {
    devLog(QStringLiteral("Error adding photo %1 to Firestore: %2").arg(photo.id, failure));
    co_return ServerFailure(QStringLiteral("Failed to add photo to Firestore: ") + failure);
  }
  switch (*outcome) {
    case Append::missing: co_return ServerFailure(QStringLiteral("Distribution not found"));
    case Append::full:
      devLog(QStringLiteral("Photo %1 refused: %2").arg(photo.id, distributionFullMessage));
      // The code lets a caller tell a full document, where trying again doesn't help, from a
      // passing failure.
      co_return ServerFailure(distributionFullMessage, Failure::Code::documentFull);
    case Append::present:
      devLog(QStringLiteral("Photo %1 already exists in Firestore, skipping...").arg(photo.id));
      // Counts as success, so a caller unsure whether its first call went through can simply
      // repeat it.
      co_return true;
    case Append::added: break;
  }
  co_return true;
}

// Spares the transfer of a photo that the document couldn't list. It reserves nothing: another
// photo may take the room meanwhile, which is why the append measures again. On success it returns
// the project id that the object paths need.
QCoro::Task<Result<QString>> DistributionRemoteDatasource::checkRoomFor(QString distributionId,
                                                                        DistributionPhoto photo) {
  QString failure;
  try {
    const DocumentReference ref = db().collection(kDistributions).doc(distributionId);
    auto reading = ref.get();
    const DocumentSnapshot snapshot = co_await std::move(reading);
    if (!snapshot.exists) co_return ServerFailure(QStringLiteral("Distribution not found"));
    const CloudList photos = photosOf(snapshot.data);
    CloudMap element = DistributionPhotoModel(photo).toMap();
    const std::string address = placeholderAddress(photos);
    // Both addresses are overwritten, whatever the photo holds. If the longest stored address has
    // 210 bytes, the element is measured with 420 bytes of addresses besides its other fields.
    element.insert_or_assign("url", address);
    element.insert_or_assign("thumbnailUrl", address);
    if (fitsInDocument(ref.path(), withElement(snapshot.data, photos, std::move(element))))
      co_return projectIdOf(snapshot);
    devLog(QStringLiteral("Photo %1 refused before its upload: %2").arg(photo.id, distributionFullMessage));
    co_return ServerFailure(distributionFullMessage, Failure::Code::documentFull);
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to read the distribution: ") + failure);
}

// Has three results to keep apart: a failure when the read went wrong, a success without a set
// when the document is gone, and a success with a set, which is empty when there are no photos.
QCoro::Task<Result<std::optional<std::set<QString>>>> DistributionRemoteDatasource::photoIdsOf(QString distributionId) {
  QString failure;
  try {
    auto reading = db().collection(kDistributions).doc(distributionId).get();
    const DocumentSnapshot snapshot = co_await std::move(reading);
    if (!snapshot.exists) co_return std::optional<std::set<QString>>();
    std::set<QString> ids;
    for (const CloudValue& element : photosOf(snapshot.data)) {
      const CloudMap* map = element.getIf<CloudMap>();
      const CloudValue* id = map ? map->lookup(CloudValue("id")) : nullptr;
      // Elements without a text id are passed over, and repeated ids collapse into one, so the set
      // can be smaller than the photo list.
      if (id && id->asString()) ids.insert(QString::fromStdString(*id->asString()));
    }
    co_return std::optional<std::set<QString>>(std::move(ids));
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to read the distribution: ") + failure);
}

// The paths that deletePhoto removes as well. uploadThumbnail stores under the name it is given,
// so its caller must pass the photo id plus "_thumb" for the second path to match.
QStringList DistributionRemoteDatasource::photoObjects(const QString& projectId, const QString& photoId) {
  return {photoPath(projectId, photoId), thumbnailPath(projectId, photoId + QStringLiteral("_thumb"))};
}

// Tries every object, even after a failure, and returns those that still need deleting. If the
// first is deleted, the second is absent and the third is refused, only the third comes back.
QCoro::Task<QStringList> DistributionRemoteDatasource::deleteObjects(QStringList objects) {
  QStringList left;
  for (const QString& object : objects) {
    QString failure;
    try {
      auto removing = storage().ref(object).remove();
      co_await std::move(removing);
    } catch (const CloudException& e) {
      // An object that isn't there has reached the wanted state, so the returned list can be
      // handed in again without old successes turning into errors.
      if (e.code() != u"object-not-found") failure = e.message();
    } catch (...) {
      failure = caughtText();
    }
    if (failure.isEmpty()) continue;
    devLog(QStringLiteral("Could not delete %1: %2").arg(object, failure));
    left << object;
  }
  co_return left;
}

// Takes the photo off the list only; its stored objects stay until deletePhoto or deleteObjects
// removes them. An id that isn't listed also gives true.
QCoro::Task<Result<bool>> DistributionRemoteDatasource::removePhotoFromDistribution(QString distributionId,
                                                                                    QString photoId) {
  auto missing = std::make_shared<bool>(false);
  QString failure;
  try {
    const DocumentReference ref = db().collection(kDistributions).doc(distributionId);
    const std::string id = utf8(photoId);
    std::function<QCoro::Task<void>(CloudTransaction&)> body = [ref, id, missing](CloudTransaction& tx) {
      return dropElements(tx, ref, id, missing);
    };
    auto transaction = db().runTransaction(std::move(body));
    co_await std::move(transaction);
  } catch (...) {
    failure = caughtText();
  }
  if (!failure.isEmpty()) co_return ServerFailure(QStringLiteral("Failed to delete photo: ") + failure);
  if (*missing) co_return ServerFailure(QStringLiteral("Distribution not found"));
  co_return true;
}

// --- objects ---

DistributionRemoteDatasource::UploadPlan DistributionRemoteDatasource::uploadPlan(qint64 bytes) {
  // The number of attempts and the base wait, with limits that must be exceeded: 10 MiB gets 4
  // attempts and 3 seconds, 30 MiB gets 4 and 5, 60 MiB gets 5 and 5. Exactly 50 MiB still gets 4
  // attempts.
  return {bytes > 50 * kMiB ? 5 : 4, seconds(bytes > 20 * kMiB ? 5 : 3)};
}

// How long uploadAttempt waits for the transfer's verdict; reading the document and fetching the
// address have limits of their own. The bounds are inclusive: exactly 5 MiB gets 2 minutes, one
// byte more gets 5.
minutes DistributionRemoteDatasource::attemptTimeout(qint64 bytes) {
  if (bytes <= 1 * kMiB) return minutes(1);
  if (bytes <= 5 * kMiB) return minutes(2);
  if (bytes <= 20 * kMiB) return minutes(5);
  if (bytes <= 50 * kMiB) return minutes(15);
  if (bytes <= 100 * kMiB) return minutes(30);
  return minutes(60);
}

// Attempts count from 1, and zero would mean no wait. With a base of 3 seconds, the first three
// failures wait 3, 6 and 9 seconds when plain and 6, 12 and 18 after a stall or time-out; a
// cancellation by the system always waits 2.
seconds DistributionRemoteDatasource::retryWait(const QString& errorText, seconds baseWait, int attempt) {
  switch (retryKind(errorText)) {
    case RetryKind::extended: return 2 * baseWait * attempt;
    case RetryKind::quick: return seconds(2);
    case RetryKind::plain: break;
  }
  return baseWait * attempt;
}

ServerFailure DistributionRemoteDatasource::handleUploadError(const QString& errorText, const QString& name) {
  // The first match wins, so the order sets the priority: a text naming both a connection and a
  // timeout is reported as a network error. The lower-case copy is for matching only, and the last
  // line shows the original text.
  const QString text = errorText.toLower();
  if (text.contains(u"permission-denied"))
    return ServerFailure(QStringLiteral("Firebase Storage permission denied. Check storage rules."));
  if (text.contains(u"unauthenticated"))
    return ServerFailure(QStringLiteral("Firebase authentication failed. Please sign in again."));
  if (text.contains(u"network") || text.contains(u"connection"))
    return ServerFailure(QStringLiteral("Network error. Please check your internet connection."));
  if (text.contains(u"timeout")) return ServerFailure(QStringLiteral("Upload timeout. Please try again."));
  if (text.contains(u"quota")) return ServerFailure(QStringLiteral("Storage quota exceeded. Please contact support."));
  if (text.contains(u"invalid-argument"))
    return ServerFailure(QStringLiteral("Invalid file format or corrupted file."));
  if (text.contains(u"not-found"))
    return ServerFailure(QStringLiteral("Distribution not found. Please refresh and try again."));
  return ServerFailure(QStringLiteral("Failed to upload photo %1: %2").arg(name, errorText));
}

// One full try: read the document, transfer the file, fetch the address. The locals below undo
// themselves in reverse order on every way out, so the listener goes first, then the stop
// callbacks, and the entry in the shared table last.
QCoro::Task<DistributionRemoteDatasource::AttemptEnd> DistributionRemoteDatasource::uploadAttempt(
    QString file, QString distributionId, QString photoId, std::stop_token stop) {
  const QString startedAt = DateTime::now().toIso8601String();
  const QFileInfo info(file);
  if (!info.exists()) throw ServiceError(QStringLiteral("Photo file does not exist: ") + file);
  const qint64 length = info.size();

  // Read anew in each attempt, so a distribution deleted between two tries ends the upload instead
  // of leaving an object that no document lists.
  auto reading = db().collection(kDistributions).doc(distributionId).get();
  const std::optional<DocumentSnapshot> document = co_await timeout(std::move(reading), seconds(15));
  if (!document) throw ServiceError(QStringLiteral("Firestore query timeout after 15 seconds"));
  if (!document->exists) co_return AttemptEnd{};
  const QString projectId = projectIdOf(*document);

  // The path depends only on the project and the photo, so a retry writes to the same object and
  // doesn't leave a second one behind.
  const StorageReference ref = storage().ref(photoPath(projectId, photoId));
  SettableMetadata metadata;
  metadata.contentType = QStringLiteral("image/jpeg");
  metadata.customMetadata = {{QStringLiteral("uploadedAt"), startedAt},
                             {QStringLiteral("originalSize"), QString::number(length)},
                             {QStringLiteral("photoId"), photoId}};
  const UploadTask task = ref.putFile(file, std::move(metadata));
  const RunningEntry entry(photoId, task);
  const minutes limit = attemptTimeout(length);
  // The transfer is canceled when the attempt gives up on it (a stall, the grace's end) or its caller stops.
  const Stoppable attempt;
  const std::stop_callback cancel(attempt.token(), [task] { (void)task.cancel(); });
  // If the caller has already stopped, std::stop_callback runs its function while being
  // constructed, so a stop requested during the document read isn't missed.
  const std::stop_callback callerStops(stop, [attempt] { attempt.stop(); });

  auto watchdog = std::make_shared<UploadWatchdog>();
  Completer<UploadWatchdog::Outcome> settled;
  // Runs at each event of the transfer, and the watchdog returns nothing until it has a verdict. A
  // stall cancels the transfer and then settles the wait with the stall's own verdict, so that its
  // text and not the cancellation's is passed on.
  const int listener = task.listen([watchdog, settled, attempt](const TaskSnapshot& event) mutable {
    const std::optional<UploadWatchdog::Outcome> outcome = watchdog->onEvent(event);
    if (!outcome) return;
    if (outcome->verdict == UploadWatchdog::Verdict::stalled) attempt.stop();  // no waiting for it
    settled.complete(*outcome);
  });
  const Listening listening(task, listener);

  auto waiting = settled.task();
  // An empty result means that the time ran out without a verdict, which differs from a verdict of
  // failure and is treated differently further down.
  const std::optional<UploadWatchdog::Outcome> outcome = co_await timeout(std::move(waiting), limit);
  // Serves as a flag and for the log. The text that is thrown comes from the watchdog's verdict or
  // from the transfer's state, not from here.
  std::optional<QString> failure;
  if (!outcome) {
    devLog(QStringLiteral("Upload timeout after %1 minutes for %2").arg(minutesText(limit), photoId));
    failure = QStringLiteral("Exception: Firebase Storage upload timeout after %1 minutes").arg(minutesText(limit));
  } else if (outcome->verdict != UploadWatchdog::Verdict::success) {
    failure = QStringLiteral("Exception: ") + outcome->message;
  }

  // Asked of the task itself, because the transfer may have moved on since the event that gave the
  // verdict.
  TaskSnapshot state = task.snapshot();
  if (failure) {
    devLog(QStringLiteral("Upload task failed: ") + *failure);
    devLog(QStringLiteral("Current upload state: ") + UploadWatchdog::stateText(state));
    if (state.state == TaskState::Running) {
      // The grace: the upload may still end by itself (a stall's cancel, too); once it has passed, the attempt
      // stops (cancels) it. Its caller's stop ends the grace at once.
      devLog(QStringLiteral("Upload still running, checking if it completed..."));
      // Waits on the caller's stop and not on the attempt's, which a stall has already triggered
      // and which would end the grace at once.
      auto graceWait = sleepUnlessStopped(kGrace, stop);
      co_await std::move(graceWait);
      state = task.snapshot();
      if (state.state == TaskState::Running) {
        devLog(QStringLiteral("Upload still running after additional wait, cancelling..."));
        attempt.stop();
        auto ending = ended(task);
        // Gives the canceled transfer up to 30 seconds to end, so that the next attempt doesn't
        // normally overlap it. The outcome is ignored, since this attempt has failed either way.
        co_await timeout(std::move(ending), seconds(30));
        throw ServiceError(QStringLiteral("Upload stuck in running state, cancelled"));
      }
    }
    // The watchdog's verdict stands unless the upload turned out to have finished: a stall keeps its text,
    // and with it the longer wait before the next attempt.
    if (outcome && state.state != TaskState::Success) throw ServiceError(outcome->message);
  }

  const QString stateText = UploadWatchdog::stateText(state);
  devLog(QStringLiteral("Upload task completed for %1. State: %2").arg(photoId, stateText));
  // After a time-out there is no verdict to quote, so a transfer that ended badly during the grace
  // is reported here by its state.
  if (state.state != TaskState::Success) {
    devLog(QStringLiteral("Upload failed. State: ") + stateText);
    throw ServiceError(QStringLiteral("Upload failed with state: ") + stateText);
  }
  // Also reached after a failure noted above, if the transfer finished during the grace; the photo
  // then counts and isn't sent again.
  devLog(QStringLiteral("Upload successful, getting download URL..."));
  auto addressing = ref.getDownloadURL();
  const std::optional<QString> address = co_await timeout(std::move(addressing), seconds(30));
  // Though the file is stored by now, this counts as a failed attempt, and a retry transfers the
  // file again.
  if (!address) throw ServiceError(QStringLiteral("Download URL retrieval timeout after 30 seconds"));
  devLog(QStringLiteral("Photo %1 uploaded successfully. URL: %2").arg(photoId, addressForLog(*address)));
  co_return AttemptEnd{*address};
}

QCoro::Task<Result<QString>> DistributionRemoteDatasource::uploadPhoto(QString file, QString distributionId,
                                                                       QString photoId, std::stop_token stop) {
  // Not caught: a file whose size cannot be read is the caller's error.
  const UploadPlan plan = uploadPlan(ImageUploadService::getImageFileSize(file));
  if (!detail::isSafePathSegment(photoId)) co_return ServerFailure(QStringLiteral("Invalid photo id: ") + photoId);
  // The loop has no end condition of its own: it is left by a stop, an address, a missing
  // distribution or the last allowed attempt. A 60 MiB file with plain errors gets 5 attempts with
  // waits of 5, 10, 15 and 20 seconds between them.
  for (int attempt = 1;; ++attempt) {
    // Also catches a stop that cut the previous wait short. A stop during the last attempt doesn't
    // get here: if that attempt fails, its own error is returned.
    if (stop.stop_requested()) co_return ServerFailure(QStringLiteral("The upload of %1 was stopped").arg(photoId));
    QString error;
    try {
      auto attempting = uploadAttempt(file, distributionId, photoId, stop);
      const AttemptEnd end = co_await std::move(attempting);
      if (!end.address) co_return ServerFailure(QStringLiteral("Distribution not found"));
      co_return *end.address;
    } catch (...) {
      error = caughtText();
    }
    devLog(QStringLiteral("Upload attempt %1 failed for %2: %3").arg(attempt).arg(photoId, error));
    // Tested before the wait, so the last failure is returned without delay.
    if (attempt >= plan.attempts) co_return handleUploadError(error, photoId);
    const seconds wait = retryWait(error, plan.baseWait, attempt);
    devLog(QStringLiteral("Retrying upload for %1 in %2 seconds... (attempt %3/%4)")
               .arg(photoId, QString::number(wait.count()), QString::number(attempt), QString::number(plan.attempts)));
    switch (retryKind(error)) {
      case RetryKind::extended: devLog(QStringLiteral("Using extended retry delay for stuck upload")); break;
      case RetryKind::quick: devLog(QStringLiteral("Using quick retry for background cancellation")); break;
      case RetryKind::plain: break;
    }
    auto waiting = sleepUnlessStopped(wait, stop);
    co_await std::move(waiting);
  }
}

// A simpler loop than uploadPhoto's: the bytes are in memory, the wait is a fixed second, and
// there is neither a watchdog nor an entry in the shared table. The limits within one attempt add
// up to 145 seconds, so three attempts and two waits come to about 437.
QCoro::Task<Result<QString>> DistributionRemoteDatasource::uploadThumbnail(QByteArray bytes, QString distributionId,
                                                                           QString name, std::stop_token stop) {
  constexpr int kAttempts = 3;
  if (!detail::isSafePathSegment(name)) co_return ServerFailure(QStringLiteral("Invalid thumbnail name: ") + name);
  for (int attempt = 1;; ++attempt) {
    if (stop.stop_requested()) co_return ServerFailure(QStringLiteral("The upload of %1 was stopped").arg(name));
    devLog(QStringLiteral("Uploading thumbnail %1 (%2KB) - attempt %3/%4")
               .arg(name, QString::number(bytes.size() / 1024.0, 'f', 1), QString::number(attempt),
                    QString::number(kAttempts)));
    QString error;
    try {
      auto reading = db().collection(kDistributions).doc(distributionId).get();
      const std::optional<DocumentSnapshot> document = co_await timeout(std::move(reading), seconds(10));
      if (!document) throw ServiceError(QStringLiteral("Firestore query timeout for thumbnail after 10 seconds"));
      if (!document->exists) co_return ServerFailure(QStringLiteral("Distribution not found"));
      const StorageReference ref = storage().ref(thumbnailPath(projectIdOf(*document), name));
      // Canceled when its time runs out or its caller stops.
      const UploadTask task = ref.putData(bytes);
      const Stoppable storing;
      const std::stop_callback cancel(storing.token(), [task] { (void)task.cancel(); });
      const std::stop_callback callerStops(stop, [storing] { storing.stop(); });
      auto stored = task.result();
      // An empty result means the two minutes have passed, while a failed transfer throws from the
      // await itself. Handing over the stop source lets the time-out cancel the transfer at once,
      // without the grace that a photo gets.
      if (!co_await timeout(std::move(stored), minutes(2), Clock::instance(), storing)) {
        throw ServiceError(QStringLiteral("Thumbnail upload timeout after 2 minutes"));
      }
      auto addressing = ref.getDownloadURL();
      const std::optional<QString> address = co_await timeout(std::move(addressing), seconds(15));
      if (!address) throw ServiceError(QStringLiteral("Thumbnail download URL retrieval timeout after 15 seconds"));
      devLog(QStringLiteral("Thumbnail %1 uploaded successfully").arg(name));
      co_return *address;
    } catch (...) {
      error = caughtText();
    }
    devLog(QStringLiteral("Thumbnail upload attempt %1 failed for %2: %3").arg(attempt).arg(name, error));
    if (attempt >= kAttempts) co_return handleUploadError(error, name);
    auto waiting = sleepUnlessStopped(seconds(1), stop);
    co_await std::move(waiting);
  }
}

// Removes the stored objects only; the element stays in the document until
// removePhotoFromDistribution drops it. The project id in the paths comes from the document, so
// this has to run while the document still exists.
QCoro::Task<Result<bool>> DistributionRemoteDatasource::deletePhoto(QString distributionId, QString photoId) {
  QString failure;
  try {
    auto reading = db().collection(kDistributions).doc(distributionId).get();
    const DocumentSnapshot document = co_await std::move(reading);
    if (!document.exists) co_return ServerFailure(QStringLiteral("Distribution not found"));
    const QString projectId = projectIdOf(document);
    if (!detail::isSafePathSegment(photoId)) throw ServiceError(QStringLiteral("Invalid photo id: ") + photoId);
    // The photo goes first, and an error here leaves the thumbnail untouched. Unlike
    // deleteObjects, this method gives a missing object no special treatment.
    auto removing = storage().ref(photoPath(projectId, photoId)).remove();
    co_await std::move(removing);
    auto removingThumbnail = storage().ref(thumbnailPath(projectId, photoId + QStringLiteral("_thumb"))).remove();
    co_await std::move(removingThumbnail);
    co_return true;
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to delete photo: ") + failure);
}

}  // namespace tarnovella
