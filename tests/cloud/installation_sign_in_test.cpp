// The installation's anonymous sign-in against the identity calls of the loopback fake, and the file store
// carrying its tokens under rules that want a signed-in caller.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "cloud_test_util.h"
#include "support/fake_file_store.h"
#include "tarnovella/cloud/installation_sign_in.h"
#include "tarnovella/cloud/remote_object_store.h"

using namespace tarnovella::cloud;
using tarnovella::cloud::testing::Answer;
using tarnovella::testing::FakeFileStore;
using Route = FakeFileStore::Route;

namespace {

// Every message logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard lock(mutex());
    lines().clear();
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static std::string all() {
    std::lock_guard lock(mutex());
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(mutex());
    lines().push_back(message.toStdString());
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  QtMessageHandler previous_ = nullptr;
};

class InstallationSignInTest : public ::testing::Test {
 protected:
  std::shared_ptr<InstallationSignIn> signIn() {
    auto options = fake.signInOptions(tokenFile());
    options.clockMs = [this] { return nowMs.load(); };
    auto opened = InstallationSignIn::open(options);
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? *opened : nullptr;
  }
  std::string tokenFile() const { return (dir.path() + "/sign-in/installation").toStdString(); }
  std::unique_ptr<RemoteObjectStore> storeFor(const std::shared_ptr<InstallationSignIn>& s) {
    auto options = fake.storeOptions();
    if (s) options.idToken = s->source();
    return RemoteObjectStore::open(options).value();
  }
  static Result<ObjectMetadata> metadata(ObjectStore& store, const std::string& path) {
    Answer<Result<ObjectMetadata>> a;
    store.metadata(path, a.callback());
    return a.wait();
  }
  static TaskSnapshot put(ObjectStore& store, const std::string& path) {
    Answer<TaskSnapshot> final;
    store.putData(path, std::vector<uint8_t>(100, 7), {}, [done = final.callback()](const TaskSnapshot& s) {
      if (s.state != TaskState::Running) done(s);
    });
    return final.wait();
  }

  QTemporaryDir dir;
  FakeFileStore fake;
  std::atomic<int64_t> nowMs{1'000'000};
};

}  // namespace

TEST_F(InstallationSignInTest, SignsUpOncePerInstallationAndKeepsTheRefreshTokenToItself) {
  LogCapture log;
  {
    auto first = signIn();
    EXPECT_EQ(fake.signUps(), 0);  // nothing is sent before a token is wanted
    EXPECT_EQ(first->idToken().value(), "id-1");
    EXPECT_EQ(first->idToken().value(), "id-1");  // still valid: asked once
    EXPECT_EQ(first->userId(), "u-1");
  }
  struct stat st {};
  ASSERT_EQ(::stat(tokenFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  QFile file(QString::fromStdString(tokenFile()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("rt-1"));  // sealed, not in the clear

  // The next start goes on with the stored sign-in: a refresh, no second sign-up.
  auto second = signIn();
  const auto token = second->idToken();
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_NE(*token, "id-1");
  EXPECT_EQ(fake.signUps(), 1);
  EXPECT_EQ(fake.refreshes(), 1);
  EXPECT_EQ(second->userId(), "u-1");
  const auto refresh = fake.requests(Route::Token);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(log.all().find("rt-"), std::string::npos) << log.all();
}

TEST_F(InstallationSignInTest, ATokenAboutToExpireIsRenewedBeforeUse) {
  fake.setTokenLifetime(2);
  auto s = signIn();
  EXPECT_EQ(s->idToken().value(), "id-1");
  nowMs += 500;
  EXPECT_EQ(s->idToken().value(), "id-1");
  nowMs += 700;  // within the last half of its life
  const std::string renewed = s->idToken().value();
  EXPECT_NE(renewed, "id-1");
  EXPECT_EQ(fake.refreshes(), 1);
  EXPECT_EQ(fake.signUps(), 1);
}

TEST_F(InstallationSignInTest, AnUnauthenticatedAnswerGivesOneRefreshAndOneRetry) {
  fake.setRules(FakeFileStore::Rules::SignedIn);
  auto s = signIn();
  auto store = storeFor(s);
  ASSERT_EQ(put(*store, "a/x").state, TaskState::Success);
  EXPECT_EQ(fake.requests(Route::Multipart).at(0).header("authorization"), "Firebase id-1");

  // The service no longer takes the token: one new token, the call once more.
  fake.revoke("id-1");
  fake.clearRequests();
  ASSERT_TRUE(metadata(*store, "a/x"));
  EXPECT_EQ(fake.refreshes(), 1);
  auto sent = fake.requests(Route::Metadata);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("authorization"), "Firebase " + s->idToken().value());

  // Refused again after the refresh: the caller hears it, with no further rounds.
  fake.clearRequests();
  fake.failNext(Route::Metadata, 401, 5);
  EXPECT_EQ(metadata(*store, "a/x").error().code, "unauthenticated");
  EXPECT_EQ(fake.refreshes(), 2);
  EXPECT_EQ(fake.requests(Route::Metadata).size(), 2u);
  fake.clearFaults();

  // Uploads too.
  fake.revoke(s->idToken().value());
  EXPECT_EQ(put(*store, "a/y").state, TaskState::Success);
  EXPECT_EQ(fake.refreshes(), 3);

  // Without a sign-in the rules refuse the caller.
  auto anonymous = storeFor(nullptr);
  EXPECT_EQ(metadata(*anonymous, "a/x").error().code, "unauthorized");
}

TEST_F(InstallationSignInTest, RefusedSignInsAndAStaleStoredSignIn) {
  fake.refuseSignUp("OPERATION_NOT_ALLOWED");
  EXPECT_EQ(signIn()->idToken().error().code, "operation-not-allowed");
  fake.refuseSignUp("");
  ASSERT_TRUE(signIn()->idToken());
  EXPECT_EQ(fake.signUps(), 2);

  // The project no longer knows the stored sign-in: the installation signs up afresh and keeps that one.
  fake.refuseRefresh("INVALID_REFRESH_TOKEN");
  ASSERT_TRUE(signIn()->idToken());
  EXPECT_EQ(fake.signUps(), 3);
  // A disabled user stays refused: no new sign-up undoes what the project's owner did.
  fake.refuseRefresh("USER_DISABLED");
  EXPECT_EQ(signIn()->idToken().error().code, "unauthenticated");
  EXPECT_EQ(fake.signUps(), 3);

  auto options = fake.signInOptions(tokenFile());
  options.identityHost = "identity.example.com";
  EXPECT_EQ(InstallationSignIn::open(options).error().code, "invalid-argument");  // plain text leaves no machine
}

TEST(InstallationSignInAddresses, AServiceOnThisMachineMaySitUnderAPathAndNoOtherMay) {
  struct Row {
    const char* address;
    bool plainText;
    bool accepted;
  };
  // The vendor's emulator serves both identity services on one port, each under its real host's name.
  const Row rows[] = {
      {"identitytoolkit.googleapis.com", false, true},
      {"127.0.0.1:9099/identitytoolkit.googleapis.com", true, true},
      {"localhost:9099/securetoken.googleapis.com/v1beta", true, true},
      {"identitytoolkit.googleapis.com/other", false, false},
      {"example.com:9099/identitytoolkit.googleapis.com", true, false},
      {"127.0.0.1:9099/", true, false},
      {"127.0.0.1:9099/a?key=b", true, false},
      {"127.0.0.1:9099/a#b", true, false},
      {"user@127.0.0.1:9099/a", true, false},
  };
  for (const Row& row : rows) {
    InstallationSignIn::Options options;
    options.apiKey = "key";
    options.tokenFile = "/nonexistent/sign-in";
    options.identityHost = options.tokenHost = row.address;
    options.plainText = row.plainText;
    EXPECT_EQ(InstallationSignIn::validate(options).has_value(), row.accepted) << row.address;
  }
}
