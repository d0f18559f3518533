// Throughput and 95th-percentile latency of the embedded cloud backend, through its asynchronous calls
// (worker threads and answers included), on a temporary folder.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "tarnovella/cloud/embedded_document_store.h"
#include "tarnovella/cloud/embedded_object_store.h"

using namespace tarnovella::cloud;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* name, size_t operations, const char* unit, Clock::duration total,
            std::vector<Clock::duration> latencies) {
  std::sort(latencies.begin(), latencies.end());
  const double p95 = latencies.empty() ? 0 : ms(latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)]);
  const double seconds = ms(total) / 1000.0;
  std::printf("%-44s %8zu %-10s in %8.1f ms  %10.0f %s/s  p95 %7.2f ms (per call, %zu calls)\n", name, operations, unit,
              ms(total), operations / seconds, unit, p95, latencies.size());
}

template <class R, class Start>
R awaitCall(Start start) {
  std::promise<R> p;
  auto f = p.get_future();
  start([&p](R r) { p.set_value(std::move(r)); });
  return f.get();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  EmbeddedDocumentStore::Options dopt;
  dopt.folder = (dir.path() + "/db").toStdString();
  auto docs = EmbeddedDocumentStore::open(dopt);
  if (!docs) {
    std::fprintf(stderr, "%s\n", docs.error().message.c_str());
    return 1;
  }
  auto& store = **docs;
  const auto photos = CollectionPath::parse("photos").value();

  // 10,000 document writes in batches of 500.
  {
    std::vector<Clock::duration> latencies;
    const auto start = Clock::now();
    for (int b = 0; b < 20; ++b) {
      std::vector<Write> batch;
      for (int i = 0; i < 500; ++i) {
        const int n = b * 500 + i;
        batch.push_back(Write::set(DocumentPath::child(photos, "photo" + std::to_string(n)).value(),
                                   {{"id", "photo" + std::to_string(n)},
                                    {"projectId", "p" + std::to_string(n % 10)},
                                    {"order", n},
                                    {"name", "IMG_" + std::to_string(n) + ".jpg"},
                                    {"size", 4'000'000 + n},
                                    {"uploadedAt", Timestamp::now()},
                                    {"tags", Array{"raw", "synced"}},
                                    {"status", "C"}}));
      }
      const auto t0 = Clock::now();
      const Status s = awaitCall<Status>([&](auto cb) { store.commit(std::move(batch), cb); });
      latencies.push_back(Clock::now() - t0);
      if (!s) {
        std::fprintf(stderr, "batch failed: %s\n", s.error().message.c_str());
        return 1;
      }
    }
    report("document writes (batches of 500)", 10'000, "writes", Clock::now() - start, latencies);
  }

  // 1,000 point reads.
  {
    std::vector<Clock::duration> latencies;
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      const auto path = DocumentPath::child(photos, "photo" + std::to_string((i * 7919) % 10'000)).value();
      const auto t0 = Clock::now();
      const auto r = awaitCall<Result<DocumentSnapshot>>([&](auto cb) { store.get(path, cb); });
      latencies.push_back(Clock::now() - t0);
      if (!r || !r->exists) return 1;
    }
    report("point reads", 1000, "reads", Clock::now() - start, latencies);
  }

  // A query over a 1,000-document collection with a filter, an order and a limit.
  {
    const auto pages = CollectionPath::parse("digital_albums/a1/pages").value();
    std::vector<Write> batch;
    for (int i = 0; i < 1000; ++i)
      batch.push_back(
          Write::set(DocumentPath::child(pages, "page" + std::to_string(i)).value(),
                     {{"order", (i * 37) % 1000}, {"imageUrl", "http://127.0.0.1/x"}, {"kind", i % 2 ? "a" : "b"}}));
    if (!store.commitNow(batch)) return 1;
    std::vector<Clock::duration> latencies;
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
      Query q{pages,
              {{FieldPath::parse("kind").value(), FilterOp::Equal, "a"}},
              {{FieldPath::parse("order").value(), true}},
              100};
      const auto t0 = Clock::now();
      const auto r = awaitCall<Result<std::vector<DocumentSnapshot>>>([&](auto cb) { store.runQuery(q, cb); });
      latencies.push_back(Clock::now() - t0);
      if (!r || r->size() != 100) return 1;
    }
    report("query of 1,000 documents (filter, order, limit)", 50, "queries", Clock::now() - start, latencies);
  }

  // 1,000 uploads of 400 KB, 16 at a time.
  {
    EmbeddedObjectStore::Options oopt;
    oopt.folder = (dir.path() + "/files").toStdString();
    auto objects = EmbeddedObjectStore::open(oopt);
    if (!objects) {
      std::fprintf(stderr, "%s\n", objects.error().message.c_str());
      return 1;
    }
    const std::vector<uint8_t> payload(400 * 1024, 0x5a);
    std::vector<Clock::duration> latencies(1000);
    std::vector<std::promise<bool>> done(1000);
    const auto start = Clock::now();
    constexpr int kInFlight = 16;
    for (int first = 0; first < 1000; first += kInFlight) {
      for (int i = first; i < std::min(1000, first + kInFlight); ++i) {
        const auto t0 = Clock::now();
        (*objects)->putData("projects/p1/raw/IMG_" + std::to_string(i) + ".jpg", payload, {"image/jpeg", {}},
                            [&, i, t0](const TaskSnapshot& s) {
                              if (s.state == TaskState::Running) return;
                              latencies[i] = Clock::now() - t0;
                              done[i].set_value(s.state == TaskState::Success);
                            });
      }
      for (int i = first; i < std::min(1000, first + kInFlight); ++i)
        if (!done[i].get_future().get()) return 1;
    }
    report("uploads of 400 KB (16 in flight)", 1000, "uploads", Clock::now() - start, latencies);
    std::printf("%-44s %8.1f MB/s\n", "upload throughput", 1000 * 0.4 / (ms(Clock::now() - start) / 1000.0));
  }
  return 0;
}
