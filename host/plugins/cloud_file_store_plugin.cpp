/*
 * Runs uploads and answers the file requests of the object store. An upload gets an entry with a
 * random id and an event channel named after it, opened before the upload starts; the reply
 * carries the id so that the application can listen. Snapshots are kept in the entry and sent once
 * there is a listener, and after the final one the channel's handler and the entry are removed on
 * the GUI thread. The map of entries and each entry have separate mutexes, which are never held
 * together. The other requests take one text argument and pass it to the store.
 */
#include "cloud_file_store_plugin.h"

#include <QCoreApplication>
#include <QUuid>

#include <map>
#include <memory>
#include <mutex>

#include "cloud_backend.h"
#include "cloud_codec.h"
#include "tv/handoff.h"
#include "tarnovella/engine/channels.h"

namespace tarnovella::cloud_plugins {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::Reply;

// The task's id is appended, both to open the channel and to clear it; the two names must match or
// the handler would stay registered.
constexpr const char* kTaskChannelPrefix = "tarnovella/cloud_store/task/";

void replyError(const Reply& reply, const cloud::Error& error) { reply.error(error.code, error.message); }

cloud::Result<cloud::ObjectStore*> store() { return CloudBackend::instance().files(); }

// One upload as the plug-in keeps it: events reach the application once it listens; until then the latest
// is kept and sent at the listen. The entry goes when the task has ended and its end was delivered.
struct TaskEntry {
  std::string id;
  // Guards the fields below; the id is set before the entry is shared and does not change after
  // that.
  std::mutex mutex;
  // Null until the store's put call has returned, although events may come before then.
  std::shared_ptr<cloud::UploadTask> task;
  // Empty before the application listens and again after it ends the stream.
  std::optional<engine::EventSink> sink;
  std::optional<cloud::TaskSnapshot> latest;
  bool ended = false;
  // Set by the send that takes the final snapshot, so the end goes out once even when two threads
  // hold it.
  bool delivered = false;
};

// Keeps the uploads in progress by id. It must be owned by a shared pointer and told of it through
// setSelf, because the cleanup after an upload reaches it through a weak pointer.
class Tasks {
 public:
  explicit Tasks(engine::Messenger messenger) : messenger_(std::move(messenger)) {}

  std::shared_ptr<TaskEntry> add() {
    auto entry = std::make_shared<TaskEntry>();
    // Id128 gives 32 hexadecimal digits without braces or dashes, which fits a channel name.
    entry->id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    std::lock_guard lock(mutex_);
    entries_[entry->id] = entry;
    return entry;
  }
  // Null for an id that was never given out and for an upload whose entry has been removed.
  std::shared_ptr<TaskEntry> find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second;
  }

  // GUI thread: the task's event channel.
  void openChannel(const std::shared_ptr<Tasks>& self, const std::shared_ptr<TaskEntry>& entry) {
    engine::EventChannel channel(messenger_, kTaskChannelPrefix + entry->id, cloudCodec());
    // The handlers hold the entry weakly, so a registered channel does not keep it alive; once it
    // is gone they do nothing.
    std::weak_ptr<TaskEntry> weak = entry;
    channel.setStreamHandler(
        [self, weak](const EncodableValue&, engine::EventSink sink) {
          auto e = weak.lock();
          if (!e) return;
          std::optional<cloud::TaskSnapshot> pending;
          {
            // Storing the sink and taking the latest snapshot under one lock loses no event: one
            // recorded earlier is picked up here, and one recorded later finds the sink.
            std::lock_guard lock(e->mutex);
            e->sink = sink;
            pending = e->latest;
          }
          // Sent after the lock is released, because send takes the same mutex, which is not
          // recursive.
          if (pending) self->send(e, *pending);
        },
        [weak](const EncodableValue&) {
          // Ending the stream ends the upload.
          if (auto e = weak.lock()) {
            std::shared_ptr<cloud::UploadTask> task;
            {
              std::lock_guard lock(e->mutex);
              e->sink.reset();
              task = e->task;
            }
            // Called without the lock: a cancel that reported its event at once on this thread
            // would otherwise block on the entry's mutex in onEvent.
            if (task) task->cancel();
          }
        });
  }

  // Any thread: one event of the task.
  void onEvent(const std::shared_ptr<Tasks>& self, const std::shared_ptr<TaskEntry>& entry,
               const cloud::TaskSnapshot& snapshot) {
    {
      std::lock_guard lock(entry->mutex);
      // Recorded before sending, so that a snapshot that finds no listener is still there for the
      // listen.
      entry->latest = snapshot;
      if (snapshot.state != cloud::TaskState::Running) entry->ended = true;
    }
    self->send(entry, snapshot);
  }

 private:
  // Called from the listen and from the upload's events. If an upload succeeds before anyone
  // listens, the first call finds no sink and returns with delivered still false; the listen then
  // sends the kept Success and ends the stream.
  void send(const std::shared_ptr<TaskEntry>& entry, const cloud::TaskSnapshot& snapshot) {
    std::optional<engine::EventSink> sink;
    {
      std::lock_guard lock(entry->mutex);
      if (entry->delivered) return;
      sink = entry->sink;
      if (!sink) return;
      // Marked under the same lock as the check above; otherwise the listen and an event could
      // both pass the check and send the end twice.
      if (snapshot.state != cloud::TaskState::Running) entry->delivered = true;
    }
    const EncodableValue value = taskSnapshotToEncodable(entry->id, snapshot);
    // A state other than Running or Success goes out as a stream error, with the whole snapshot as
    // its details.
    if (snapshot.state == cloud::TaskState::Running || snapshot.state == cloud::TaskState::Success) {
      sink->success(value);
    } else {
      const cloud::Error error =
          snapshot.error.value_or(cloud::Error{cloud::store_code::kUnknown, "The upload failed."});
      sink->error(error.code, error.message, value);
    }
    if (snapshot.state == cloud::TaskState::Running) return;
    sink->endOfStream();
    // The channel and the entry go on the GUI thread, where handlers are changed.
    const std::string id = entry->id;
    // Queued even when already on the GUI thread, so the handler is not cleared while a listen
    // that led here is still running inside it. The call carries its own messenger and id, so the
    // channel is cleared even if the Tasks object has gone by then.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              handedOver([messenger = messenger_, id, this_ = weak_from_this_()] {
                                engine::EventChannel(messenger, kTaskChannelPrefix + id).clearStreamHandler();
                                if (auto self = this_.lock()) self->erase(id);
                              }),
                              Qt::QueuedConnection);
  }

  std::weak_ptr<Tasks> weak_from_this_() { return self_; }

 public:
  // Must be called before the first upload: with an empty pointer, finished entries would never
  // leave the map.
  void setSelf(const std::shared_ptr<Tasks>& self) { self_ = self; }
  void erase(const std::string& id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

 private:
  engine::Messenger messenger_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TaskEntry>> entries_;
  std::weak_ptr<Tasks> self_;
};

// Everything that can be refused is checked before an entry is made, so a refused request leaves
// no entry or channel behind.
void startUpload(const std::shared_ptr<Tasks>& tasks, bool fromFile, const EncodableList& args, Reply reply) {
  const char* operation = fromFile ? "putFile" : "putData";
  auto path = textArgument(args, 0, operation);
  // Only the message is kept; the code is replaced by the file store's own.
  if (!path) return replyError(reply, {cloud::store_code::kInvalidArgument, path.error().message});
  if (args.size() < 2 || args.size() > 3)
    return replyError(reply, {cloud::store_code::kInvalidArgument,
                              std::string("Malformed request: ") + operation + " expects [path, source, metadata]"});
  // Both point into args, and only the one that fits the operation is used: text for putFile,
  // bytes for putData.
  const auto* file = args[1].asString();
  const auto* bytes = args[1].getIf<std::vector<uint8_t>>();
  if ((fromFile && !file) || (!fromFile && !bytes))
    return replyError(
        reply, {cloud::store_code::kInvalidArgument, std::string("Malformed request: ") + operation +
                                                         (fromFile ? " expects a local file path" : " expects bytes")});
  // Metadata left out is read as a null value, so both forms go through the same conversion.
  auto metadata = settableMetadataFromEncodable(args.size() == 3 ? args[2] : EncodableValue());
  if (!metadata) return replyError(reply, metadata.error());
  auto s = store();
  if (!s) return replyError(reply, {cloud::store_code::kUnknown, s.error().message});

  auto entry = tasks->add();
  tasks->openChannel(tasks, entry);
  // Holds the registry and the entry strongly, so both outlast the upload's last event.
  auto listener = [tasks, entry](const cloud::TaskSnapshot& snapshot) { tasks->onEvent(tasks, entry, snapshot); };
  std::shared_ptr<cloud::UploadTask> task = fromFile ? (*s)->putFile(*path, *file, std::move(*metadata), listener)
                                                     : (*s)->putData(*path, *bytes, std::move(*metadata), listener);
  {
    // The store may already be reporting events on another thread, so the task is set under the
    // lock.
    std::lock_guard lock(entry->mutex);
    entry->task = task;
  }
  reply.success(entry->id);
}

// T cannot be deduced and is named by the caller. The converter runs only on success; an error
// goes to the reply as it is.
template <class T, class Convert>
auto answer(Reply reply, Convert convert) {
  return [reply, convert](cloud::Result<T> r) {
    if (!r) return replyError(reply, r.error());
    reply.success(convert(*r));
  };
}

}  // namespace
}  // namespace tarnovella::cloud_plugins

void CloudFileStorePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  using namespace tarnovella::cloud_plugins;
  if (!registrar) return;
  engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  const auto codec = cloudCodec();
  auto tasks = std::make_shared<Tasks>(messenger);
  tasks->setSelf(tasks);
  auto channel = [&](const char* name) {
    return engine::RequestChannel(messenger, std::string("tarnovella/cloud_store/") + name, codec);
  };
  // Sends the refusal itself and returns nothing, so a caller must then return without replying
  // again. Both [] and ["a", "b"] are refused.
  auto withPath = [](const EncodableList& args, const char* op, Reply& reply) -> std::optional<std::string> {
    auto path = textArgument(args, 0, op);
    if (!path || args.size() != 1) {
      reply.error(cloud::store_code::kInvalidArgument, std::string("Malformed request: ") + op + " expects [path]");
      return std::nullopt;
    }
    return *path;
  };

  channel("putFile").setHandler(
      [tasks](const EncodableList& args, Reply reply) { startUpload(tasks, true, args, reply); });
  channel("putData").setHandler(
      [tasks](const EncodableList& args, Reply reply) { startUpload(tasks, false, args, reply); });
  channel("cancel").setHandler([tasks, withPath](const EncodableList& args, Reply reply) {
    // The one text argument here is the task's id.
    auto id = withPath(args, "cancel", reply);
    if (!id) return;
    auto entry = tasks->find(*id);
    std::shared_ptr<cloud::UploadTask> task;
    if (entry) {
      std::lock_guard lock(entry->mutex);
      task = entry->task;
    }
    // False when the id is unknown, the entry has been removed or the task is not set yet;
    // otherwise the task's own answer.
    reply.success(task ? task->cancel() : false);
  });
  // Requests naming one path (or address) that the object store answers.
  auto onPath = [&](const char* op, auto act) {
    // The operation name is captured as a pointer, so it must be a literal. The store is looked up
    // for each request and passed by reference for the length of the call.
    channel(op).setHandler([withPath, op, act](const EncodableList& args, Reply reply) {
      auto path = withPath(args, op, reply);
      if (!path) return;
      auto s = store();
      if (!s) return replyError(reply, s.error());
      act(**s, *path, reply);
    });
  };
  onPath("downloadUrl", [](cloud::ObjectStore& s, const std::string& path, Reply reply) {
    s.downloadUrl(path, answer<std::string>(reply, [](const std::string& url) { return EncodableValue(url); }));
  });
  onPath("metadata", [](cloud::ObjectStore& s, const std::string& path, Reply reply) {
    s.metadata(path, answer<cloud::ObjectMetadata>(
                         reply, [](const cloud::ObjectMetadata& m) { return metadataToEncodable(m); }));
  });
  onPath("delete", [](cloud::ObjectStore& s, const std::string& path, Reply reply) {
    // The cast gives both branches the type void, which the conditional needs because replyError
    // returns nothing.
    s.remove(path, [reply](cloud::Status r) { r ? (void)reply.success() : replyError(reply, r.error()); });
  });
  onPath("deleteByUrl", [](cloud::ObjectStore& s, const std::string& url, Reply reply) {
    s.removeByUrl(url, [reply](cloud::Status r) { r ? (void)reply.success() : replyError(reply, r.error()); });
  });
  onPath("pathFromUrl", [](cloud::ObjectStore& s, const std::string& url, Reply reply) {
    // Answered from the returned result directly, with no callback.
    auto path = s.pathFromUrl(url);
    path ? (void)reply.success(*path) : replyError(reply, path.error());
  });
  onPath("listAll", [](cloud::ObjectStore& s, const std::string& path, Reply reply) {
    s.listAll(path, answer<cloud::ListResult>(reply, [](const cloud::ListResult& l) {
                EncodableList items(l.items.begin(), l.items.end());
                EncodableList prefixes(l.prefixes.begin(), l.prefixes.end());
                return EncodableValue(EncodableMap{{"items", items}, {"prefixes", prefixes}});
              }));
  });
}
