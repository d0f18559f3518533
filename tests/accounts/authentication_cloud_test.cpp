// The account data source through the real path: application client, channel, host plug-in, embedded backend.
#include "support/cloud_channel_fixture.h"
#include "core/cloud/cloud_firestore.h"
#include "features/authentication/data/datasources/authentication_remote_datasource.h"
#include "features/authentication/data/datasources/cloud_account_document_store.h"
#include "features/authentication/data/repositories/authentication_repo_impl.h"
#include "features/authentication/data/security/password_hasher.h"
#include "features/authentication/domain/usecases/get_user_usercase.h"
#include "features/authentication/domain/usecases/login_usecase.h"
#include "features/authentication/domain/usecases/signup_usecase.h"

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

const QString kEmail = QStringLiteral("ana@studio-nord.com");
const QString kPassword = QStringLiteral("s3cret-pass");

// Builds the account classes by hand on top of the channel fixture, from the document store up to
// the use cases. There is no bloc here, so input rules, retries and saved sessions play no part.
class AuthenticationCloudTest : public testing::CloudChannelFixture {
 protected:
  std::shared_ptr<AuthenticationRemoteDatasource> datasource;
  std::shared_ptr<AuthenticationRepoImpl> repo;
  std::shared_ptr<LoginUsecase> login;
  std::shared_ptr<SignupUsecase> signup;
  std::shared_ptr<GetUserUsercase> getUser;

  void SetUp() override {
    // Must come first, as the document store made below works on the cloud that the base fixture
    // brings up.
    CloudChannelFixture::SetUp();
    // The strength is set on the class and not passed to the data source, so it has to be in place
    // before a test signs up.
    PasswordHasher::setStrength(PasswordHasher::Strength::Interactive);
    datasource = std::make_shared<AuthenticationRemoteDatasource>(makeCloudAccountDocumentStore(nullptr));
    repo = std::make_shared<AuthenticationRepoImpl>(datasource);
    login = std::make_shared<LoginUsecase>(repo);
    signup = std::make_shared<SignupUsecase>(repo);
    getUser = std::make_shared<GetUserUsercase>(repo);
  }

  // The other fields are fixed and the website is empty, so a second call with the same address
  // differs in nothing and must be refused as a duplicate.
  Result<UserModel> signUp(const QString& email = kEmail) {
    return testing::run(signup->callExtended(QStringLiteral("Ana Petrova"), email, kPassword,
                                             QStringLiteral("0888123456"), QStringLiteral("Photographer"),
                                             QStringLiteral("Studio Nord"), QString(), QStringLiteral("Other")));
  }

  // Reads past the data source, straight from the cloud client, so the tests see what was stored
  // and not what the account classes make of it.
  DocumentSnapshot read(const QString& path) {
    const DocumentReference ref = CloudFirestore::instance().doc(path);
    return testing::run(ref.get());
  }
};

TEST_F(AuthenticationCloudTest, SignupStoresAHashAndTheFirstProjectAndLoginAnswersAsDocumented) {
  const auto created = signUp();
  ASSERT_TRUE(created.isRight()) << created.left().message().toStdString();
  const UserModel user = created.right();
  EXPECT_TRUE(user.password.isEmpty());

  const DocumentSnapshot stored = read(QStringLiteral("users/") + user.id);
  ASSERT_TRUE(stored.exists);
  // Unlike the user handed back, whose password is blank, the stored document keeps the hash. It
  // must differ from the password and still verify against it.
  const auto* hash = stored.get(QStringLiteral("password"))->asString();
  ASSERT_NE(hash, nullptr);
  EXPECT_NE(QString::fromStdString(*hash), kPassword);
  EXPECT_TRUE(PasswordHasher::verify(kPassword, QString::fromStdString(*hash)));
  // Signup was given an empty website; it is stored as an explicit null and not as an empty string
  // or a missing field.
  EXPECT_TRUE(stored.get(QStringLiteral("websiteUrl"))->isNull());
  EXPECT_TRUE(stored.get(QStringLiteral("profileUrl"))->isNull());

  // The project's id is not part of the signup's result, so it is found through the access record
  // that links user and project.
  const QuerySnapshot access = testing::run(CloudFirestore::instance()
                                                .collection(QStringLiteral("user-access"))
                                                .whereEqualTo("userId", user.id.toStdString())
                                                .get());
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(*access.docs[0].get(QStringLiteral("role"))->asString(), "admin");
  EXPECT_TRUE(access.docs[0].get(QStringLiteral("createdAt"))->asInteger().has_value());
  const std::string projectId = *access.docs[0].get(QStringLiteral("projectId"))->asString();
  const DocumentSnapshot project = read(QStringLiteral("projects/") + QString::fromStdString(projectId));
  ASSERT_TRUE(project.exists);
  EXPECT_EQ(*project.get(QStringLiteral("name"))->asString(), "Default project");

  EXPECT_EQ(testing::run(login->call(kEmail, kPassword)).right(), user);
  EXPECT_EQ(testing::run(login->call(kEmail, QStringLiteral("wrong-pass"))).left().message(),
            QStringLiteral("Login failed: Incorrect password"));
  // The address is compared exactly: other capitals mean an unknown user, not a wrong password.
  EXPECT_EQ(testing::run(login->call(QStringLiteral("ANA@studio-nord.com"), kPassword)).left().message(),
            QStringLiteral("Login failed: User not found"));
  EXPECT_EQ(signUp().left().message(), QStringLiteral("Signup failed: Email already in use"));

  // Login looks the user up by address with a query, so failing the next one hits that step. The
  // count of 1 confines the fault to this login.
  faults().failNext("query", 1, "unavailable", "backend offline");
  const auto offline = testing::run(login->call(kEmail, kPassword));
  ASSERT_TRUE(offline.isLeft());
  EXPECT_TRUE(offline.left().message().startsWith(QStringLiteral("Login failed: ")))
      << offline.left().message().toStdString();
}

TEST_F(AuthenticationCloudTest, TheProjectAndItsAccessStandOrFallTogether) {
  // With a frozen clock the ids can be foretold. The user takes the millisecond itself,
  // 1750000000000, the project the next number, 1750000000001, and the access record joins both
  // with an underscore.
  const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000);
  datasource->setClock([fixed] { return fixed; });
  // The access record's name is taken already, so the create-only batch cannot be written.
  CloudMap squatter;
  squatter.insert_or_assign(CloudValue("userId"), CloudValue("someone-else"));
  // Takes the name that the access record is about to use, so the collision falls on the second
  // half of the batch.
  testing::run(CloudFirestore::instance().doc(QStringLiteral("user-access/1750000000000_1750000000001")).set(squatter));

  const auto result = signUp();
  ASSERT_TRUE(result.isLeft());
  EXPECT_TRUE(result.left().message().startsWith(QStringLiteral("Extended signup failed: ")));
  // The project's own name was free, so its absence shows that the batch was dropped as a whole.
  EXPECT_FALSE(read(QStringLiteral("projects/1750000000001")).exists);
  EXPECT_EQ(*read(QStringLiteral("user-access/1750000000000_1750000000001")).get(QStringLiteral("userId"))->asString(),
            "someone-else");
  // The account itself was written before and can sign in.
  EXPECT_TRUE(read(QStringLiteral("users/1750000000000")).exists);
  EXPECT_TRUE(testing::run(login->call(kEmail, kPassword)).isRight());
}

TEST_F(AuthenticationCloudTest, RememberMeSessionsLiveUnderTheTokenDigest) {
  const UserModel user = signUp().right();
  const QString token = testing::run(getUser->createSession(user.id)).right();
  // The document is found by the digest computed here from the token, so both sides have to agree
  // on the same function.
  const DocumentSnapshot session = read(QStringLiteral("sessions/") + session_token::digest(token));
  ASSERT_TRUE(session.exists);
  EXPECT_EQ(*session.get(QStringLiteral("userId"))->asString(), user.id.toStdString());
  EXPECT_EQ(testing::run(getUser->callWithSession(user.id, token)).right(), user);
  // The token is valid but belongs to another user; a session counts only together with the id it
  // was made for.
  EXPECT_TRUE(testing::run(getUser->callWithSession(QStringLiteral("1"), token)).isLeft());
  EXPECT_TRUE(testing::run(getUser->endSession(token)).isRight());
  EXPECT_FALSE(read(QStringLiteral("sessions/") + session_token::digest(token)).exists);
  // The same pair was accepted above, so what refuses it now is the removed session.
  EXPECT_EQ(testing::run(getUser->callWithSession(user.id, token)).left().message(),
            QStringLiteral("Session not found"));
}

}  // namespace
}  // namespace tarnovella
