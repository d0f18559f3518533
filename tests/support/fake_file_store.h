// A loopback fake of the cloud file store's v0 REST protocol and of the two identity calls (sign-up, token
// refresh), on 127.0.0.1 on a free port, in a thread of its own. Objects live in memory. Each route can be
// told to fail: an HTTP status, a delay, a connection cut after K body bytes, or a request carried out whose
// answer is lost. Every request is recorded as it arrived (raw target, headers, body size).
//
// In a test area's CMakeLists.txt: link tv_test_fake_files; include "support/fake_file_store.h".
#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnovella/cloud/installation_sign_in.h"
#include "tarnovella/cloud/remote_object_store.h"

namespace tarnovella::testing {

class FakeFileStore {
 public:
  enum class Route { Any, Multipart, Start, Chunk, Query, Cancel, Metadata, Media, Patch, Delete, List, SignUp, Token };
  // "open": no header needed; "signed-in": only `Authorization: Firebase <token>` with a token the identity
  // calls gave (or accept() named); none gets 403, an unknown or revoked one 401.
  enum class Rules { Open, SignedIn };

  struct Request {
    std::string method;
    std::string target;                          // as sent, percent-encoding kept
    std::map<std::string, std::string> headers;  // names in lower case
    int64_t bodySize = 0;
    Route route = Route::Any;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  static constexpr const char* kBucket = "tv-test.appspot.com";
  static constexpr const char* kApiKey = "TVk1-files-2f3e4d5c6b7a8f9e0d1c";

  FakeFileStore();
  ~FakeFileStore();
  FakeFileStore(const FakeFileStore&) = delete;
  FakeFileStore& operator=(const FakeFileStore&) = delete;

  int port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  // A store on this fake with short retry windows (a test never waits for the real back-off).
  cloud::RemoteObjectStore::Options storeOptions() const;
  cloud::InstallationSignIn::Options signInOptions(const std::string& tokenFile) const;

  void setRules(Rules rules);
  // The web API key the identity calls want (kApiKey unless set).
  void setApiKey(const std::string& key);
  void accept(const std::string& idToken);
  void revoke(const std::string& idToken);  // from now on answered 401
  // ID tokens in the form of the real service, unsigned ("alg": "none") JWTs of the user for `projectId`,
  // which the vendor's database emulator reads, instead of "id-<n>". Empty: "id-<n>" again.
  void issueJwts(const std::string& projectId);
  // Whether the identity calls gave `idToken` (or accept() named it).
  bool issued(const std::string& idToken) const;

  // Faults for the next `count` requests of a route (in the order given; Route::Any matches every route).
  void failNext(Route route, int status, int count = 1);
  void delayNext(Route route, int ms, int count = 1);
  void cutNext(Route route, int64_t afterBodyBytes, int count = 1);
  void loseNext(Route route, int count = 1);
  void clearFaults();

  // Identity: the ID tokens' lifetime in seconds; a refusal reason ("OPERATION_NOT_ALLOWED",
  // "INVALID_REFRESH_TOKEN") for the next sign-ups / refreshes (empty: none).
  void setTokenLifetime(int seconds);
  void refuseSignUp(const std::string& reason);
  void refuseRefresh(const std::string& reason);
  int signUps() const;
  int refreshes() const;

  std::vector<Request> requests() const;
  std::vector<Request> requests(Route route) const;
  void clearRequests();

  std::optional<QByteArray> object(const std::string& path) const;
  std::vector<std::string> objectNames() const;
  int openSessions() const;

  struct State;
  class Server;

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<Server> server_;
};

const char* routeName(FakeFileStore::Route route);

}  // namespace tarnovella::testing
