// State-holder fixtures: a signed-in authentication state holder over the in-memory account store, and a
// project repository in memory whose calls can fail or never answer.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/completer.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/toast_sink.h"
#include "core/widgets/bloc_scope.h"
#include "accounts/support/memory_account_store.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/repositories/authentication_repo_impl.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "features/home/domain/repositories/home_repository.h"

namespace tarnovella::testing {

// The session state holder as the program builds it, with users that can sign in and out.
struct Accounts {
  std::shared_ptr<MemoryAccountStore> store = std::make_shared<MemoryAccountStore>();
  std::shared_ptr<AuthenticationBloc> bloc;
  std::optional<QString> savedSession;

  Accounts() { bloc = make(); }

  // A session state holder over this store and saved session: the program at its next start.
  std::shared_ptr<AuthenticationBloc> make() {
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
    auto datasource = std::make_shared<AuthenticationRemoteDatasource>(store);
    auto repo = std::make_shared<AuthenticationRepoImpl>(datasource);
    auto made = std::make_shared<AuthenticationBloc>(
        std::make_shared<LoginUsecase>(repo), std::make_shared<SignupUsecase>(repo),
        std::make_shared<ForgotPasswordUsecase>(repo), std::make_shared<GetUserUsercase>(repo));
    made->setNavigate([](QWidget*, const QString&) {});
    made->setSessionStorage({[this](QString json) -> QCoro::Task<void> {
                               savedSession = json;
                               co_return;
                             },
                             [this]() -> QCoro::Task<std::optional<QString>> { co_return savedSession; },
                             [this]() -> QCoro::Task<void> {
                               savedSession.reset();
                               co_return;
                             }});
    return made;
  }

  void addUser(const QString& id, const QString& email) {
    UserModel user(id, QStringLiteral("User ") + id, std::nullopt, email, PasswordHasher::hash("pass-word-1"),
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    store->documents[{QStringLiteral("users"), id}] = user.toMap();
  }

  // Signs in (the user is made on first use) and waits, in real time, until the holder says so.
  void signIn(const QString& id) {
    const QString email = id + QStringLiteral("@studio.test");
    if (!store->documents.contains({QStringLiteral("users"), id})) addUser(id, email);
    bloc->add(AuthenticationEvent::Login{nullptr, email, QStringLiteral("pass-word-1")});
    spinEventLoopUntil(
        [this, id] {
          const auto user = bloc->state().signedInUser();
          return user && user->id == id;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(bloc->state().signedInUser().has_value()) << bloc->state().toString().toStdString();
  }

  void signOut() {
    bloc->add(AuthenticationEvent::SignOut{nullptr});
    spinEventLoopUntil([this] { return !bloc->state().signedInUser(); }, std::chrono::seconds(20));
  }
};

// A screen part that offers the session state holder, as the root screen does for every page.
struct Screen {
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  explicit Screen(const std::shared_ptr<AuthenticationBloc>& authentication) {
    auto* scope = new BlocScope(widget.get());
    scope->provideValue<AuthenticationBloc>(authentication);
  }
  QWidget* context() const { return widget.get(); }
};

// Projects per user, in memory. `hang` leaves every call unanswered until release(); `failWith` answers
// with a server failure; `refuse` answers false.
class MemoryHomeRepository final : public HomeRepository {
 public:
  std::map<QString, std::vector<ProjectEntity>> projects;
  bool hang = false;
  std::optional<QString> failWith;
  bool refuse = false;
  int getCalls = 0;
  int unreadable = 0;  // stored projects the list read says it left out
  int createCalls = 0;
  int updateCalls = 0;

  void release() {
    auto waiting = std::move(gates);
    gates.clear();
    for (auto& gate : waiting) gate.complete();
  }
  // Answers only the call that began last, so that calls can end in another order than they began.
  void releaseLatest() {
    if (gates.empty()) return;
    auto gate = gates.back();
    gates.pop_back();
    gate.complete();
  }

  QCoro::Task<Result<ReadList<ProjectEntity>>> getProjects(QString userId) override {
    ++getCalls;
    co_await gate();
    if (failWith) co_return ServerFailure(*failWith);
    ReadList<ProjectEntity> copy(projects[userId], unreadable);
    co_return copy;
  }
  QCoro::Task<Result<bool>> createProject(QString userId, ProjectEntity project) override {
    ++createCalls;
    co_await gate();
    if (failWith) co_return ServerFailure(*failWith);
    if (refuse) co_return false;
    projects[userId].push_back(project);
    co_return true;
  }
  QCoro::Task<Result<bool>> updateProject(QString userId, ProjectEntity project) override {
    ++updateCalls;
    co_await gate();
    if (failWith) co_return ServerFailure(*failWith);
    if (refuse) co_return false;
    for (auto& p : projects[userId]) {
      if (p.id == project.id) p = project;
    }
    co_return true;
  }

 private:
  QCoro::Task<void> gate() {
    if (!hang) co_return;
    Completer<> gate;
    gates.push_back(gate);
    co_await gate;
  }
  std::vector<Completer<>> gates;
};

// Toasts in a list, for the length of a test.
struct ToastRecorder {
  QStringList toasts;
  ToastSink::Handler previous;
  ToastRecorder() {
    previous = ToastSink::install([this](const QString& text) { toasts << text; });
  }
  ~ToastRecorder() { ToastSink::install(previous); }
};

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
