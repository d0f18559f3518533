#include "core/cloud/cloud_storage.h"

#include <QUrl>

#include <atomic>
#include <map>

#include "core/async/completer.h"
#include "core/cloud/download_addresses.h"
#include "core/config/app_context.h"
#include "core/config/cloud_options.h"

namespace tarnovella {

namespace {

const QString kPlugin = QStringLiteral("cloud_storage");

std::string text(const QString& s) { return s.toStdString(); }

QString qtext(const CloudValue* v) { return v && v->asString() ? QString::fromStdString(*v->asString()) : QString(); }

// The result points into `value` and is valid as long as that lives. It is null when the value has
// another tag or does not wrap a map.
const CloudMap* payload(const CloudValue& value, uint8_t tag) {
  const auto* ext = value.getIf<engine::ExtensionValue>();
  return ext && ext->tag == tag ? ext->payload->getIf<CloudMap>() : nullptr;
}

// Fields that are missing or of another type do not fail the reading: texts come out empty,
// numbers keep their defaults, and a time that cannot be read becomes a default CloudTimestamp.
FullMetadata metadataFrom(const CloudMap& m) {
  FullMetadata md;
  md.fullPath = qtext(m.lookup("fullPath"));
  md.name = qtext(m.lookup("name"));
  md.bucket = qtext(m.lookup("bucket"));
  if (const auto* v = m.lookup("size"); v && v->asInteger()) md.size = *v->asInteger();
  md.contentType = qtext(m.lookup("contentType"));
  if (const auto* custom = m.lookup("customMetadata"); custom && custom->getIf<CloudMap>())
    for (const auto& [k, v] : *custom->getIf<CloudMap>()) md.customMetadata.emplace_back(qtext(&k), qtext(&v));
  if (const auto* t = m.lookup("timeCreated"))
    md.timeCreated = CloudTimestamp::fromValue(*t).value_or(CloudTimestamp{});
  if (const auto* t = m.lookup("updated")) md.updated = CloudTimestamp::fromValue(*t).value_or(CloudTimestamp{});
  if (const auto* v = m.lookup("generation"); v && v->asInteger()) md.generation = *v->asInteger();
  md.md5Hash = qtext(m.lookup("md5Hash"));
  return md;
}

TaskState stateFrom(const QString& name) {
  if (name == "success") return TaskState::Success;
  if (name == "canceled") return TaskState::Canceled;
  if (name == "error") return TaskState::Error;
  if (name == "paused") return TaskState::Paused;
  // An unknown name counts as running, so it does not end the task.
  return TaskState::Running;
}

CloudValue metadataValue(const SettableMetadata& metadata) {
  CloudMap custom;
  for (const auto& [k, v] : metadata.customMetadata) custom.append(text(k), text(v));
  CloudMap m;
  // An unset content type travels as null, which keeps it distinct from an empty text.
  m.append("contentType", metadata.contentType ? CloudValue(text(*metadata.contentType)) : CloudValue());
  m.append("customMetadata", std::move(custom));
  return CloudValue(std::move(m));
}

}  // namespace

QString taskStateName(TaskState state) {
  switch (state) {
    case TaskState::Running: return QStringLiteral("running");
    case TaskState::Paused: return QStringLiteral("paused");
    case TaskState::Success: return QStringLiteral("success");
    case TaskState::Canceled: return QStringLiteral("canceled");
    case TaskState::Error: return QStringLiteral("error");
  }
  return QStringLiteral("unknown");
}

// ---- upload tasks ----

struct UploadTask::State {
  // Known from the start and unique within the process, unlike `id`, which is the plug-in's name
  // for the task and arrives with the reply to the request.
  quint64 serial = nextSerial();
  engine::Messenger messenger;
  TaskSnapshot snapshot;
  std::optional<QString> id;
  bool cancelRequested = false;
  // Set once, by success or by fail(). It guards against a second completion of `done`, so it has
  // to be set before anything that may call back into this state.
  bool ended = false;
  std::map<int, Listener> listeners;
  int nextListener = 1;
  Completer<TaskSnapshot> done;
  engine::EventSubscription subscription;

  static quint64 nextSerial() {
    static std::atomic<quint64> last{0};
    return ++last;
  }
  void notify() {
    // Listeners get a copy, so the snapshot they see stays the same even if one of them causes
    // another change. They run in the order they were added; one added during the round waits for
    // the next change.
    const TaskSnapshot copy = snapshot;
    auto listeners = this->listeners;  // a listener may unlisten itself
    for (auto& [id, l] : listeners) l(copy);
  }
  void fail(const QString& code, const QString& message, TaskState state) {
    if (ended) return;
    // Set before notify(), so a listener that calls cancel() gets false and a nested fail() does
    // nothing. Listeners see the final snapshot before the error is handed to `done`.
    ended = true;
    const CloudException error(kPlugin, code, message);
    snapshot.state = state;
    snapshot.error = QString::fromUtf8(error.what());
    notify();
    done.completeError(std::make_exception_ptr(error));
  }
  // Fields missing from the event keep their last values, except the state, which then reads as
  // running.
  void apply(const CloudValue& value) {
    const CloudMap* m = payload(value, cloud_tags::kTaskSnapshot);
    if (!m) return;
    snapshot.state = stateFrom(qtext(m->lookup("state")));
    if (const auto* v = m->lookup("bytesTransferred"); v && v->asInteger()) snapshot.bytesTransferred = *v->asInteger();
    if (const auto* v = m->lookup("totalBytes"); v && v->asInteger()) snapshot.totalBytes = *v->asInteger();
    if (const auto* md = m->lookup("metadata"); md) {
      if (const CloudMap* mm = payload(*md, cloud_tags::kObjectMetadata)) snapshot.metadata = metadataFrom(*mm);
    }
  }
};

TaskSnapshot UploadTask::snapshot() const { return state_->snapshot; }

quint64 UploadTask::id() const { return state_->serial; }

int UploadTask::listen(Listener listener) const {
  const int id = state_->nextListener++;
  state_->listeners.emplace(id, std::move(listener));
  return id;
}

void UploadTask::unlisten(int id) const { state_->listeners.erase(id); }

QCoro::Task<TaskSnapshot> UploadTask::result() const {
  // A coroutine's member function holds no more than the `this` pointer, and the UploadTask may be
  // a temporary. What is needed after the suspension is therefore taken into the coroutine first.
  Completer<TaskSnapshot> done = state_->done;
  co_return co_await done;
}

// False once the task has ended. Before the task has a name, true means the wish was noted; after
// that the plug-in's answer decides, and an answer that is not a bool counts as false.
QCoro::Task<bool> UploadTask::cancel() const {
  std::shared_ptr<State> state = state_;
  if (state->ended) co_return false;
  if (!state->id) {
    // The plug-in has not named the task yet: it is canceled as soon as it has.
    state->cancelRequested = true;
    co_return true;
  }
  CloudList args{text(*state->id)};
  std::string channel = "tarnovella/cloud_store/cancel";
  const CloudValue reply = co_await callCloudChannel(state->messenger, kPlugin, std::move(channel), std::move(args));
  co_return reply.getIf<bool>() && *reply.getIf<bool>();
}

// ---- the client ----

CloudStorage& CloudStorage::instance() {
  static CloudStorage storage;
  return storage;
}

CloudStorage::CloudStorage(engine::Messenger messenger) : messenger_(std::move(messenger)) {}

// Chosen anew for each operation, so the shared instance follows AppContext when its messenger is
// replaced.
engine::Messenger CloudStorage::messenger() const { return messenger_ ? messenger_ : AppContext::messenger(); }

QCoro::Task<CloudValue> CloudStorage::call(const char* operation, CloudList arguments) {
  engine::Messenger m = messenger();
  std::string channel = std::string("tarnovella/cloud_store/") + operation;
  co_return co_await callCloudChannel(std::move(m), kPlugin, std::move(channel), std::move(arguments));
}

StorageReference CloudStorage::refFromURL(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString host = parsed.host();
  // Kept encoded so that it is decoded once, at the end: an object path's own "/" travels as "%2F"
  // and its "%" as "%25". The query is not part of path(), so parameters behind the name drop out.
  QString encoded = parsed.path(QUrl::FullyEncoded);
  const CloudProjectOptions& options = CloudProjectOptions::current();
  if (!options.usesEmbeddedBackend()) {
    // The file store's own address: <origin>/v0/b/<bucket>/o/<path>. Only this project's bucket on the
    // configured host names an object here; any other address is refused before anything is sent.
    const QString origin =
        (options.storagePlainText ? QStringLiteral("http://") : QStringLiteral("https://")) +
        (options.storageHost.isEmpty() ? QStringLiteral("firebasestorage.googleapis.com") : options.storageHost);
    const QString objects =
        QStringLiteral("/v0/b/") + QString::fromLatin1(QUrl::toPercentEncoding(options.storageBucket)) + "/o/";
    const QString prefix = origin + objects;
    // The raw text is compared without regard to case, since scheme and host may be written either
    // way; the slash after the origin makes the host match as a whole. The encoded path is then
    // compared exactly, which covers the bucket's case. Equal sizes mean that no object name
    // follows.
    if (!url.startsWith(prefix, Qt::CaseInsensitive) || !parsed.isValid() || !encoded.startsWith(objects) ||
        encoded.size() == objects.size())
      throw CloudException(kPlugin, "invalid-argument",
                           "The address " + url.left(300) + " does not name an object of this project's file store.");
    // With the bucket "b1", the path "/v0/b/b1/o/a%2Fb.png" leaves "a%2Fb.png", which names the
    // object "a/b.png".
    return ref(QUrl::fromPercentEncoding(encoded.mid(objects.size()).toUtf8()));
  }
  // The embedded store's addresses are plain http on this machine with an explicit port; port() is
  // -1 when none is given. A path shorter than two characters is at most "/" and names nothing.
  if (!parsed.isValid() || parsed.scheme() != "http" || (host != "127.0.0.1" && host != "localhost") ||
      parsed.port() <= 0 || encoded.size() < 2)
    throw CloudException(kPlugin, "invalid-url", "The URL " + url + " is not a download address of this store.");
  return ref(QUrl::fromPercentEncoding(encoded.mid(1).toUtf8()));
}

// Returns at once, with the task still running; errors reach the caller through result() and the
// listeners, not as an exception from here.
UploadTask CloudStorage::startUpload(const char* operation, QString path, CloudValue source,
                                     SettableMetadata metadata) {
  auto state = std::make_shared<UploadTask::State>();
  state->snapshot.ref = ref(path);
  const engine::Messenger m = messenger();
  // Kept with the task, so that a later cancel() goes to the messenger the upload was started on,
  // even if the application has changed its own.
  state->messenger = m;
  const engine::RequestChannel request(m, std::string("tarnovella/cloud_store/") + operation, cloudChannelCodec());
  const bool sent = request.send(
      CloudList{text(path), std::move(source), metadataValue(metadata)}, [state, m](engine::ChannelResult result) {
        // The plug-in refused to start the upload, so there is no task name and no stream to
        // listen to.
        if (!result) {
          state->fail(QString::fromStdString(result.error().code), QString::fromStdString(result.error().message),
                      TaskState::Error);
          return;
        }
        const QString id = qtext(&*result);
        state->id = id;
        const engine::EventChannel events(m, "tarnovella/cloud_store/task/" + text(id), cloudChannelCodec());
        // The handlers hold the state until the stream ends; the messenger drops them then.
        state->subscription = events.listen(
            CloudValue(),
            [state](const CloudValue& event) {
              if (state->ended) return;
              state->apply(event);
              if (state->snapshot.state == TaskState::Success) {
                // Ended first, as in fail(): a listener run by notify() must already find the task
                // finished, and the stream's end must not turn a success into an error.
                state->ended = true;
                state->notify();
                state->done.complete(state->snapshot);
              } else {
                state->notify();
              }
            },
            [state](const engine::PlatformError& error) {
              // The details may carry a last snapshot with the bytes sent so far. It is read
              // before fail(), which then sets the final state over whatever the details said.
              state->apply(error.details);
              const TaskState final = error.code == "canceled" ? TaskState::Canceled : TaskState::Error;
              state->fail(QString::fromStdString(error.code), QString::fromStdString(error.message), final);
            },
            [state] {
              // Reached with `ended` unset when the stream closes after neither a success nor an
              // error; without this, result() would wait forever.
              if (!state->ended) state->fail("unknown", "The upload ended without a result.", TaskState::Error);
            });
        // Makes good a cancel() that came before the task had a name. It is sent after the stream
        // is listened to, so the cancellation is reported through the error handler above; the
        // reply to this request is not used.
        if (state->cancelRequested) {
          CloudList args{text(id)};
          engine::RequestChannel(m, "tarnovella/cloud_store/cancel", cloudChannelCodec()).send(args);
        }
      });
  // Nothing took the request, so no reply will come. The task is returned already failed:
  // listeners added later hear nothing, but snapshot() and result() show the error.
  if (!sent) state->fail("unavailable", "The cloud service is not available.", TaskState::Error);
  return UploadTask(state);
}

// ---- references ----

StorageReference StorageReference::child(const QString& path) const {
  // At the root the path is taken as it is, since a joined one would begin with "/".
  return StorageReference(storage_, path_.isEmpty() ? path : path_ + "/" + path);
}

// "a/b/c" has the parent "a/b", "a" has the root (an empty path), and the root has none.
std::optional<StorageReference> StorageReference::parent() const {
  if (path_.isEmpty()) return std::nullopt;
  return StorageReference(storage_, path_.contains('/') ? path_.section('/', 0, -2) : QString());
}

QCoro::Task<QString> StorageReference::getDownloadURL() const {
  CloudList args{text(path_)};
  const CloudValue reply = co_await storage_->call("downloadUrl", std::move(args));
  QString address = qtext(&reply);
  // Passed on before the caller gets the address, so that it is already known there when first
  // used.
  download_addresses::learn(address);
  co_return address;
}

QCoro::Task<FullMetadata> StorageReference::getMetadata() const {
  CloudList args{text(path_)};
  const CloudValue reply = co_await storage_->call("metadata", std::move(args));
  const CloudMap* m = payload(reply, cloud_tags::kObjectMetadata);
  // A reply of another kind is an error here, instead of metadata with empty fields that would
  // look like a real object's.
  if (!m) throw CloudException(kPlugin, "unknown", "The reply is not object metadata.");
  co_return metadataFrom(*m);
}

QCoro::Task<void> StorageReference::remove() const {
  CloudList args{text(path_)};
  co_await storage_->call("delete", std::move(args));
}

QCoro::Task<StorageListResult> StorageReference::listAll() const {
  // Copied because it is used after the co_await, when the reference this was called on may be
  // gone.
  CloudStorage* storage = storage_;
  CloudList args{text(path_)};
  const CloudValue reply = co_await storage->call("listAll", std::move(args));
  StorageListResult out;
  // A reply without the expected map or lists gives an empty result, not an error.
  if (const auto* m = reply.getIf<CloudMap>()) {
    if (const auto* items = m->lookup("items"); items && items->getIf<CloudList>())
      for (const auto& i : *items->getIf<CloudList>()) out.items.push_back(storage->ref(qtext(&i)));
    if (const auto* prefixes = m->lookup("prefixes"); prefixes && prefixes->getIf<CloudList>())
      for (const auto& p : *prefixes->getIf<CloudList>()) out.prefixes.push_back(storage->ref(qtext(&p)));
  }
  co_return out;
}

// Sends the file's local path and not its content, so the file has to be there while the plug-in
// uploads it.
UploadTask StorageReference::putFile(const QString& localFile, SettableMetadata metadata) const {
  return storage_->startUpload("putFile", path_, CloudValue(text(localFile)), std::move(metadata));
}

// The bytes are copied into the message, so the caller may release `data` at once; the whole
// content is held in memory a second time.
UploadTask StorageReference::putData(const QByteArray& data, SettableMetadata metadata) const {
  return storage_->startUpload("putData", path_, CloudValue(std::vector<uint8_t>(data.begin(), data.end())),
                               std::move(metadata));
}

}  // namespace tarnovella
