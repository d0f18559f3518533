/*
 * Public calls run on the caller's thread and do little there: most check their path, wrap the
 * callback and pass a start function to Impl::schedule(), which runs it on the network thread as
 * the fault rules say. From there Impl::send() issues the request, retries it, and hands the
 * outcome to the callback on that same thread. Uploads go to startUpload() instead, with their
 * content packed in an UploadSource. Start functions hold a bare Impl pointer, so the destructor
 * has to drop parked calls and stop the thread while impl_ still exists.
 */
#include "tarnovella/cloud/remote_object_store.h"

#include <algorithm>
#include <cctype>

#include "remote_object_store_impl.h"

namespace tarnovella::cloud {

// Runs on the network thread, which owns inFlight and live. With closing set first, a retry that
// is already queued returns at once from send() and no new request starts.
void RemoteObjectStore::Impl::shutDown() {
  closing = true;
  // The set is emptied before the loop and each reply disconnected before abort(), because abort()
  // emits finished: the handler in send() would otherwise run in the middle of the loop. The
  // operations' callbacks are not called for these replies.
  for (auto* reply : std::exchange(inFlight, {})) {
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  // Iterating over a copy keeps the loop valid if live changes meanwhile, and keeps each task
  // alive until all are closed.
  auto tasks = live;
  for (const auto& t : tasks) closeUpload(*t);
  live.clear();
}

// Reverses downloadAddress(): with bucket "b1", what follows the prefix may be
// "b1/o/a%2Fb.txt?alt=media&token=t", which gives "a/b.txt". Anything outside this origin and
// bucket is an error.
Result<std::string> RemoteObjectStore::Impl::pathFromUrl(std::string_view url) const {
  auto refuse = [&] {
    // Only the first 300 characters of the address are quoted, which bounds the message.
    return fail(store_code::kInvalidArgument, "The address " + std::string(url.substr(0, 300)) +
                                                  " does not name an object of this project's file store (" + origin +
                                                  ", bucket " + options.bucket + ").");
  };
  const std::string prefix = origin + "/v0/b/";
  // The host compares without regard to case; the rest as it stands.
  if (url.size() <= prefix.size()) return refuse();
  // Lower-casing covers the whole prefix, scheme and "/v0/b/" included. Bucket and object name are
  // later cut from url itself, so they keep their case.
  std::string head(url.substr(0, prefix.size()));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string want = prefix;
  std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head != want) return refuse();
  std::string_view rest = url.substr(prefix.size());
  // The query and fragment go before the search for "/o/", so one inside a token cannot be
  // mistaken for the separator. Without either, npos keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto o = rest.find("/o/");
  if (o == std::string_view::npos) return refuse();
  std::string bucket, path;
  if (!unescapeObjectPath(rest.substr(0, o), bucket) || bucket != options.bucket) return refuse();
  if (!unescapeObjectPath(rest.substr(o + 3), path)) return refuse();
  // Decoding can yield a path that the store would refuse elsewhere, so it passes the same check
  // as a path given directly. The message is kept, the code becomes kInvalidArgument.
  if (auto ok = validateObjectPath(path); !ok)
    return std::unexpected(Error{store_code::kInvalidArgument, ok.error().message});
  return path;
}

// ---- the store ----

RemoteObjectStore::RemoteObjectStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Parked calls are dropped by the same Impl pointer that schedule() registers as their owner.
// shutDown() then runs through stop(), since it touches state that belongs to the network thread.
RemoteObjectStore::~RemoteObjectStore() {
  impl_->faults->dropParked(impl_.get());
  impl_->net->stop([impl = impl_.get()] { impl->shutDown(); });
}

// The first failing check decides the message. The empty bucket needs its own check because all_of
// is true for an empty string.
Status RemoteObjectStore::validate(const Options& o) {
  auto bad = [](std::string what) { return fail(store_code::kInvalidArgument, std::move(what)); };
  if (o.bucket.empty()) return bad("The remote file store needs the project's bucket (storageBucket).");
  if (!std::all_of(o.bucket.begin(), o.bucket.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
      }))
    return bad("The bucket (storageBucket) may hold only letters, digits, dots, dashes and underscores.");
  if (!isHostSetting(o.host))
    return bad(
        "The file store's address (storageHost) must be a host with an optional port, such as "
        "firebasestorage.googleapis.com.");
  if (o.plainText && !isLoopbackHost(o.host))
    return bad("Plain-text connections are only allowed to this machine (127.0.0.1 or localhost), not to " + o.host +
               ": tokens would travel unencrypted.");
  return {};
}

// Options are checked before Impl exists, because its constructor builds origin and objectsBase
// from them without any check.
Result<std::unique_ptr<RemoteObjectStore>> RemoteObjectStore::open(Options options) {
  if (auto ok = validate(options); !ok) return std::unexpected(ok.error());
  return std::unique_ptr<RemoteObjectStore>(new RemoteObjectStore(std::make_shared<Impl>(std::move(options))));
}

std::string RemoteObjectStore::bucket() const { return impl_->options.bucket; }
std::string RemoteObjectStore::origin() const { return impl_->origin; }
FaultInjector& RemoteObjectStore::faults() { return *impl_->faults; }
std::shared_ptr<ServiceHealth> RemoteObjectStore::health() const { return impl_->health; }

std::shared_ptr<UploadTask> RemoteObjectStore::putFile(std::string path, std::string localFile,
                                                       SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<UploadSource>();
  source->file = std::move(localFile);
  source->isFile = true;
  return startUpload(impl_, std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

// The bytes are moved into the source, which the upload then shares. isFile stays false, so an
// empty vector means an empty object and not a file without a name.
std::shared_ptr<UploadTask> RemoteObjectStore::putData(std::string path, std::vector<uint8_t> data,
                                                       SettableMetadata metadata, TaskListener listener) {
  auto source = std::make_shared<UploadSource>();
  source->bytes = std::move(data);
  return startUpload(impl_, std::move(path), std::move(source), std::move(metadata), std::move(listener));
}

// Builds the address from the object's metadata, so each call costs one GET. The callback is
// shared because the start function and failWith both need it, though one outcome reaches it.
void RemoteObjectStore::downloadUrl(std::string path, Callback<std::string> done) {
  auto shared = std::make_shared<Callback<std::string>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    // The refusal is posted to the network thread, where the service's answers arrive too, so
    // callers meet one threading rule for success and failure.
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "downloadUrl", path,
      [impl = impl_.get(), path, shared] {
        impl->metadataNow(path, [impl, path, shared](Result<ObjectMetadata> m, std::string tokens) {
          if (!m) return (*shared)(std::unexpected(m.error()));
          // The tokens come as one comma-separated text: "t1,t2" gives "t1", a single token is
          // taken whole, and an empty text stays empty and means that the object has no address.
          const std::string first = tokens.substr(0, tokens.find(','));
          if (first.empty())
            return (*shared)(fail(store_code::kNoDownloadUrl, "The given file does not have any download URLs."));
          (*shared)(impl->downloadAddress(path, first));
        });
      },
      failWith);
}

void RemoteObjectStore::metadata(std::string path, Callback<ObjectMetadata> done) {
  auto shared = std::make_shared<Callback<ObjectMetadata>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "metadata", path,
      [impl = impl_.get(), path, shared] {
        impl->metadataNow(path, [shared](Result<ObjectMetadata> m, std::string) { (*shared)(std::move(m)); });
      },
      failWith);
}

namespace {

// Shared by both ways of deleting. The answer's body is dropped; a 404 arrives as kObjectNotFound,
// since the operation is not marked as a listing.
void removeObject(RemoteObjectStore::Impl* impl, const std::string& path, const std::shared_ptr<DoneCallback>& done) {
  impl->send(
      impl->operation("DELETE", QByteArray::fromStdString(impl->objectTarget(path)), path,
                      [done](Result<HttpAnswer> a) { (*done)(a ? Status{} : Status(std::unexpected(a.error()))); }));
}

}  // namespace

void RemoteObjectStore::remove(std::string path, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "delete", path, [impl = impl_.get(), path, shared] { removeObject(impl, path, shared); }, failWith);
}

// The address is resolved before scheduling, so fault rules see the same name "delete" and the
// same object path as for remove(). pathFromUrl() has validated the path already.
void RemoteObjectStore::removeByUrl(std::string url, DoneCallback done) {
  auto shared = std::make_shared<DoneCallback>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  auto path = impl_->pathFromUrl(url);
  if (!path) {
    impl_->net->post([failWith, e = path.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "delete", *path, [impl = impl_.get(), path = *path, shared] { removeObject(impl, path, shared); }, failWith);
}

// Gathers all pages into one ListResult and calls back once, after the page without a next token
// or at the first error, which discards the pages read so far. listPage() sends "a/b" as the
// prefix "a/b/", so "a/bc" does not match, and an empty path as an empty prefix.
void RemoteObjectStore::listAll(std::string path, Callback<ListResult> done) {
  auto shared = std::make_shared<Callback<ListResult>>(std::move(done));
  auto failWith = [shared](Error e) { (*shared)(std::unexpected(std::move(e))); };
  if (auto ok = validateObjectPath(path, true); !ok) {
    impl_->net->post([failWith, e = ok.error()] { failWith(e); });
    return;
  }
  impl_->schedule(
      "listAll", path,
      [impl = impl_.get(), path, shared] {
        impl->listPage(path, {}, std::make_shared<ListResult>(),
                       [shared](Result<ListResult> r) { (*shared)(std::move(r)); });
      },
      failWith);
}

Result<std::string> RemoteObjectStore::pathFromUrl(std::string_view url) const { return impl_->pathFromUrl(url); }

}  // namespace tarnovella::cloud
