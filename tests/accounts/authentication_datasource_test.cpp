/*
 * Checks the account data source and its use cases against the in-memory store, without a bloc
 * above them. A test runs one call to its end, then compares the result with the documents that
 * the store holds. Writes are made to fail by marking a collection, and ids are made predictable
 * by fixing the data source's clock. The failure type matters as much as the text: refused input
 * is a ValidationFailure, a broken store a ServerFailure.
 */
#include "core/config/cloud_options.h"
#include "support/accounts_fixture.h"

#include <gtest/gtest.h>

namespace tarnovella {
namespace {

using testing::AccountsStack;

const QString kEmail = QStringLiteral("ana@studio-nord.com");
const QString kPassword = QStringLiteral("s3cret-pass");

// The tests vary the address and the website; by default the website is empty, which is the case
// that is stored as null.
Result<UserModel> signUp(AccountsStack& stack, QString email = kEmail, QString website = QString()) {
  return runUntilDone(stack.signup->callExtended(
      QStringLiteral("Ana Petrova"), email, kPassword, QStringLiteral("0888123456"), QStringLiteral("Photographer"),
      QStringLiteral("Studio Nord"), website, QStringLiteral("Google Search")));
}

TEST(AuthenticationDatasource, SignupStoresAVerifyingHashAndHandsBackNoPassword) {
  AccountsStack stack;
  const auto result = signUp(stack);
  ASSERT_TRUE(result.isRight()) << result.left().message().toStdString();
  const UserModel& user = result.right();
  EXPECT_TRUE(user.password.isEmpty());
  EXPECT_EQ(user.emailAddress, kEmail);
  EXPECT_FALSE(user.profileUrl.has_value());

  // at() throws when the key is missing, so this line also proves that the document is filed under
  // the returned id.
  const auto& doc = stack.store->documents.at({QStringLiteral("users"), user.id});
  const QString stored = QString::fromStdString(doc["password"].get<std::string>());
  EXPECT_NE(stored, kPassword);
  EXPECT_FALSE(stored.contains(kPassword));
  EXPECT_TRUE(PasswordHasher::verify(kPassword, stored));
  EXPECT_TRUE(doc["profileUrl"].is_null());
  EXPECT_TRUE(doc["websiteUrl"].is_null());  // an empty website is written as an explicit null
  EXPECT_EQ(doc["id"], user.id.toStdString());
}

TEST(AuthenticationDatasource, SignupWritesTheDefaultProjectAndItsAdminAccess) {
  AccountsStack stack;
  const auto result = signUp(stack, kEmail, QStringLiteral("studio-nord.com"));
  ASSERT_TRUE(result.isRight());
  EXPECT_EQ(result.right().websiteUrl, QStringLiteral("studio-nord.com"));
  ASSERT_EQ(stack.store->count(QStringLiteral("projects")), 1);
  ASSERT_EQ(stack.store->count(QStringLiteral("user-access")), 1);
  // Dereferenced without a check for the end, which the count of one asserted above makes valid.
  // The bindings refer into the store's map and copy nothing.
  const auto& [projectKey, project] = *std::find_if(stack.store->documents.begin(), stack.store->documents.end(),
                                                    [](const auto& e) { return e.first.first == "projects"; });
  const QString projectId = projectKey.second;
  EXPECT_EQ(project["id"], projectId.toStdString());
  EXPECT_EQ(project["name"], "Default project");
  EXPECT_TRUE(QString::fromStdString(project["imageUrl"]).contains(QStringLiteral("/200/300?random=")));
  const QString created = QString::fromStdString(project["createdAt"]);
  EXPECT_TRUE(QDateTime::fromString(created, Qt::ISODateWithMs).isValid()) << created.toStdString();
  // The project's creation time is local time without a zone mark, so the text has no trailing Z.
  // The access record below keeps its time as an integer instead.
  EXPECT_FALSE(created.endsWith(QLatin1Char('Z')));

  // The key is built from the user id, an underscore and the project id, which ties one user to
  // one project at most once.
  const auto& access =
      stack.store->documents.at({QStringLiteral("user-access"), result.right().id + QLatin1Char('_') + projectId});
  EXPECT_EQ(access["role"], "admin");
  EXPECT_EQ(access["userId"], result.right().id.toStdString());
  EXPECT_TRUE(access["createdAt"].is_number_integer());
}

TEST(AuthenticationDatasource, DuplicateAddressIsRefusedAndWritesNothing) {
  AccountsStack stack;
  ASSERT_TRUE(signUp(stack).isRight());
  // Counts the documents of every collection, so a stray project or access record would show up as
  // well as a second user.
  const auto before = stack.store->documents.size();
  const auto again = signUp(stack);
  ASSERT_TRUE(again.isLeft());
  // The user's own input was refused, not a fault of the service.
  EXPECT_TRUE(again.left().is<ValidationFailure>());
  EXPECT_EQ(again.left().message(), QStringLiteral("Signup failed: Email already in use"));
  EXPECT_EQ(again.left().errors().value(QStringLiteral("email")), QStringLiteral("Email already in use"));
  EXPECT_EQ(stack.store->documents.size(), before);
}

TEST(AuthenticationDatasource, AFailedProjectBatchLeavesNeitherProjectNorAccess) {
  AccountsStack stack;
  // Fails the second half of the batch while the projects collection itself works, so a project
  // left behind would mean that the two were written separately.
  stack.store->failing.insert(QStringLiteral("user-access"));
  const auto result = signUp(stack);
  ASSERT_TRUE(result.isLeft());
  EXPECT_TRUE(result.left().message().startsWith(QStringLiteral("Extended signup failed: ")));
  EXPECT_EQ(stack.store->count(QStringLiteral("projects")), 0);
  EXPECT_EQ(stack.store->count(QStringLiteral("user-access")), 0);
  // The account itself stays and can sign in; the address is taken.
  EXPECT_EQ(stack.store->count(QStringLiteral("users")), 1);
  stack.store->failing.clear();
  EXPECT_TRUE(runUntilDone(stack.login->call(kEmail, kPassword)).isRight());
  // Repeating the signup does not repair the missing project: the address check comes first and
  // refuses.
  EXPECT_EQ(signUp(stack).left().message(), QStringLiteral("Signup failed: Email already in use"));
}

TEST(AuthenticationDatasource, AnExistingUserIdIsNeverReplaced) {
  AccountsStack stack;
  const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  stack.datasource->setClock([fixed] { return fixed; });
  AccountDocumentStore::Map other = AccountDocumentStore::Map::object();
  other["emailAddress"] = "someone@else.com";
  // Stored under the id that the fixed clock will produce, but with another address, so the
  // duplicate check passes and the collision happens at the write.
  stack.store->documents[{QStringLiteral("users"), QStringLiteral("1700000000000")}] = other;
  // Another process took this millisecond's id: the create-only write refuses instead of overwriting it.
  auto datasource2 = std::make_shared<AuthenticationRemoteDatasource>(stack.store);
  // A second data source on the same store has handed out no ids yet, so it takes 1700000000000
  // from the clock and does not step past it.
  datasource2->setClock([fixed] { return fixed; });
  const auto result = runUntilDone(datasource2->signupExtended(
      QStringLiteral("Ana"), kEmail, kPassword, QStringLiteral("0888123456"), QStringLiteral("Studio"),
      QStringLiteral("Nord"), QString(), QStringLiteral("Other")));
  ASSERT_TRUE(result.isLeft());
  EXPECT_TRUE(result.left().message().startsWith(QStringLiteral("Extended signup failed: ")));
  // The other account's address is unchanged, so the write was refused and not merged into the
  // existing document.
  EXPECT_EQ(stack.store->documents.at({QStringLiteral("users"), QStringLiteral("1700000000000")})["emailAddress"],
            "someone@else.com");
}

TEST(AuthenticationDatasource, LoginTexts) {
  AccountsStack stack;
  const auto created = signUp(stack);
  ASSERT_TRUE(created.isRight());

  const auto ok = runUntilDone(stack.login->call(kEmail, kPassword));
  ASSERT_TRUE(ok.isRight());
  EXPECT_TRUE(ok.right().password.isEmpty());
  EXPECT_EQ(ok.right(), created.right());

  struct Case {
    QString email;
    QString password;
    QString message;
  };
  // A wrong password and an unknown address get different texts. The third case differs from the
  // stored address in one capital letter and counts as unknown.
  const Case cases[] = {
      {kEmail, QStringLiteral("wrong-pass"), QStringLiteral("Login failed: Incorrect password")},
      {QStringLiteral("nobody@studio-nord.com"), kPassword, QStringLiteral("Login failed: User not found")},
      {QStringLiteral("Ana@studio-nord.com"), kPassword, QStringLiteral("Login failed: User not found")},
  };
  for (const auto& c : cases) {
    const auto result = runUntilDone(stack.login->call(c.email, c.password));
    ASSERT_TRUE(result.isLeft()) << c.email.toStdString();
    EXPECT_EQ(result.left().message(), c.message);
    EXPECT_TRUE(result.left().is<ValidationFailure>());
  }

  stack.store->failing.insert(QStringLiteral("users"));
  const auto broken = runUntilDone(stack.login->call(kEmail, kPassword));
  EXPECT_EQ(broken.left().message(), QStringLiteral("Login failed: backend unavailable"));
  // The text has the same prefix as a refusal, so the type is what tells a fault of the store from
  // bad input.
  EXPECT_TRUE(broken.left().is<ServerFailure>());
}

TEST(AuthenticationDatasource, UserDocumentsWithMissingOrWrongFields) {
  AccountsStack stack;
  AccountDocumentStore::Map sparse = AccountDocumentStore::Map::object();
  // An older document with a single field: missing text reads as empty and a missing optional as
  // absent, and neither is an error.
  sparse["emailAddress"] = "old@studio.com";
  stack.store->documents[{QStringLiteral("users"), QStringLiteral("7")}] = sparse;
  const auto read = runUntilDone(stack.getUser->call(QStringLiteral("7")));
  ASSERT_TRUE(read.isRight());
  EXPECT_EQ(read.right().displayName, QString());
  EXPECT_FALSE(read.right().websiteUrl.has_value());

  AccountDocumentStore::Map bad = sparse;
  // A field that is present with the wrong type is an error, unlike a missing one. The message may
  // say that reading failed but must not quote the stored value, 12.
  bad["displayName"] = 12;
  // A real hash, so that the login below has a secret in the document that its error text could
  // give away.
  bad["password"] = PasswordHasher::hash(kPassword).toStdString();
  stack.store->documents[{QStringLiteral("users"), QStringLiteral("8")}] = bad;
  const auto broken = runUntilDone(stack.getUser->call(QStringLiteral("8")));
  EXPECT_TRUE(broken.left().message().startsWith(QStringLiteral("Failed to get user data: ")));
  EXPECT_FALSE(broken.left().message().contains(QStringLiteral("12")));
  EXPECT_EQ(runUntilDone(stack.getUser->call(QStringLiteral("9"))).left().message(),
            QStringLiteral("User data not found"));
  // Both documents have the same address. Removing "7" leaves the login one match, the broken
  // record "8".
  stack.store->documents.erase({QStringLiteral("users"), QStringLiteral("7")});
  const auto badLogin = runUntilDone(stack.login->call(QStringLiteral("old@studio.com"), kPassword));
  EXPECT_TRUE(badLogin.left().message().startsWith(QStringLiteral("Login failed: ")));
  EXPECT_FALSE(badLogin.left().message().contains(QStringLiteral("argon2")));
}

// No backend has a mail service: every request is answered "not sent", with the reason for the backend in use.
TEST(AuthenticationDatasource, ForgotPasswordNeverSendsAndSaysWhy) {
  AccountsStack stack;
  // The options are shared by the whole process, so the current ones are kept and put back for the
  // tests that follow.
  const CloudProjectOptions before = CloudProjectOptions::current();
  CloudProjectOptions remote;
  remote.backend = QStringLiteral("remote");
  // The default options stand for the local backend. In both cases the answer is a successful
  // result whose flag is false, not a failure.
  const std::pair<CloudProjectOptions, PasswordReset> cases[] = {
      {{}, {false, QStringLiteral("the local backend on this computer sends no email")}},
      {remote, {false, QStringLiteral("no email service is set up for this cloud project")}},
  };
  for (const auto& [options, answer] : cases) {
    CloudProjectOptions::setCurrent(options);
    const auto result = runUntilDone(stack.forgot->call());
    ASSERT_TRUE(result.isRight());
    EXPECT_EQ(result.right(), answer);
  }
  CloudProjectOptions::setCurrent(before);
  // The answer depends on the options alone; the store is not asked, so it cannot reveal whether
  // an address has an account.
  EXPECT_EQ(stack.store->calls, 0);
}

TEST(AuthenticationDatasource, SessionsStoreOnlyTheTokenDigestAndBelongToOneUser) {
  AccountsStack stack;
  const auto user = signUp(stack).right();
  const auto token = runUntilDone(stack.getUser->createSession(user.id));
  ASSERT_TRUE(token.isRight());
  const QString digest = session_token::digest(token.right());
  ASSERT_TRUE(stack.store->documents.contains({QStringLiteral("sessions"), digest}));
  // The raw token must not be a key in the store: it is handed out once, by createSession, and can
  // be matched afterwards but not read back.
  EXPECT_FALSE(stack.store->documents.contains({QStringLiteral("sessions"), token.right()}));
  EXPECT_EQ(stack.store->documents.at({QStringLiteral("sessions"), digest})["userId"], user.id.toStdString());

  EXPECT_EQ(runUntilDone(stack.getUser->callWithSession(user.id, token.right())).right(), user);
  // A real token with the wrong user and a made-up token with the right user give the same text,
  // so the answer does not tell which half was wrong.
  EXPECT_EQ(runUntilDone(stack.getUser->callWithSession(QStringLiteral("42"), token.right())).left().message(),
            QStringLiteral("Session not found"));
  EXPECT_EQ(runUntilDone(stack.getUser->callWithSession(user.id, QStringLiteral("guess"))).left().message(),
            QStringLiteral("Session not found"));
  // Ending a session takes the raw token and no user id; the digest made from it is enough to find
  // the document.
  EXPECT_TRUE(runUntilDone(stack.getUser->endSession(token.right())).isRight());
  EXPECT_EQ(stack.store->count(QStringLiteral("sessions")), 0);
}

}  // namespace
}  // namespace tarnovella
