#pragma once

#include <QByteArray>
#include <QString>

namespace tarnovella {

// Argon2id through libsodium. The stored text names the algorithm, its parameters and the salt, so a
// password can be checked against it with nothing else at hand. Both calls are slow on purpose; run them
// on a worker thread, never on the UI thread.
class PasswordHasher final {
 public:
  enum class Strength {
    Moderate,     // what the program uses: about 0.7 s and 256 MiB per hash
    Interactive,  // libsodium's interactive limits (64 MiB); tests switch to it to stay quick
  };

  static void setStrength(Strength strength);
  static Strength strength();

  // Throws std::runtime_error when libsodium cannot hash (out of memory).
  static QString hash(const QString& password);
  // Constant-time comparison inside libsodium; false for a malformed stored text.
  static bool verify(const QString& password, const QString& stored);
};

// Remember-me tokens: random bytes handed to the local store, only their digest stored in the cloud.
namespace session_token {
// 32 random bytes as 64 lower-case hex digits.
QString generate();
// Lower-case hex SHA-256 of the token's text.
QString digest(const QString& token);
}  // namespace session_token

}  // namespace tarnovella
