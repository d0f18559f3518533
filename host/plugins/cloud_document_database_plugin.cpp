/*
 * Serves the document database's channels: each reader turns a request's arguments into the
 * store's own values and returns a step, which hands them to the store and passes its result to
 * the reply. Nothing touches the store while reading, because a reader may run on the request
 * line's worker. A request that fails its checks also yields a step, one that only sends the
 * error, so refusals keep their place in the order. The four writing requests share one last
 * stage, and the registration puts all seven channels on a single line.
 */
#include "cloud_document_database_plugin.h"

#include "cloud_backend.h"
#include "cloud_codec.h"
#include "request_line.h"
#include "tarnovella/engine/channels.h"

namespace tarnovella::cloud_plugins {
namespace {

using engine::EncodableList;
using engine::EncodableValue;
using engine::Reply;

void replyError(const Reply& reply, const cloud::Error& error) { reply.error(error.code, error.message); }

// Called inside the steps, so the backend is asked on the GUI thread and anew for each request;
// its error becomes the request's answer.
cloud::Result<cloud::DocumentStore*> store() { return CloudBackend::instance().documents(); }

// Two checks in turn: the argument must be text, then the text must parse as a document path. The
// error of whichever fails is passed on unchanged.
cloud::Result<cloud::DocumentPath> pathArgument(const EncodableList& args, size_t index, const char* operation) {
  auto text = textArgument(args, index, operation);
  if (!text) return std::unexpected(text.error());
  return cloud::DocumentPath::parse(*text);
}

using Step = RequestLine::Step;

// The step of a request refused as it was read.
Step refuse(engine::Reply reply, cloud::Error error) {
  // The error is sent when the step runs, not here, so a refusal cannot overtake the requests
  // ahead of it.
  return [reply = std::move(reply), error = std::move(error)] { replyError(reply, error); };
}

// Every reader checks its request and makes the store's values from it, on the GUI thread or on the request
// line's worker; its step hands the work to the store on the GUI thread, and the store answers on its worker
// thread, the reply going back from there.
Step readGet(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "get");
  if (!path) return refuse(std::move(reply), path.error());
  // The step moves its path into the store, so it may run only once; the query, prepare and write
  // steps have the same limit.
  return [reply = std::move(reply), path = std::move(*path)]() mutable {
    auto s = store();
    if (!s) return replyError(reply, s.error());
    (*s)->get(std::move(path), [reply](cloud::Result<cloud::DocumentSnapshot> r) {
      if (!r) return replyError(reply, r.error());
      reply.success(snapshotToEncodable(*r));
    });
  };
}

Step readQuery(const EncodableList& args, Reply reply) {
  // The count is checked before args[0] is touched, so an empty argument list is refused and not
  // read past its end.
  if (args.size() != 1)
    return refuse(std::move(reply), {cloud::db_code::kInvalidArgument, "Malformed request: query expects one query"});
  auto query = queryFromEncodable(args[0]);
  if (!query) return refuse(std::move(reply), query.error());
  return [reply = std::move(reply), query = std::move(*query)]() mutable {
    auto s = store();
    if (!s) return replyError(reply, s.error());
    (*s)->runQuery(std::move(query), [reply](cloud::Result<std::vector<cloud::DocumentSnapshot>> r) {
      if (!r) return replyError(reply, r.error());
      EncodableList docs;
      docs.reserve(r->size());
      // The documents keep the order the store gave them; a query that matches nothing is answered
      // with an empty list, not an error.
      for (const auto& d : *r) docs.push_back(snapshotToEncodable(d));
      reply.success(EncodableValue(std::move(docs)));
    });
  };
}

// The application's queries, sent once at start: the store readies their indexes in the background, and
// the answer comes at once.
Step readPrepareQueries(const EncodableList& args, Reply reply) {
  // Null both for a wrong number of arguments and for an argument that is no list, so one check
  // covers the two.
  const auto* list = args.size() == 1 ? args[0].getIf<EncodableList>() : nullptr;
  if (!list)
    return refuse(std::move(reply),
                  {cloud::db_code::kInvalidArgument, "Malformed request: prepareQueries expects [queries]"});
  std::vector<cloud::Query> queries;
  queries.reserve(list->size());
  for (const auto& q : *list) {
    auto query = queryFromEncodable(q);
    if (!query) return refuse(std::move(reply), query.error());
    // The store gets no callback for this call, so a query that fails validation has to be refused
    // here. One such query refuses the whole list.
    if (auto valid = cloud::validateQuery(*query); !valid) return refuse(std::move(reply), valid.error());
    queries.push_back(std::move(*query));
  }
  return [reply = std::move(reply), queries = std::move(queries)]() mutable {
    auto s = store();
    if (!s) return replyError(reply, s.error());
    (*s)->prepareQueries(std::move(queries));
    reply.success();
  };
}

// The last stage of set, update, delete and commit. The operation name is kept as a bare pointer
// until the step runs, so callers must pass a string literal or something that lives as long.
Step writing(const char* operation, std::vector<cloud::Write> writes, Reply reply) {
  return [operation, writes = std::move(writes), reply = std::move(reply)]() mutable {
    auto s = store();
    if (!s) return replyError(reply, s.error());
    (*s)->write(operation, std::move(writes), [reply](cloud::Status r) {
      if (!r) return replyError(reply, r.error());
      reply.success();
    });
  };
}

Step readSet(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "set");
  if (!path) return refuse(std::move(reply), path.error());
  // With one argument the path has passed but args[1] does not exist, so this check must come
  // before the data is read.
  if (args.size() < 2 || args.size() > 3)
    return refuse(std::move(reply),
                  {cloud::db_code::kInvalidArgument, "Malformed request: set expects [path, data, merge]"});
  std::vector<cloud::FieldPath> serverTimes;
  auto data = writeDataFromEncodable(args[1], false, serverTimes);
  if (!data) return refuse(std::move(reply), data.error());
  // Merging needs a third argument that is exactly true: [path, data], [path, data, false] and
  // [path, data, null] all become a plain set.
  const bool merge = args.size() == 3 && args[2].getIf<bool>() && *args[2].getIf<bool>();
  auto write = merge ? cloud::Write::merge(*path, std::move(*data)) : cloud::Write::set(*path, std::move(*data));
  // The data holds null where a server timestamp stood. For {"a": timestamp} it is {"a": null}
  // with the path a listed here; without the list the store would see only the null.
  write.serverTimes = std::move(serverTimes);
  std::vector<cloud::Write> writes;
  writes.push_back(std::move(write));
  return writing("set", std::move(writes), std::move(reply));
}

Step readUpdate(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "update");
  if (!path) return refuse(std::move(reply), path.error());
  if (args.size() != 2)
    return refuse(std::move(reply),
                  {cloud::db_code::kInvalidArgument, "Malformed request: update expects [path, data]"});
  std::vector<cloud::FieldPath> serverTimes;
  // True makes the top-level keys dotted paths: "stats.count" names the field count inside stats,
  // where a set would take it as one key.
  auto data = writeDataFromEncodable(args[1], true, serverTimes);
  if (!data) return refuse(std::move(reply), data.error());
  auto write = cloud::Write::update(*path, std::move(*data));
  write.serverTimes = std::move(serverTimes);
  std::vector<cloud::Write> writes;
  writes.push_back(std::move(write));
  return writing("update", std::move(writes), std::move(reply));
}

Step readDelete(const EncodableList& args, Reply reply) {
  auto path = pathArgument(args, 0, "delete");
  if (!path) return refuse(std::move(reply), path.error());
  return writing("delete", {cloud::Write::remove(*path)}, std::move(reply));
}

Step readCommit(const EncodableList& args, Reply reply) {
  // An empty list of writes passes this check and reaches the store as a commit of no writes.
  const auto* list = args.size() == 1 ? args[0].getIf<EncodableList>() : nullptr;
  if (!list)
    return refuse(std::move(reply), {cloud::db_code::kInvalidArgument, "Malformed request: commit expects [writes]"});
  std::vector<cloud::Write> writes;
  writes.reserve(list->size());
  for (const auto& w : *list) {
    auto write = writeFromEncodable(w);
    if (!write) return refuse(std::move(reply), write.error());  // one bad write: nothing is written
    writes.push_back(std::move(*write));
  }
  return writing("commit", std::move(writes), std::move(reply));
}

}  // namespace
}  // namespace tarnovella::cloud_plugins

void CloudDocumentDatabasePluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  using namespace tarnovella::cloud_plugins;
  if (!registrar) return;
  engine::Messenger messenger(TvPluginRegistrarGetMessenger(registrar));
  const auto codec = cloudCodec();
  // The name is the last part of the channel, so "get" is served on tarnovella/cloud_db/get;
  // changing a name here changes what the application must call.
  const std::pair<const char*, RequestLine::Reader> readers[] = {
      {"get", readGet},
      {"query", readQuery},
      {"set", readSet},
      {"update", readUpdate},
      {"delete", readDelete},
      {"commit", readCommit},
      {"prepareQueries", readPrepareQueries},
  };
  // One line for all of them: a request is done after every request that came before it, whatever its channel.
  auto line = RequestLine::make();
  // Each channel's handler shares ownership of the line, so the line lives on while a handler is
  // registered, even after this function returns.
  for (const auto& [name, reader] : readers)
    line->take(messenger, std::string("tarnovella/cloud_db/") + name, codec, reader);
  // The engine's end closes the line before the stores close (this plug-in registers before the app core's).
  TvPluginRegistrarSetDestructionHandler(
      registrar,
      [](void* data) {
        // The handler receives a heap-made shared pointer as plain data. Taking it into a
        // unique_ptr frees it once the line is closed, so the handler must run only once for it.
        std::unique_ptr<std::shared_ptr<RequestLine>> held(static_cast<std::shared_ptr<RequestLine>*>(data));
        (*held)->close();
      },
      new std::shared_ptr<RequestLine>(std::move(line)));
}
