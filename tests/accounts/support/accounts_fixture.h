/*
 * Lets account tests run the sign-in feature without a network: datasource, repository and use
 * cases over one in-memory document store, a session store that can be told to fail, and a probe
 * that records what a bloc emits. A test builds the stack, prepares documents or faults through
 * its store, takes a bloc from makeBloc(), attaches a probe and waits with settle(). Blocs of one
 * stack share its use cases and so its documents. Password strength and the toast handler are
 * static, so setting them reaches beyond the object that did it.
 */
#pragma once

#include "core/async/clock.h"
#include "core/async/wait.h"
#include "core/bloc/dev_log.h"
#include "core/bloc/toast_sink.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/repositories/authentication_repo_impl.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/presentation/bloc/authentication_bloc.h"
#include "support/memory_account_store.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnovella::testing {

// The saved session in memory, with errors on demand.
struct MemorySessionStorage {
  std::optional<QString> text;
  bool failWrites = false;
  int writes = 0;

  // The three callbacks capture this, so the storage object must stay in place and outlive whoever
  // holds them.
  AuthenticationBloc::SessionStorage access() {
    return {[this](QString json) -> QCoro::Task<void> {
              // Counted before the failure check, so a refused write still shows in writes while
              // text keeps its former value.
              ++writes;
              if (failWrites) throw std::runtime_error("store is read-only");
              text = json;
              co_return;
            },
            // A copy: QCoro's return_value(U&&) moves from a non-const lvalue that a co_return names, which emptied
            // the saved text.
            [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(text); },
            [this]() -> QCoro::Task<void> {
              text.reset();
              co_return;
            }};
  }
};

// The account feature wired as the container wires it, over an in-memory document store.
struct AccountsStack {
  std::shared_ptr<MemoryAccountStore> store = std::make_shared<MemoryAccountStore>();
  std::shared_ptr<AuthenticationRemoteDatasource> datasource;
  std::shared_ptr<AuthenticationRepoImpl> repo;
  std::shared_ptr<LoginUsecase> login;
  std::shared_ptr<SignupUsecase> signup;
  std::shared_ptr<ForgotPasswordUsecase> forgot;
  std::shared_ptr<GetUserUsercase> getUser;

  AccountsStack() {
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
    // Each layer receives the one built before it, so the order matters: a use case made ahead of
    // repo would hold a null pointer.
    datasource = std::make_shared<AuthenticationRemoteDatasource>(store);
    repo = std::make_shared<AuthenticationRepoImpl>(datasource);
    login = std::make_shared<LoginUsecase>(repo);
    signup = std::make_shared<SignupUsecase>(repo);
    forgot = std::make_shared<ForgotPasswordUsecase>(repo);
    getUser = std::make_shared<GetUserUsercase>(repo);
  }

  std::shared_ptr<AuthenticationBloc> makeBloc() {
    return std::make_shared<AuthenticationBloc>(login, signup, forgot, getUser);
  }
};

// Records states, navigation and toasts of one state holder.
struct BlocProbe {
  QStringList states;
  QStringList routes;
  QStringList toasts;
  ScopedSubscription subscription;
  // The handler in force before this probe. The destructor puts it back, so overlapping probes
  // must end in reverse order of their creation.
  ToastSink::Handler previousToasts;

  explicit BlocProbe(AuthenticationBloc& bloc) {
    // The callbacks hold the probe's address, so it must not be copied or moved while the bloc can
    // still call them.
    subscription = bloc.listen([this](const AuthenticationState& s) { states << s.toString(); });
    bloc.setNavigate([this](QWidget*, const QString& path) { routes << path; });
    previousToasts = ToastSink::install([this](const QString& text) { toasts << text; });
  }
  ~BlocProbe() { ToastSink::install(previousToasts); }
};

// Lets real worker threads (password hashing) and posted events run until the condition holds.
inline void settle(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Nothing is returned here, so a test that must know whether the condition was reached asserts
  // it afterwards.
  spinEventLoopUntil(done, limit);
}

// Fixed sample data in which the address alone varies; a test passes another one when it needs a
// second account.
inline AuthenticationEvent::SignUpExtended signupEvent(QString email = QStringLiteral("ana@studio-nord.com")) {
  return AuthenticationEvent::SignUpExtended{nullptr,
                                             QStringLiteral("Ana Petrova"),
                                             std::move(email),
                                             QStringLiteral("s3cret-pass"),
                                             QStringLiteral("0888123456"),
                                             QStringLiteral("Photographer"),
                                             QStringLiteral("Studio Nord"),
                                             QString(),
                                             QStringLiteral("Google Search")};
}

}  // namespace tarnovella::testing
