// What of the remote document store lives beside the embedded backend: its settings' check (the cloud options are
// read before any store opens) and the loading of its library, libtv_remote_documents.so, once it is chosen.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "service_address.h"
#include "tarnovella/cloud/remote_document_store.h"

namespace tarnovella::cloud {

Status RemoteDocumentStore::validate(const Options& o) {
  auto bad = [](std::string what) { return fail(db_code::kInvalidArgument, std::move(what)); };
  const auto printable = isPrintableSetting;
  if (o.projectId.empty()) return bad("The remote backend needs the cloud project's id (projectId).");
  if (!printable(o.projectId) || o.projectId.find('/') != std::string::npos)
    return bad("The cloud project's id (projectId) may hold only letters, digits and dashes.");
  if (o.databaseId.empty() || !printable(o.databaseId) || o.databaseId.find('/') != std::string::npos)
    return bad("The database id (databaseId) is not a database name; leave it out for \"(default)\".");
  if (o.apiKey.empty()) return bad("The remote backend needs the project's web API key (apiKey).");
  if (!printable(o.apiKey)) return bad("The web API key (apiKey) holds spaces or other characters no key has.");
  if (o.host.empty() || !printable(o.host) || o.host.find('/') != std::string::npos)
    return bad(
        "The document service's address (firestoreHost) must be a host and port, such as "
        "firestore.googleapis.com:443.");
  if (o.plainText && !isLoopbackHost(o.host))
    return bad("Plain-text connections are only allowed to this machine (127.0.0.1 or localhost), not to " + o.host +
               ": the API key and tokens would travel unencrypted.");
  return {};
}

namespace {

constexpr const char* kLibrary = "libtv_remote_documents.so";
constexpr const char* kEntry = "tv_open_remote_document_store";
using Entry = void (*)(RemoteDocumentStore::Options*, Result<OpenedRemoteDocuments>*);

// The library's entry: from the program itself when it is linked with the library, else from the library loaded
// beside the program (or where the program's run path finds it). A failed load is tried again at the next call.
Result<Entry> entry() {
  static std::mutex mutex;
  static Entry found = nullptr;
  std::lock_guard lock(mutex);
  if (found) return found;
  if (void* linked = dlsym(RTLD_DEFAULT, kEntry)) return found = reinterpret_cast<Entry>(linked);
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  void* library = nullptr;
  if (!error) library = dlopen((program.parent_path() / kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    return fail(db_code::kFailedPrecondition,
                std::string("The remote backend's library cannot be loaded: ") + (why ? why : kLibrary));
  }
  void* opener = dlsym(library, kEntry);
  if (!opener)
    return fail(db_code::kFailedPrecondition,
                std::string("The remote backend's library ") + kLibrary + " has no entry " + kEntry + ".");
  return found = reinterpret_cast<Entry>(opener);
}

}  // namespace

Result<OpenedRemoteDocuments> openRemoteDocumentStore(RemoteDocumentStore::Options options) {
  auto open = entry();
  if (!open) return std::unexpected(open.error());
  Result<OpenedRemoteDocuments> opened = std::unexpected(Error{});
  (*open)(&options, &opened);
  return opened;
}

}  // namespace tarnovella::cloud
