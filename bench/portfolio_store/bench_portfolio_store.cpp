// bench_portfolio_store [portfolios] [photos]
// A studio's portfolios (default 100 of 500 photos each) stored on the embedded backend and listed through
// the application's own client and the portfolio data source, as the dashboard lists them. The anchor, measured
// in the same run, is the same query through the same client without reading the documents into records, so
// the ratio is what reading, checking and sorting them adds. Then the stored size of one such document beside
// the database's 1 MiB limit, and how many photos one portfolio holds under that limit (checked against the
// store: that many are stored, one more is refused).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/async/wait.h"
#include "core/cloud/cloud_firestore.h"
#include "core/cloud/document_size.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "support/cloud_channel_fixture.h"

using namespace tarnovella;
using Steady = std::chrono::steady_clock;

namespace {

// The tests' cloud fixture: an engine with the host's cloud plug-ins and the embedded backend in a
// temporary folder.
class Backend final : public tarnovella::testing::CloudChannelFixture {
 public:
  void start() { SetUp(); }
  void stop() { TearDown(); }
  engine::Messenger channel() const { return messenger; }

 private:
  void TestBody() override {}
};

template <typename T>
T await(QCoro::Task<T> task) {
  return runUntilDone(std::move(task), std::chrono::minutes(5));
}

// Mean milliseconds of one call: at least `minRuns` runs and about two seconds.
double timeEach(const std::function<void()>& op, int minRuns = 5) {
  int runs = 0;
  const auto start = Steady::now();
  while (runs < minRuns || Steady::now() - start < std::chrono::seconds(2)) {
    op();
    ++runs;
  }
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / runs;
}

DateTime at(qint64 seconds) { return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000 + 123'456); }

// A photo as the gallery section stores it: a download address with its token, a caption and a category.
PortfolioGalleryItem photo(const QString& portfolioId, int n) {
  const QString name = QStringLiteral("photo_%1.jpg").arg(n, 4, 10, QLatin1Char('0'));
  return PortfolioGalleryItem{QStringLiteral("gallery_%1_%2").arg(1'700'000'000'000LL + n).arg(n),
                              portfolioId,
                              QStringLiteral("http://127.0.0.1:49152/portfolios%2Fstudio-owner-0001%2F") + portfolioId +
                                  QStringLiteral("%2Fgallery%2F") + name +
                                  QStringLiteral("?token=3f2c9a1e-8b7d-4c6a-9e5f-1a2b3c4d5e6f"),
                              QStringLiteral("Golden hour at the lake, frame %1").arg(n),
                              QStringLiteral("Second shooter, 85 mm, f/1.8"),
                              n % 3 == 0 ? QStringLiteral("weddings") : QStringLiteral("portraits"),
                              n,
                              at(1'700'000'000 + n)};
}

PortfolioModel portfolioWith(const QString& id, int photos, qint64 updated) {
  PortfolioModel p;
  p.id = id;
  p.name = QStringLiteral("Lakeside Studio ") + id;
  p.description = QStringLiteral("Weddings, portraits and family sessions by the lake, in every season.");
  p.profileImageUrl = QStringLiteral("http://127.0.0.1:49152/portfolios%2Fprofile.jpg?token=1");
  p.contactInfo.email = QStringLiteral("hello@lakeside.test");
  p.contactInfo.city = QStringLiteral("Annecy");
  std::vector<PortfolioGalleryItem> gallery;
  gallery.reserve(std::size_t(photos));
  for (int n = 0; n < photos; ++n) gallery.push_back(photo(id, n));
  p.galleries = std::move(gallery);
  p.services = {PortfolioService{QStringLiteral("s1"), id, QStringLiteral("Full day"),
                                 QStringLiteral("Ten hours of coverage"), QStringLiteral("2,400 EUR"), std::nullopt,
                                 SharedList<QString>{QStringLiteral("Two shooters"), QStringLiteral("Online gallery")},
                                 0, at(1'700'000'000)}};
  p.theme.id = QStringLiteral("theme_") + id;
  p.theme.portfolioId = id;
  p.theme.fontSize = 16.0;
  p.theme.createdAt = at(1'700'000'000);
  p.theme.updatedAt = at(1'700'000'000);
  p.createdAt = at(1'700'000'000);
  p.updatedAt = at(updated);
  return p;
}

CloudMap storedForm(const PortfolioModel& p, const QString& userId) {
  CloudMap map = p.toMap();
  map.insert_or_assign("userId", userId.toStdString());
  return map;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int portfolios = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int photos = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;
  const QString userId = QStringLiteral("studio-owner-0001");

  Backend backend;
  backend.start();
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "the cloud stand-in did not start\n");
    return 1;
  }
  {
    CloudFirestore db(backend.channel());
    auto source = std::make_shared<PortfolioRemoteDataSourceImpl>(&db);

    std::printf("storing %d portfolios of %d photos each...\n", portfolios, photos);
    for (int i = 0; i < portfolios; ++i) {
      const PortfolioModel p = portfolioWith(QStringLiteral("pf%1").arg(i, 4, 10, QLatin1Char('0')), photos,
                                             1'700'000'000 + (i * 7919) % portfolios);
      await(db.doc(QStringLiteral("portfolios/") + p.id).set(storedForm(p, userId)));
    }

    std::size_t listed = 0;
    const double listMs = timeEach([&] {
      const auto result = await(source->getPortfolios(userId));
      if (result.isLeft()) {
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(result.left().message()));
        std::exit(1);
      }
      listed = result.right().size();
    });
    std::size_t queried = 0;
    const double queryMs = timeEach([&] {
      queried = await(db.collection(QStringLiteral("portfolios"))
                          .whereEqualTo(QStringLiteral("userId"), userId.toStdString())
                          .get())
                    .size();
    });
    QuerySnapshot documents = await(
        db.collection(QStringLiteral("portfolios")).whereEqualTo(QStringLiteral("userId"), userId.toStdString()).get());
    const double readMs = timeEach([&] {
      for (const DocumentSnapshot& doc : documents.docs) {
        (void)PortfolioModel::fromMap(PortfolioRemoteDataSourceImpl::normalizeFirestoreMap(doc.data));
      }
    });
    auto ofAnchor = [queryMs](double value) { return queryMs > 0 ? value / queryMs : 0.0; };
    std::printf("list %zu portfolios of %d photos (data source) %10.2f ms  %6.2f x anchor\n", listed, photos, listMs,
                ofAnchor(listMs));
    std::printf("  anchor: the same query, documents left unread %10.2f ms\n", queryMs);
    std::printf("  reading the documents into records alone      %10.2f ms  %6.2f x anchor\n", readMs,
                ofAnchor(readMs));
    if (listed != std::size_t(portfolios) || queried != listed) {
      std::fprintf(stderr, "expected %d portfolios, listed %zu, queried %zu\n", portfolios, listed, queried);
      return 1;
    }

    const PortfolioModel sample = portfolioWith(QStringLiteral("pf0000"), photos, 1'700'000'000);
    const qint64 size = storedDocumentSize(QStringLiteral("portfolios/pf0000"), storedForm(sample, userId));
    std::printf("stored size of one such portfolio           %10lld bytes  %.3f x the 1 MiB limit\n",
                static_cast<long long>(size), double(size) / double(kMaxDocumentStoredSize));

    // The most photos that still fit, found by halving; then the store is asked to take that many and one more.
    // Ids of one length: the id recurs in every photo, so it counts in the size.
    auto fits = [&](int n) {
      return fitsInDocument(QStringLiteral("portfolios/fit-most"),
                            storedForm(portfolioWith(QStringLiteral("fit-most"), n, 0), userId));
    };
    int low = 0;
    int high = 1;
    while (fits(high)) high *= 2;
    while (high - low > 1) {
      const int mid = (low + high) / 2;
      (fits(mid) ? low : high) = mid;
    }
    await(db.doc(QStringLiteral("users/") + userId).set(CloudMap{{"id", userId.toStdString()}}));
    auto created = [&](int n, const QString& id) {
      PortfolioModel p = portfolioWith(id, n, 0);
      const auto result = await(source->createPortfolio(userId, p));
      if (result.isLeft() && n == low) std::fprintf(stderr, "%s\n", qPrintable(result.left().message()));
      return result.isRight();
    };
    const bool storesMost = created(low, QStringLiteral("fit-most"));
    const bool refusesMore = !created(low + 1, QStringLiteral("fit-more"));
    std::printf("photos that fit in one portfolio            %10d        %.2f x the %d of this run (store %s)\n", low,
                photos > 0 ? double(low) / photos : 0.0, photos, storesMost && refusesMore ? "agrees" : "DISAGREES");
    if (!storesMost || !refusesMore) return 1;
  }
  backend.stop();
  return 0;
}
