// Writes batches of 500 documents into a store until it is killed. With a batch number given, it stops in
// the middle of that batch (after half of its writes, before the commit) and waits to be killed there.
// With "objects" it overwrites one object again and again, alternately all "a" and all "b". With "index" it
// prepares a query that makes the "photos" collection's first index, and waits to be killed after its first step.
// With "after-application" it opens a remote file store on a port where nothing listens and closes it only
// after the application object has gone, as a store left to the process's end is closed; it prints "closed".
#include <unistd.h>

#include <QCoreApplication>
#include <future>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"
#include "tarnovella/cloud/remote_object_store.h"

using namespace tarnovella::cloud;

namespace {

int overwriteObjects(int argc, char** argv, const char* folder) {
  QCoreApplication app(argc, argv);
  EmbeddedObjectStore::Options options;
  options.folder = folder;
  auto store = EmbeddedObjectStore::open(options);
  if (!store) return 1;
  for (int round = 1;; ++round) {
    std::promise<bool> done;
    (*store)->putData("a/obj", std::vector<uint8_t>(2 * 1024 * 1024, round % 2 ? 'a' : 'b'), {},
                      [&](const TaskSnapshot& s) {
                        if (s.state != TaskState::Running) done.set_value(s.state == TaskState::Success);
                      });
    if (!done.get_future().get()) return 1;
    std::printf("uploaded %d\n", round);
    std::fflush(stdout);
  }
}

int closeAfterTheApplication(int argc, char** argv) {
  std::unique_ptr<ObjectStore> store;
  {
    QCoreApplication app(argc, argv);
    RemoteObjectStore::Options options;
    options.bucket = "tv-test.appspot.com";
    options.host = "127.0.0.1:9";
    options.plainText = true;
    auto opened = RemoteObjectStore::open(options);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().message.c_str());
      return 1;
    }
    store = std::move(*opened);
  }
  store.reset();
  std::printf("closed\n");
  return 0;
}

}  // namespace

int indexThenWait(const char* folder) {
  EmbeddedDocumentStore::Options options;
  options.folder = folder;
  options.afterIndexStep = [](int64_t indexed) {
    std::printf("indexed %lld\n", static_cast<long long>(indexed));
    std::fflush(stdout);
    while (true) pause();
  };
  auto store = EmbeddedDocumentStore::open(options);
  if (!store) return 1;
  const Query q{CollectionPath::parse("photos").value(),
                {{FieldPath::parse("kind").value(), FilterOp::Equal, "a"}},
                {{FieldPath::parse("n").value(), true}},
                10};
  (*store)->prepareQueries({q});
  while (true) pause();
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[2]) == "objects") return overwriteObjects(argc, argv, argv[1]);
  if (argc == 3 && std::string(argv[2]) == "index") return indexThenWait(argv[1]);
  if (argc == 3 && std::string(argv[2]) == "after-application") return closeAfterTheApplication(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: cloud_crash_helper <folder> <batch to stop in, 0 = none>\n");
    return 2;
  }
  const int stopIn = std::atoi(argv[2]);
  int batch = 0;
  EmbeddedDocumentStore::Options options;
  options.folder = argv[1];
  options.afterEachWrite = [&](size_t index) {
    if (batch == stopIn && index == 250) {
      std::printf("mid %d\n", batch);
      std::fflush(stdout);
      while (true) pause();
    }
  };
  auto store = EmbeddedDocumentStore::open(options);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  const auto collection = CollectionPath::parse("batches").value();
  for (batch = 1;; ++batch) {
    std::vector<Write> writes;
    for (int i = 0; i < 500; ++i)
      writes.push_back(Write::set(DocumentPath::child(collection, "d" + std::to_string(i)).value(),
                                  {{"batch", batch}, {"i", i}, {"pad", std::string(200, 'p')}}));
    if (auto ok = (*store)->commitNow(writes); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().message.c_str());
      return 1;
    }
    std::printf("committed %d\n", batch);
    std::fflush(stdout);
  }
}
