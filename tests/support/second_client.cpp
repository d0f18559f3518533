/*
 * Writes to the database as a client apart from the code under test, over one of two routes. With
 * a store, data is converted to the store's own values, server times are gathered on the side, and
 * the commit's status is checked here. With a messenger, the same operation goes through
 * CloudFirestore and run() waits for it. Each public method tries the store first, then the
 * messenger, and does nothing when it has neither.
 */
#include "support/second_client.h"

#include <gtest/gtest.h>

#include "core/cloud/cloud_firestore.h"
#include "plugins/cloud_codec.h"
#include "support/tasks.h"

namespace tarnovella::testing {

namespace {

// A malformed path throws instead of recording a failure, since there is no path to return and the
// write cannot go on.
cloud::DocumentPath pathOf(const QString& path) {
  auto parsed = cloud::DocumentPath::parse(path.toStdString());
  if (!parsed) throw std::runtime_error("not a document path: " + path.toStdString());
  return *parsed;
}

// The data of a write: server timestamps become the write's server times.
cloud::Map dataOf(const CloudMap& data, bool fieldPaths, std::vector<cloud::FieldPath>& serverTimes) {
  auto converted = cloud_plugins::writeDataFromEncodable(CloudValue(data), fieldPaths, serverTimes);
  if (!converted) throw std::runtime_error("not a document's data: " + converted.error().message);
  return std::move(*converted);
}

// Attaches the paths that dataOf gathered to the write made from the same data; the two must stay
// together, or a server time would be lost or set on the wrong document.
cloud::Write withServerTimes(cloud::Write write, std::vector<cloud::FieldPath> serverTimes) {
  write.serverTimes = std::move(serverTimes);
  return write;
}

// Records a failure without ending the test. The error is read only on failure, as a status that
// succeeded holds none.
void expectDone(const cloud::Status& status, const QString& what) {
  EXPECT_TRUE(status.has_value()) << "the second client's " << what.toStdString() << " failed: "
                                  << (status ? std::string() : status.error().code + ": " + status.error().message);
}

}  // namespace

SecondClient::SecondClient(cloud::RemoteDocumentStore::Options options) {
  auto opened = cloud::RemoteDocumentStore::open(std::move(options));
  if (!opened) {
    // Both pointers stay null after this, so later calls return without writing; the failure
    // recorded here is what tells of it.
    ADD_FAILURE() << "the second client's store did not open: " << opened.error().message;
    return;
  }
  store_ = std::move(*opened);
}

// Keeps a plain pointer, so the messenger must outlive this client.
SecondClient::SecondClient(engine::Messenger& messenger) : messenger_(&messenger) {}

SecondClient::~SecondClient() = default;

void SecondClient::merge(const QString& path, const CloudMap& data) {
  if (store_) {
    std::vector<cloud::FieldPath> times;
    cloud::Map map = dataOf(data, false, times);
    expectDone(store_->commitNow({withServerTimes(cloud::Write::merge(pathOf(path), std::move(map)), times)}),
               "merge of " + path);
    return;
  }
  if (!messenger_) return;
  CloudFirestore db(*messenger_);
  run(db.doc(path).set(data, SetOptions{.merge = true}));
}

void SecondClient::create(const std::vector<std::pair<QString, CloudMap>>& documents) {
  if (store_) {
    std::vector<cloud::Write> writes;
    for (const auto& [path, data] : documents) {
      // Fresh for each document, so that one document's server times do not end up on the next
      // one's write.
      std::vector<cloud::FieldPath> times;
      cloud::Map map = dataOf(data, false, times);
      writes.push_back(withServerTimes(cloud::Write::create(pathOf(path), std::move(map)), times));
    }
    expectDone(store_->commitNow(writes), QStringLiteral("batch of creates"));
    return;
  }
  if (!messenger_) return;
  CloudFirestore db(*messenger_);
  WriteBatch batch = db.batch();
  for (const auto& [path, data] : documents) batch.create(db.doc(path), data);
  run(batch.commit());
}

void SecondClient::update(const QString& path, const std::function<CloudMap(const CloudMap& stored)>& change) {
  if (store_) {
    const cloud::DocumentPath at = pathOf(path);
    // As a client's transaction does: the write is made only on the version read, else read and tried again.
    cloud::Status status;
    // At most five rounds. Each reads again and calls `change` again, so `change` should depend on
    // nothing but the map it is given.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto read = store_->getNow(at);
      if (!read) {
        status = std::unexpected(read.error());
        break;
      }
      std::vector<cloud::FieldPath> times;
      cloud::Map fields = dataOf(change(cloud_plugins::toEncodable(read->data)), true, times);
      cloud::Write write = withServerTimes(cloud::Write::update(at, std::move(fields)), std::move(times));
      // Ties the commit to the version just read: if another write came between, it fails and the
      // loop starts over with the newer data.
      write.precondition = cloud::Precondition{cloud::Precondition::Kind::Version, read->version};
      status = store_->commitNow({write});
      // Success and any other error end the loop; after a fifth conflict, that conflict is the
      // status reported below.
      if (status || status.error().code != cloud::db_code::kFailedPrecondition) break;
    }
    expectDone(status, "update of " + path);
    return;
  }
  if (!messenger_) return;
  CloudFirestore db(*messenger_);
  const DocumentReference ref = db.doc(path);
  // Held in a named variable because a coroutine lambda reaches its captures through the lambda
  // object, which must live until run() returns.
  auto body = [&](CloudTransaction& tx) -> QCoro::Task<void> {
    const DocumentSnapshot stored = co_await tx.get(ref);
    tx.update(ref, change(stored.data));
  };
  run(db.runTransaction(body));
}

}  // namespace tarnovella::testing
