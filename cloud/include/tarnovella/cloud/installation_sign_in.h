#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tarnovella/cloud/error.h"
#include "tarnovella/cloud/id_token.h"

namespace tarnovella::cloud {

// The anonymous sign-in of this installation with the cloud project, so that the project's rules can ask for a
// signed-in caller. The installation signs up once; the refresh token it gets is kept in an owner-only file,
// sealed with a key of this computer and user, and is sent to the token service alone (never logged). The ID
// token is renewed shortly before it expires, and on demand after a service refused it.
class InstallationSignIn {
 public:
  struct Options {
    std::string apiKey;
    std::string identityHost = "identitytoolkit.googleapis.com";  // sign-up
    std::string tokenHost = "securetoken.googleapis.com";         // refresh
    // Plain HTTP instead of TLS: only to services on this machine (the tests' fake).
    bool plainText = false;
    std::string tokenFile;  // where the sealed refresh token lives
    // The ID token is renewed this long before it expires (at most half its lifetime before).
    int refreshMarginMs = 300'000;
    int timeoutMs = 30'000;
    // Milliseconds of a steady clock; the tests' own when set.
    std::function<int64_t()> clockMs;
  };

  static Status validate(const Options& options);
  // Reads the stored sign-in, if any; nothing is sent before the first token is asked for.
  static Result<std::shared_ptr<InstallationSignIn>> open(Options options);
  ~InstallationSignIn();
  InstallationSignIn(const InstallationSignIn&) = delete;
  InstallationSignIn& operator=(const InstallationSignIn&) = delete;

  // A valid ID token, signing up or refreshing first when needed; `refresh` renews it whatever its age.
  // Blocks while it asks the services; callers on several threads are served one at a time.
  Result<std::string> idToken(bool refresh = false);
  // idToken as the stores take it (the source keeps this sign-in alive).
  IdTokenSource source();
  // The installation's user id at the cloud project (empty before the first sign-in).
  std::string userId() const;

  struct Impl;

 private:
  explicit InstallationSignIn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::weak_ptr<InstallationSignIn> self_;
};

}  // namespace tarnovella::cloud
