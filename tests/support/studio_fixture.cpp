/*
 * Gives each test a signed-in studio owner with a first project, made by a real sign-up against
 * the fixture's backend. SetUp builds the authentication chain from data source to bloc, sends the
 * sign-up event, waits for the signed-in state and then looks the project up in the database.
 * signUpStudio adds further accounts through the same data source but past the bloc, so the
 * signed-in user stays the same. TearDown takes the chain apart before the base fixture goes.
 */
#include "support/studio_fixture.h"

#include "core/cloud/cloud_firestore.h"
#include "core/widgets/bloc_scope.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/datasources/cloud_account_document_store.h"
#include "features/authentication/data/repositories/authentication_repo_impl.h"
#include "features/authentication/data/security/password_hasher.h"

namespace tarnovella::testing {

void StudioFixture::SetUp() {
  CloudChannelFixture::SetUp();
  // A fatal failure in the base SetUp returns from that method alone, so it has to be checked
  // before building on it.
  if (HasFatalFailure()) return;
  // Hashing at its full strength would make every test wait seconds for nothing it checks.
  PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
  // One data source for every account of the test: it keeps the ids it makes apart.
  datasource_ = std::make_shared<AuthenticationRemoteDatasource>(makeCloudAccountDocumentStore(nullptr));
  auto repo = std::make_shared<AuthenticationRepoImpl>(datasource_);
  authentication = std::make_shared<AuthenticationBloc>(
      std::make_shared<LoginUsecase>(repo), std::make_shared<SignupUsecase>(repo),
      std::make_shared<ForgotPasswordUsecase>(repo), std::make_shared<GetUserUsercase>(repo));
  // Navigation does nothing here; tests look at the bloc's state and not at pages.
  authentication->setNavigate([](QWidget*, const QString&) {});
  // The session lives in savedSession in place of real storage, so a test can read what was saved.
  // The three functions save, load and clear it, and they hold `this`, so they must not run after
  // the fixture is gone.
  authentication->setSessionStorage({[this](QString json) -> QCoro::Task<void> {
                                       savedSession = json;
                                       co_return;
                                     },
                                     [this]() -> QCoro::Task<std::optional<QString>> { co_return savedSession; },
                                     [this]() -> QCoro::Task<void> {
                                       savedSession.reset();
                                       co_return;
                                     }});
  scope_ = std::make_unique<QWidget>();
  (new BlocScope(scope_.get()))->provideValue<AuthenticationBloc>(authentication);

  authentication->add(AuthenticationEvent::SignUpExtended{
      nullptr, QStringLiteral("Studio Owner"), QString::fromLatin1(kEmail), QString::fromLatin1(kPassword),
      QStringLiteral("0888000111"), QStringLiteral("Photographer"), QStringLiteral("Studio Tarnovella"), QString(),
      QStringLiteral("Other")});
  // Sign-up finishes through the event loop, so it has to be spun. The wait may also end by its 30
  // second limit, which is why the user is checked again below.
  spinEventLoopUntil([this] { return authentication->state().signedInUser().has_value(); }, std::chrono::seconds(30));
  const auto signedIn = authentication->state().signedInUser();
  ASSERT_TRUE(signedIn.has_value()) << authentication->state().toString().toStdString();
  user = *signedIn;
  project = firstProjectOf(user.id);
}

void StudioFixture::TearDown() {
  // The scope goes before the bloc it provides, and the bloc is closed before it is released. The
  // null check covers a SetUp that returned early.
  scope_.reset();
  if (authentication) authentication->close();
  authentication.reset();
  datasource_.reset();
  CloudChannelFixture::TearDown();
}

StudioFixture::Studio StudioFixture::signUpStudio(const QString& email) {
  auto signingUp = datasource_->signupExtended(QStringLiteral("Other Studio"), email, QString::fromLatin1(kPassword),
                                               QStringLiteral("0888000222"), QStringLiteral("Photographer"),
                                               QStringLiteral("Other Studio"), QString(), QStringLiteral("Other"));
  const Result<UserModel> made = run(std::move(signingUp));
  // Here and in firstProjectOf, failures use ADD_FAILURE with an empty result, as the ASSERT
  // macros do not compile in a function that returns a value. The test goes on, so callers may
  // receive an empty Studio.
  if (made.isLeft()) {
    ADD_FAILURE() << "sign-up of " << email.toStdString() << ": " << made.left().message().toStdString();
    return {};
  }
  return Studio{made.right(), firstProjectOf(made.right().id)};
}

// Follows two records: the user-access entry whose userId matches gives a projectId, and
// projects/<projectId> gives the project. With several entries the first one returned is taken, as
// the query asks for no order.
ProjectEntity StudioFixture::firstProjectOf(const QString& userId) {
  auto listing = CloudFirestore::instance()
                     .collection(QStringLiteral("user-access"))
                     .whereEqualTo(QStringLiteral("userId"), CloudValue(userId.toStdString()))
                     .get();
  const QuerySnapshot access = run(std::move(listing));
  if (access.empty()) {
    ADD_FAILURE() << "no access record for " << userId.toStdString();
    return {};
  }
  const CloudValue* projectId = access.docs.front().get(QStringLiteral("projectId"));
  // Covers both a missing field, which gives a null pointer, and a value that is not a string.
  if (!projectId || !projectId->asString()) {
    ADD_FAILURE() << "access record without a project id";
    return {};
  }
  auto reading = CloudFirestore::instance()
                     .doc(QStringLiteral("projects/") + QString::fromStdString(*projectId->asString()))
                     .get();
  const DocumentSnapshot stored = run(std::move(reading));
  if (!stored.exists) {
    ADD_FAILURE() << "the first project of " << userId.toStdString() << " is not stored";
    return {};
  }
  return ProjectEntity::fromModel(ProjectModel::fromMap(stored.data));
}

}  // namespace tarnovella::testing
