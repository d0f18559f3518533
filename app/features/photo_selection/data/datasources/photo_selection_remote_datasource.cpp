#include "features/photo_selection/data/datasources/photo_selection_remote_datasource.h"

#include <QFileInfo>

#include <exception>
#include <set>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/run_in_worker.h"
#include "core/bloc/dev_log.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/cloud_storage.h"
#include "core/cloud/document_size.h"
#include "core/services/app_functions.h"
#include "core/services/file_copy.h"
#include "core/services/media_log.h"
#include "core/services/service_error.h"
#include "core/services/storage_upload.h"
#include "core/utils/log_address.h"
#include "features/photo_selection/data/datasources/photo_selection_document.h"

namespace tarnovella {

struct PhotoSelectionRemoteDatasource::StorageDelete {
  bool undeleted = false;
  QString object;  // what stayed stored, when something did
};

namespace {

const QString kCollection = QStringLiteral("photo_selection");
const char* const kRawFiles = "rawFiles";
const char* const kRemoteFiles = "remoteFiles";

std::string utf8(const QString& text) { return text.toStdString(); }
QString caughtText() { return exceptionText(std::current_exception()); }

bool isNotFound(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CloudException& e) {
    return e.code() == u"object-not-found";
  } catch (...) {
    return false;
  }
}

// The list under `key` as stored; missing, null or another kind of value is an empty list.
CloudList storedList(const DocumentSnapshot& snapshot, const char* key) {
  if (!snapshot.exists) return {};
  const CloudValue* value = snapshot.data.lookup(CloudValue(key));
  const CloudList* list = value ? value->getIf<CloudList>() : nullptr;
  return list ? *list : CloudList();
}

// A record with at least this many nodes in its trees is read and changed in a worker; a smaller one on the
// spot, in the same turn, where it takes less than the hop to a worker would.
constexpr std::size_t kNodesWorthAWorker = 200;

// Counts the nodes of `list` and below into `count`; true once it reaches `limit` (counting stops there).
bool countReaches(const CloudList& list, std::size_t limit, std::size_t& count) {
  static const CloudValue kChildren("children");
  for (const CloudValue& element : list) {
    if (++count >= limit) return true;
    const CloudMap* node = element.getIf<CloudMap>();
    const CloudValue* children = node ? node->lookup(kChildren) : nullptr;
    const CloudList* below = children ? children->getIf<CloudList>() : nullptr;
    if (below && countReaches(*below, limit, count)) return true;
  }
  return false;
}

bool isLargeRecord(const CloudMap& data) {
  std::size_t count = 0;
  for (const char* key : {kRawFiles, kRemoteFiles}) {
    const CloudValue* value = data.lookup(CloudValue(key));
    const CloudList* list = value ? value->getIf<CloudList>() : nullptr;
    if (list && countReaches(*list, kNodesWorthAWorker, count)) return true;
  }
  return false;
}

// The stored size of the document after a write of the keys in `written` (a merge keeps the other keys),
// without copying the document.
qint64 sizeAfterWrite(const QString& path, const DocumentSnapshot& snapshot, const CloudMap& written) {
  const CloudMap none;
  const CloudMap& data = snapshot.exists ? snapshot.data : none;
  qint64 size = storedDocumentSize(path, data) + storedFieldsSize(written);
  for (const auto& [key, value] : written) {
    if (const CloudValue* old = data.lookup(key)) size -= storedFieldsSize(CloudMap{{key, *old}});
  }
  return size;
}

// The refusal of a write that would take the document over the database's limit: ours, made before anything is
// sent, and the database's own, which reads as the database's error.
class DocumentFullError final : public ServiceError {
 public:
  using ServiceError::ServiceError;
};
class DocumentRefusedError final : public CloudException {
 public:
  explicit DocumentRefusedError(const CloudException& refused)
      : CloudException(refused.plugin(), refused.code(), refused.message()) {}
};

// The failure's code for a caught error: a refusal for the document's size is told apart from the rest.
Failure::Code codeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DocumentFullError&) {
    return Failure::Code::documentFull;
  } catch (const DocumentRefusedError&) {
    return Failure::Code::documentFull;
  } catch (...) {
    return Failure::Code::none;
  }
}

// Refuses, before anything is written, a document that the database would not store.
void checkDocumentSize(const QString& projectId, qint64 size) {
  if (size <= kMaxDocumentStoredSize) return;
  throw DocumentFullError(
      QStringLiteral("The photo selection of project %1 would take %2 bytes, over the limit of %3 bytes "
                     "(1 MiB) for one document; nothing was written")
          .arg(projectId)
          .arg(size)
          .arg(kMaxDocumentStoredSize));
}

QString nodeCount(std::size_t n) { return QString::number(n); }

}  // namespace

PhotoSelectionRemoteDatasource::PhotoSelectionRemoteDatasource(CloudFirestore* firestore, CloudStorage* storage)
    : firestore_(firestore), storage_(storage) {}

CloudFirestore& PhotoSelectionRemoteDatasource::db() const {
  return firestore_ ? *firestore_ : CloudFirestore::instance();
}

CloudStorage& PhotoSelectionRemoteDatasource::storage() const {
  return storage_ ? *storage_ : CloudStorage::instance();
}

// --- the document ---

QCoro::Task<void> PhotoSelectionRemoteDatasource::writeList(QString projectId, QString key,
                                                            std::function<CloudList(const DocumentSnapshot&)> change,
                                                            bool onlyExisting, std::stop_token stop) {
  const DocumentReference ref = db().collection(kCollection).doc(projectId);
  auto body = [&](CloudTransaction& tx) -> QCoro::Task<void> {
    DocumentSnapshot snapshot = co_await tx.get(ref);
    if (onlyExisting && (!snapshot.exists || snapshot.data.empty())) co_return;
    // The new list and the record's size after the write walk the whole record: for a large one, thousands of
    // nodes, they are made in a worker, which also lets go of the record read. The change reads only its own
    // arguments and the snapshot.
    struct Written {
      CloudMap fields;
      qint64 size = 0;
    };
    auto making = [&change, path = ref.path(), field = utf8(key)](const DocumentSnapshot& read) {
      Written out;
      out.fields.insert_or_assign(field, change(read));
      out.size = sizeAfterWrite(path, read, out.fields);
      return out;
    };
    Written made;
    if (isLargeRecord(snapshot.data)) {
      auto inWorker = [&making, read = std::move(snapshot)]() mutable {
        Written out = making(read);
        const DocumentSnapshot gone = std::move(read);
        return out;
      };
      made = co_await runInWorker(std::move(inWorker));
    } else {
      made = making(snapshot);
    }
    CloudMap written = std::move(made.fields);
    const qint64 size = made.size;
    checkDocumentSize(projectId, size);
    // Its caller gave up on it (its time ran out) while it read: nothing is written.
    if (stop.stop_requested()) throw ServiceError(QStringLiteral("The write of %1 was stopped").arg(ref.path()));
    devLog(QStringLiteral("%1: writing %2, %3 of %4 bytes").arg(ref.path(), key).arg(size).arg(kMaxDocumentStoredSize));
    if (onlyExisting) {
      tx.update(ref, std::move(written));
    } else {
      tx.set(ref, std::move(written), SetOptions{.merge = true});
    }
  };
  auto running = db().runTransaction(body, kTransactionAttempts);
  try {
    co_await std::move(running);
  } catch (const CloudException& e) {
    // The database refuses a valid document's write with "invalid-argument" only when the document outgrows its
    // limit (its measure of a field's or a name's length included).
    if (e.code() != u"invalid-argument" || !ref.invalidReason().isEmpty()) throw;
    throw DocumentRefusedError(e);
  }
}

QCoro::Task<Result<PhotoSelectionProjectModel>> PhotoSelectionRemoteDatasource::getPhotoSelectionProject(
    QString projectId) {
  QString failure;
  Failure::Code code = Failure::Code::none;
  try {
    const DocumentReference ref = db().collection(kCollection).doc(projectId);
    DocumentSnapshot snapshot = co_await ref.get();
    if (!snapshot.exists) {
      const QString pin = AppFunctions::generateProjectPIN();
      const DocumentSnapshot project = co_await db().collection(QStringLiteral("projects")).doc(projectId).get();
      QString name;
      if (project.exists) {
        const CloudValue* stored = project.data.lookup(CloudValue("name"));
        if (!stored || !stored->asString())
          throw std::invalid_argument("The field \"name\" of the project document is not a text");
        name = QString::fromStdString(*stored->asString());
      }
      CloudMap data;
      data.insert_or_assign("id", utf8(projectId));
      data.insert_or_assign("pin", utf8(pin));
      data.insert_or_assign("name", utf8(name));
      checkDocumentSize(projectId, storedDocumentSize(ref.path(), data));
      // Create-only: of two first starts at once, one creates and the other reads what it made, so the
      // customer's PIN is made once.
      bool createdMeanwhile = false;
      try {
        WriteBatch batch = db().batch();
        batch.create(ref, std::move(data));
        co_await batch.commit();
      } catch (const CloudException& e) {
        if (e.code() != u"already-exists") throw;
        createdMeanwhile = true;
      }
      if (createdMeanwhile) devLog(QStringLiteral("%1 was created meanwhile; reading that one").arg(ref.path()));
      snapshot = co_await ref.get();
      if (!snapshot.exists) throw std::runtime_error("The photo selection has no data");
    }
    if (!isLargeRecord(snapshot.data)) co_return PhotoSelectionProjectModel::fromMap(snapshot.data);
    // The trees of a record of thousands of photos would take the UI thread many milliseconds to read.
    auto reading = [data = std::move(snapshot.data)] { return PhotoSelectionProjectModel::fromMap(data); };
    PhotoSelectionProjectModel project = co_await runInWorker(std::move(reading));
    co_return project;
  } catch (...) {
    failure = caughtText();
    code = codeOf(std::current_exception());
  }
  co_return ServerFailure(QStringLiteral("Failed to get project: ") + failure, code);
}

QCoro::Task<Result<bool>> PhotoSelectionRemoteDatasource::createRawFileReferences(QString projectId,
                                                                                  std::vector<LocalObjectEntity> files,
                                                                                  QString parentFolderId) {
  QString failure;
  Failure::Code code = Failure::Code::none;
  try {
    CloudList maps;
    maps.reserve(files.size());
    for (const LocalObjectEntity& file : files) maps.push_back(toMap(file));
    auto change = [&](const DocumentSnapshot& snapshot) {
      return addRawFiles(storedList(snapshot, kRawFiles), maps, parentFolderId);
    };
    auto writing = writeList(projectId, kRawFiles, change, false);
    co_await std::move(writing);
    co_return true;
  } catch (...) {
    failure = caughtText();
    code = codeOf(std::current_exception());
  }
  co_return ServerFailure(QStringLiteral("Failed to save raw files: ") + failure, code);
}

QCoro::Task<Result<bool>> PhotoSelectionRemoteDatasource::deleteRawFileReferences(
    QString projectId, std::vector<LocalObjectEntity> files) {
  QString failure;
  Failure::Code code = Failure::Code::none;
  try {
    QStringList ids;
    for (const LocalObjectEntity& file : files) ids << file.id;
    auto change = [&](const DocumentSnapshot& snapshot) {
      const CloudValue* stored = snapshot.data.lookup(CloudValue(kRawFiles));
      if (!stored || stored->isNull()) return CloudList();
      const CloudList* list = stored->getIf<CloudList>();
      if (!list) throw std::invalid_argument("The field \"rawFiles\" is not a list");
      return removeObjects(*list, ids);
    };
    auto writing = writeList(projectId, kRawFiles, change, true);
    co_await std::move(writing);
    co_return true;
  } catch (...) {
    failure = caughtText();
    code = codeOf(std::current_exception());
  }
  co_return ServerFailure(QStringLiteral("Failed to delete raw files: ") + failure, code);
}

QCoro::Task<Result<bool>> PhotoSelectionRemoteDatasource::createRemoteFiles(QString projectId,
                                                                            std::vector<RemoteObjectEntity> nodes,
                                                                            std::stop_token stop) {
  QString failure;
  Failure::Code code = Failure::Code::none;
  try {
    CloudList maps;
    maps.reserve(nodes.size());
    for (const RemoteObjectEntity& node : nodes) maps.push_back(toMap(node));
    auto change = [&](const DocumentSnapshot& snapshot) {
      const CloudList stored = storedList(snapshot, kRemoteFiles);
      return mergeRemoteNodes(stored, chainsOfNewFiles(stored, maps));
    };
    auto writing = writeList(projectId, kRemoteFiles, change, false, std::move(stop));
    co_await std::move(writing);
    co_return true;
  } catch (...) {
    failure = caughtText();
    code = codeOf(std::current_exception());
  }
  // An exception carries no stack trace here; the second line names the call instead.
  devLog(QStringLiteral("createRemoteFiles error: %1\nin createRemoteFiles(%2, %3 nodes)")
             .arg(failure, projectId, nodeCount(nodes.size())));
  co_return ServerFailure(QStringLiteral("Failed to create remote files: ") + failure, code);
}

// --- the file store ---

QCoro::Task<Result<QStringList>> PhotoSelectionRemoteDatasource::uploadRawFiles(QString projectId,
                                                                                std::vector<RawFileUpload> files) {
  QString failure;
  try {
    QStringList reused;
    std::vector<std::pair<QString, const RawFileUpload*>> toUpload;  // object name, file
    for (const RawFileUpload& file : files) {
      const QString name = rawFileObjectName(projectId, file.nodeId, file.filePath);
      const StorageReference ref = storage().ref(name);
      // The object name holds the node's id, so an object already there is this node's own: a retry after
      // the remote tree could not be written.
      std::optional<QString> address;
      try {
        co_await ref.getMetadata();
        address = co_await ref.getDownloadURL();
      } catch (...) {
        address.reset();
      }
      if (address) {
        reused << *address;
      } else {
        toUpload.emplace_back(name, &file);
      }
    }
    QStringList uploaded;
    for (const auto& [name, file] : toUpload) {
      if (file->stop.stop_requested()) throw ServiceError(QStringLiteral("The upload of %1 was stopped").arg(name));
      const StorageReference ref = storage().ref(name);
      const UploadTask task = ref.putFile(file->filePath);
      TaskSnapshot done;
      {
        // Once ended, whatever it stored stays stored.
        const std::stop_callback cancel(file->stop, [task] { (void)task.cancel(); });
        auto finishing = finalSnapshot(task);
        done = co_await std::move(finishing);
      }
      if (done.state != TaskState::Success)
        throw ServiceError(QStringLiteral("The upload of %1 ended %2").arg(name, taskStateName(done.state)));
      uploaded << co_await ref.getDownloadURL();
    }
    printLine(QStringLiteral("🔍 Upload Debug - Individual files processed: ") + nodeCount(files.size()));
    printLine(QStringLiteral("🔍 Upload Debug - New files uploaded: ") + nodeCount(uploaded.size()));
    printLine(QStringLiteral("🔍 Upload Debug - Duplicate files skipped: ") + nodeCount(reused.size()));
    co_return reused + uploaded;
  } catch (...) {
    failure = caughtText();
  }
  co_return ServerFailure(QStringLiteral("Failed to upload files: ") + failure);
}

QCoro::Task<PhotoSelectionRemoteDatasource::StorageDelete> PhotoSelectionRemoteDatasource::deleteStoredObject(
    QString projectId, RemoteObjectEntity node) {
  const QString& name = node.name;
  const QString fallback = QStringLiteral("projects/%1/%2/%3").arg(projectId, node.id, name);
  const QString compressed = QStringLiteral("projects/%1/%2/compressed_%3").arg(projectId, node.id, name);
  // What is still stored when nothing could be deleted: the object the address names, else the node's own.
  QString object = fallback;
  bool deleted = false;
  bool failed = false;  // an attempt failed for another reason than the object being gone
  const auto note = [&](const std::exception_ptr& error) { failed = failed || !isNotFound(error); };
  try {
    if (node.url && !node.url->isEmpty()) {
      std::exception_ptr error;
      bool foreign = false;
      try {
        StorageReference ref;
        try {
          ref = storage().refFromURL(*node.url);
        } catch (const CloudException&) {
          // The store's own text would quote the address with its token.
          throw ServiceError(
              QStringLiteral("%1 is not a download address of this store").arg(addressForLog(*node.url)));
        }
        // An address in the record can name any object; only this project's own are deleted by it (another
        // object is not this node's, so leaving it is no failure).
        if (!ref.fullPath().startsWith(QStringLiteral("projects/%1/").arg(projectId))) {
          foreign = true;
          throw ServiceError(
              QStringLiteral("%1 names no object of project %2").arg(addressForLog(*node.url), projectId));
        }
        object = ref.fullPath();
        co_await ref.remove();
        deleted = true;
      } catch (...) {
        error = std::current_exception();
      }
      if (deleted) {
        devLog(QStringLiteral("Deleted storage by URL for ") + name);
        co_return StorageDelete{};
      }
      if (!foreign) note(error);
      devLog(QStringLiteral("Could not delete by URL for %1: %2 (falling back)").arg(name, exceptionText(error)));
    }
    if (!detail::isSafePathSegment(projectId) || !detail::isSafePathSegment(node.id) ||
        !detail::isSafePathSegment(name)) {
      // No object was ever stored under a name that is not one segment (the upload refuses it).
      devLog(QStringLiteral("Fallback delete skipped for %1: it cannot be part of an object name").arg(name));
    } else {
      for (const QString& path : {fallback, compressed}) {
        std::exception_ptr error;
        try {
          co_await storage().ref(path).remove();
          deleted = true;
        } catch (...) {
          error = std::current_exception();
        }
        if (deleted) {
          devLog(QStringLiteral("Deleted storage fallback path ") + path);
          break;
        }
        note(error);
        devLog(QStringLiteral("Fallback delete failed for %1: %2").arg(path, exceptionText(error)));
      }
    }
  } catch (...) {
    failed = true;
    devLog(QStringLiteral("Unexpected error while deleting storage for %1: %2").arg(name, caughtText()));
  }
  // A folder has no object of its own.
  if (deleted || !failed || node.type == u"folder") co_return StorageDelete{};
  co_return StorageDelete{true, object};
}

QCoro::Task<Result<RemoteFilesDeletion>> PhotoSelectionRemoteDatasource::deleteRemoteFile(
    QString projectId, std::vector<RemoteObjectEntity> nodes) {
  std::set<QString> ids;
  for (const RemoteObjectEntity& node : nodes) ids.insert(node.id);
  // The record first: once no node points at an object, the customer no longer sees it, and an object that
  // then cannot be deleted is only left over. The other order would leave nodes of objects already gone.
  QString failure;
  bool pruned = false;
  try {
    // Nodes the record does not hold (uploads whose record write never committed) need no write.
    const DocumentSnapshot current = co_await db().collection(kCollection).doc(projectId).get();
    const CloudList stored = storedList(current, kRemoteFiles);
    if (pruneRemoteFiles(stored, ids) != stored) {
      auto change = [&](const DocumentSnapshot& snapshot) {
        return pruneRemoteFiles(storedList(snapshot, kRemoteFiles), ids);
      };
      auto writing = writeList(projectId, kRemoteFiles, change, false);
      co_await std::move(writing);
    }
    pruned = true;
  } catch (...) {
    failure = caughtText();
  }
  if (!pruned) {
    devLog(QStringLiteral("deleteRemoteFile error: %1\nin deleteRemoteFile(%2, %3 nodes)")
               .arg(failure, projectId, nodeCount(nodes.size())));
    co_return ServerFailure(QStringLiteral("Failed to delete remote files: ") + failure);
  }
  RemoteFilesDeletion deletion;
  // Storage requests go one after another; none stops the others.
  for (const RemoteObjectEntity& node : nodes) {
    const StorageDelete done = co_await deleteStoredObject(projectId, node);
    if (!done.undeleted) continue;
    ++deletion.undeletedCount;
    deletion.undeletedObjects << done.object;
  }
  co_return deletion;
}

}  // namespace tarnovella
