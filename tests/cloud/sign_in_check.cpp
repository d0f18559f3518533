// cloud_sign_in_check: the installation's anonymous sign-in and one document round trip with its ID token,
// against services given on the command line (scripts/try-anonymous-sign-in runs it on the vendor's
// emulators). Prints each step; exits 0 when all of them pass.
//
//   cloud_sign_in_check <identity address> <token address> <document service host:port> <project id> <api key>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "tarnovella/cloud/installation_sign_in.h"
#include "tarnovella/cloud/remote_document_store.h"

using namespace tarnovella::cloud;

namespace {

// Returns the exit code, so that main can report a step and leave in one statement. A wrong
// command line exits with 2 instead.
int failed(const char* step, const Error& error) {
  std::printf("FAILED %s: %s: %s\n", step, error.code.c_str(), error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <identity address> <token address> <host:port> <project id> <api key>\n", argv[0]);
    return 2;
  }
  // Starts empty, so the first sign-in finds no stored token and has to sign up. The folder is
  // deleted when main returns, and the sign-in file with it.
  QTemporaryDir folder;
  InstallationSignIn::Options signInOptions;
  signInOptions.identityHost = argv[1];
  signInOptions.tokenHost = argv[2];
  signInOptions.plainText = true;
  signInOptions.apiKey = argv[5];
  signInOptions.tokenFile = folder.filePath("sign-in").toStdString();
  auto signIn = InstallationSignIn::open(signInOptions);
  if (!signIn) return failed("sign-in settings", signIn.error());

  const auto first = (*signIn)->idToken();
  if (!first) return failed("sign-up", first.error());
  std::printf("ok   signed up as user %s\n", (*signIn)->userId().c_str());
  // The argument forces a renewal; the token just received would otherwise still do.
  const auto renewed = (*signIn)->idToken(true);
  if (!renewed) return failed("token refresh", renewed.error());
  std::printf("ok   ID token renewed through the token service\n");

  // A second start of the program: the sealed refresh token on disk signs the same user in, no new sign-up.
  const std::string user = (*signIn)->userId();
  // The first sign-in is closed before the second opens the same token file. Its user id is copied
  // beforehand, as it can't be asked for afterwards.
  signIn->reset();
  auto again = InstallationSignIn::open(signInOptions);
  if (!again) return failed("sign-in settings", again.error());
  if (const auto token = (*again)->idToken(); !token) return failed("stored sign-in", token.error());
  // A token alone proves little, since a new sign-up would yield one too. Only the same user id
  // shows that the stored sign-in was used.
  if ((*again)->userId() != user) {
    std::printf("FAILED stored sign-in: user %s after a restart, %s before\n", (*again)->userId().c_str(),
                user.c_str());
    return 1;
  }
  std::printf("ok   the stored sign-in brings back user %s\n", user.c_str());

  RemoteDocumentStore::Options documents;
  documents.projectId = argv[4];
  documents.apiKey = argv[5];
  documents.host = argv[3];
  documents.plainText = true;
  // Each kind of call gives up after 20 seconds in all, so a service that doesn't answer ends the
  // check with an error.
  for (auto* p : {&documents.reads, &documents.commits, &documents.transactionCalls}) p->totalMs = 20'000;
  auto anonymous = RemoteDocumentStore::open(documents);
  if (!anonymous) return failed("document store settings", anonymous.error());
  const auto path = DocumentPath::parse("sign_in_checks/" + user).value();
  // Here success is the failure. Any error counts as the refusal, which is why its code is
  // printed.
  if (const auto refused = (*anonymous)->commitNow({Write::set(path, {{"by", "nobody"}})}); refused) {
    std::printf("FAILED the rules let a write without an ID token through\n");
    return 1;
  } else {
    std::printf("ok   without an ID token the rules refuse the write (%s)\n", refused.error().code.c_str());
  }

  // The tokens come from the second sign-in, which is declared earlier in main and so outlives the
  // store that asks it for them.
  documents.idToken = (*again)->source();
  auto store = RemoteDocumentStore::open(documents);
  if (!store) return failed("document store settings", store.error());
  if (const auto written = (*store)->commitNow({Write::set(path, {{"by", user}, {"n", 1}})}); !written)
    return failed("write with the ID token", written.error());
  const auto read = (*store)->getNow(path);
  if (!read) return failed("read with the ID token", read.error());
  // A document that doesn't exist is no error to getNow, so it is caught here, together with a
  // missing field.
  const Value* by = read->exists ? read->data.find("by") : nullptr;
  if (!by || *by != Value(user)) {
    std::printf("FAILED the document read back is not the one written\n");
    return 1;
  }
  std::printf("ok   document written and read back with the ID token\n");
  return 0;
}
