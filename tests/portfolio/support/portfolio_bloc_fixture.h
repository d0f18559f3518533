// The portfolio state holder as the program builds it, on the real store, for a studio signed in on the
// cloud stand-in; waits run in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/clock.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/subscription.h"
#include "core/cloud/cloud_firestore.h"
#include "features/portfolio/data/datasources/portfolio_remote_data_source.h"
#include "features/portfolio/data/repositories/portfolio_repository_impl.h"
#include "features/portfolio/presentation/bloc/portfolio_management_bloc.h"
#include "support/portfolio_samples.h"
#include "support/studio_fixture.h"

namespace tarnovella::testing {

// The real repository, counting the calls that reach it.
class CountingRepository final : public PortfolioRepository {
 public:
  explicit CountingRepository(std::shared_ptr<PortfolioRepository> inner) : inner_(std::move(inner)) {}
  std::map<std::string, int> calls;

  QCoro::Task<Result<ReadList<PortfolioEntity>>> getPortfolios(QString userId) override {
    ++calls["get"];
    co_return co_await inner_->getPortfolios(std::move(userId));
  }
  QCoro::Task<Result<PortfolioEntity>> createPortfolio(QString userId, PortfolioEntity portfolio) override {
    ++calls["create"];
    co_return co_await inner_->createPortfolio(std::move(userId), std::move(portfolio));
  }
  QCoro::Task<Result<PortfolioEntity>> updatePortfolio(QString userId, PortfolioEntity portfolio) override {
    ++calls["update"];
    co_return co_await inner_->updatePortfolio(std::move(userId), std::move(portfolio));
  }
  QCoro::Task<Result<void>> deletePortfolio(QString userId, QString portfolioId) override {
    ++calls["delete"];
    co_return co_await inner_->deletePortfolio(std::move(userId), std::move(portfolioId));
  }
  QCoro::Task<Result<PortfolioEntity>> publishPortfolio(QString userId, QString portfolioId) override {
    ++calls["publish"];
    co_return co_await inner_->publishPortfolio(std::move(userId), std::move(portfolioId));
  }
  QCoro::Task<Result<PortfolioEntity>> archivePortfolio(QString userId, QString portfolioId) override {
    ++calls["archive"];
    co_return co_await inner_->archivePortfolio(std::move(userId), std::move(portfolioId));
  }
  QString newPortfolioId() override { return inner_->newPortfolioId(); }

  int total() const {
    int sum = 0;
    for (const auto& [name, count] : calls) sum += count;
    return sum;
  }

 private:
  std::shared_ptr<PortfolioRepository> inner_;
};

class PortfolioBlocFixture : public StudioFixture {
 protected:
  using Event = PortfolioManagementEvent;
  using State = PortfolioManagementState;

  struct Seen {
    State state;
    qint64 atMs;
  };

  void SetUp() override {
    StudioFixture::SetUp();
    if (HasFatalFailure()) return;
    clockScope.emplace(clock);
    datasource = std::make_shared<PortfolioRemoteDataSourceImpl>(nullptr);
    repository = std::make_shared<CountingRepository>(std::make_shared<PortfolioRepositoryImpl>(datasource));
    bloc = std::make_shared<PortfolioManagementBloc>(
        std::make_shared<GetPortfoliosUseCase>(repository), std::make_shared<CreatePortfolioUseCase>(repository),
        std::make_shared<UpdatePortfolioUseCase>(repository), std::make_shared<DeletePortfolioUseCase>(repository),
        std::make_shared<PublishPortfolioUseCase>(repository), std::make_shared<ArchivePortfolioUseCase>(repository),
        std::make_shared<DuplicatePortfolioUseCase>(repository));
    subscription = bloc->listen([this](const State& s) { seen.push_back({s, clock.nowMs()}); });
  }
  void TearDown() override {
    subscription.cancel();
    faults().clear();
    faults().releaseHung();
    // Handlers still waiting on virtual time are left there: closed, the holder publishes nothing more.
    if (bloc) bloc->close();
    bloc.reset();
    repository.reset();
    datasource.reset();
    clockScope.reset();
    StudioFixture::TearDown();
  }

  // Sends the event and lets the cloud answer (in real time) until no more than `stillRunning` handlers
  // (those held back on purpose) are under way; virtual time stands still meanwhile, so time-outs and retry
  // pauses only pass when a test advances the clock.
  void send(Event event, int stillRunning = 0) {
    bloc->add(std::move(event));
    settle(stillRunning);
  }
  void settle(int stillRunning = 0) {
    spinEventLoopUntil(
        [this, stillRunning] {
          clock.flush();
          return bloc->eventsInFlight() <= stillRunning;
        },
        std::chrono::seconds(30));
  }
  // Lets whatever the cloud has answered run, without waiting for handlers to end.
  void pump() {
    for (int i = 0; i < 20; ++i) {
      clock.flush();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // Moves virtual time on in steps, letting the cloud answer between them.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(500)) {
    for (auto left = by; left.count() > 0; left -= step) {
      clock.advance(std::min(left, step));
      pump();
    }
  }

  // The case names of the states seen since the last call (or the start).
  QStringList cases() {
    QStringList names;
    for (std::size_t i = reported; i < seen.size(); ++i) {
      names << seen[i].state.toString().section(QLatin1Char('('), 0, 0).section(QLatin1Char('.'), 1);
    }
    reported = seen.size();
    return names;
  }

  // Stores portfolios of the signed-in studio, as the store writes them.
  void storePortfolios(const std::vector<PortfolioEntity>& portfolios) {
    for (const PortfolioEntity& p : portfolios) {
      CloudMap map = PortfolioModel::fromEntity(p).toMap();
      map.insert_or_assign("userId", user.id.toStdString());
      auto write = CloudFirestore::instance().doc("portfolios/" + p.id).set(std::move(map));
      run(std::move(write));
    }
  }
  // ... and loads them into the state holder (newest first).
  void loadStored(const std::vector<PortfolioEntity>& portfolios) {
    storePortfolios(portfolios);
    send(Event::LoadPortfolios{context()});
    ASSERT_TRUE(bloc->state().is<State::PortfoliosLoaded>()) << bloc->state().toString().toStdString();
    cases();
  }
  std::optional<DocumentSnapshot> stored(const QString& id) {
    auto reading = CloudFirestore::instance().doc("portfolios/" + id).get();
    DocumentSnapshot snap = run(std::move(reading));
    if (!snap.exists) return std::nullopt;
    return snap;
  }
  std::size_t storedCount() {
    auto listing = CloudFirestore::instance().collection("portfolios").get();
    return run(std::move(listing)).size();
  }
  QStringList cachedIds() const {
    QStringList ids;
    for (const PortfolioEntity& p : bloc->portfolios()) ids << p.id;
    return ids;
  }

  VirtualClock clock;
  std::optional<ScopedClock> clockScope;
  std::shared_ptr<PortfolioRemoteDataSourceImpl> datasource;
  std::shared_ptr<CountingRepository> repository;
  std::shared_ptr<PortfolioManagementBloc> bloc;
  std::vector<Seen> seen;
  std::size_t reported = 0;
  Subscription subscription;
  DevLogCapture log;
};

// Three portfolios, newest first: "a" (2024-03-03), "b" (2024-03-02), "c" (2024-03-01).
inline std::vector<PortfolioEntity> threePortfolios() {
  std::vector<PortfolioEntity> list;
  const char* ids[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    PortfolioEntity p = fullPortfolio(QString::fromLatin1(ids[i]));
    p.name = QStringLiteral("Portfolio ") + QString::fromLatin1(ids[i]);
    p.updatedAt = localTime(2024, 3, 3 - i, 12, 0, 0, 0);
    list.push_back(p);
  }
  return list;
}

}  // namespace tarnovella::testing

namespace tarnovella {
// Unions print as their text forms in test failures.
template <typename U>
requires requires(const U& u) {
  u.value;
  u.toString();
}
void PrintTo(const U& u, std::ostream* os) { *os << u.toString().toStdString(); }
}  // namespace tarnovella
