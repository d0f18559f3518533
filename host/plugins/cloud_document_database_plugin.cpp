#include "cloud_document_database_plugin.h"

#include "cloud_backend.h"
#include "cloud_codec.h"
#include "tarnovella/engine/channels.h"

namespace tarnovella::cloud_plugins {
namespace {

using engine::EncodableList;
using engine::EncodableValue;
using engine::Reply;

void replyError(const Reply& reply, const cloud::Error& error) { reply.error(error.code, error.message); }

cloud::Result<cloud::DocumentStore*> store() { return CloudBackend::instance().documents(); }

cloud::Result<cloud::DocumentPath> pathArgument(const EncodableList& args, size_t index, const char* operation) {
  auto text = textArgument(args, index, operation);
  if (!text) return std::unexpected(text.error());
  return cloud::DocumentPath::parse(*text);
}

// Every handler checks its request on the GUI thread and hands the work to the store; the store answers on its
// worker thread and the reply goes back from there.
void handleGet(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "get");
  if (!path) return replyError(reply, path.error());
  auto s = store();
  if (!s) return replyError(reply, s.error());
  (*s)->get(std::move(*path), [reply](cloud::Result<cloud::DocumentSnapshot> r) {
    if (!r) return replyError(reply, r.error());
    reply.success(snapshotToEncodable(*r));
  });
}

void handleQuery(const EncodableList& args, Reply reply) {
  if (args.size() != 1)
    return replyError(reply, {cloud::db_code::kInvalidArgument, "Malformed request: query expects one query"});
  auto query = queryFromEncodable(args[0]);
  if (!query) return replyError(reply, query.error());
  auto s = store();
  if (!s) return replyError(reply, s.error());
  (*s)->runQuery(std::move(*query), [reply](cloud::Result<std::vector<cloud::DocumentSnapshot>> r) {
    if (!r) return replyError(reply, r.error());
    EncodableList docs;
    docs.reserve(r->size());
    for (const auto& d : *r) docs.push_back(snapshotToEncodable(d));
    reply.success(EncodableValue(std::move(docs)));
  });
}

// The application's queries, sent once at start: the store readies their indexes in the background, and
// the answer comes at once.
void handlePrepareQueries(const EncodableList& args, Reply reply) {
  const auto* list = args.size() == 1 ? args[0].getIf<EncodableList>() : nullptr;
  if (!list)
    return replyError(reply, {cloud::db_code::kInvalidArgument, "Malformed request: prepareQueries expects [queries]"});
  std::vector<cloud::Query> queries;
  queries.reserve(list->size());
  for (const auto& q : *list) {
    auto query = queryFromEncodable(q);
    if (!query) return replyError(reply, query.error());
    if (auto valid = cloud::validateQuery(*query); !valid) return replyError(reply, valid.error());
    queries.push_back(std::move(*query));
  }
  auto s = store();
  if (!s) return replyError(reply, s.error());
  (*s)->prepareQueries(std::move(queries));
  reply.success();
}

void runWrites(const char* operation, std::vector<cloud::Write> writes, Reply reply) {
  auto s = store();
  if (!s) return replyError(reply, s.error());
  (*s)->write(operation, std::move(writes), [reply](cloud::Status r) {
    if (!r) return replyError(reply, r.error());
    reply.success();
  });
}

void handleSet(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "set");
  if (!path) return replyError(reply, path.error());
  if (args.size() < 2 || args.size() > 3)
    return replyError(reply, {cloud::db_code::kInvalidArgument, "Malformed request: set expects [path, data, merge]"});
  std::vector<cloud::FieldPath> serverTimes;
  auto data = writeDataFromEncodable(args[1], false, serverTimes);
  if (!data) return replyError(reply, data.error());
  const bool merge = args.size() == 3 && args[2].getIf<bool>() && *args[2].getIf<bool>();
  auto write = merge ? cloud::Write::merge(*path, std::move(*data)) : cloud::Write::set(*path, std::move(*data));
  write.serverTimes = std::move(serverTimes);
  runWrites("set", {std::move(write)}, reply);
}

void handleUpdate(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "update");
  if (!path) return replyError(reply, path.error());
  if (args.size() != 2)
    return replyError(reply, {cloud::db_code::kInvalidArgument, "Malformed request: update expects [path, data]"});
  std::vector<cloud::FieldPath> serverTimes;
  auto data = writeDataFromEncodable(args[1], true, serverTimes);
  if (!data) return replyError(reply, data.error());
  auto write = cloud::Write::update(*path, std::move(*data));
  write.serverTimes = std::move(serverTimes);
  runWrites("update", {std::move(write)}, reply);
}

void handleDelete(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "delete");
  if (!path) return replyError(reply, path.error());
  runWrites("delete", {cloud::Write::remove(*path)}, reply);
}

void handleCommit(const EncodableList& args, Reply reply) {
  const auto* list = args.size() == 1 ? args[0].getIf<EncodableList>() : nullptr;
  if (!list) return replyError(reply, {cloud::db_code::kInvalidArgument, "Malformed request: commit expects [writes]"});
  std::vector<cloud::Write> writes;
  writes.reserve(list->size());
  for (const auto& w : *list) {
    auto write = writeFromEncodable(w);
    if (!write) return replyError(reply, write.error());  // one bad write: nothing is written
    writes.push_back(std::move(*write));
  }
  runWrites("commit", std::move(writes), reply);
}

}  // namespace
}  // namespace tarnovella::cloud_plugins

void CloudDocumentDatabasePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  using namespace tarnovella::cloud_plugins;
  if (!registrar) return;
  engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  const auto codec = cloudCodec();
  const std::pair<const char*, engine::RequestChannel::Handler> handlers[] = {
      {"get", handleGet},
      {"query", handleQuery},
      {"set", handleSet},
      {"update", handleUpdate},
      {"delete", handleDelete},
      {"commit", handleCommit},
      {"prepareQueries", handlePrepareQueries},
  };
  for (const auto& [name, handler] : handlers)
    engine::RequestChannel(messenger, std::string("tarnovella/cloud_db/") + name, codec).setHandler(handler);
}
